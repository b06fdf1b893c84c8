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
make_data() { python3 "$here/bench/make_data.py" "$@"; }

# The Windows runner named by VU_WIN_RUNNER, or one cross-built into
# build-bench-win/ (needs mingw-w64, see ./dev).
bench_windows_runner() {
    if [ -n "${VU_WIN_RUNNER:-}" ]; then
        echo "$VU_WIN_RUNNER"
        return
    fi
    local build="$here/build-bench-win"
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null
    cmake --build "$build" --target vu-dadavizav-run -j 6 >/dev/null 2>&1
    echo "$build/vu-dadavizav-run.exe"
}

# A Linux path as Wine's programs name it, on the drive Z: that Wine maps to "/".
wine_path() { printf 'Z:%s' "${1//\//\\}"; }
