# Shared by the benchmark scripts; sourced, with $here set to the repository.

# The runner named by VU_RUNNER, or one built into build-bench-run/.
bench_runner() {
    if [ -n "${VU_RUNNER:-}" ]; then
        echo "$VU_RUNNER"
        return
    fi
    local build="$here/build-bench-run"
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_GUI=OFF -DVU_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target vu-dadavizav-run -j 6 >/dev/null 2>&1
    echo "$build/vu-dadavizav-run"
}

# make_data DATADIR SOURCE TARGET SELECTION: a data directory with the
# settings (protocol on, replaced each run) and one ticked job over the whole
# tree, "*.*;", replacing without asking.
make_data() {
    python3 - "$@" <<'PY'
import os, struct, sys
data, source, target, selection = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def short(text, capacity):
    b = text.encode()
    assert len(b) <= capacity, text
    return bytes([len(b)]) + b + bytes(capacity - len(b))
os.makedirs(data, exist_ok=True)
with open(os.path.join(data, "VU_Dadavizavsprotokoll.dat"), "wb") as f:
    f.write(bytes([1, 1]) + struct.pack("<H", 500) + bytes([0, 0]))
job = (short("Bench", 40) + bytes([1]) + short(source, 100) + short(target, 100)
       + bytes([1, selection, 1, 0]) + short("*.*;", 100))
assert len(job) == 349
with open(os.path.join(data, "VU_Dadavizavsfile.dat"), "wb") as f:
    f.write(job)
PY
}
