#!/usr/bin/env bash
# Installs the build into a fresh prefix and starts the installed launcher
# without a display (QT_QPA_PLATFORM=offscreen) in a fresh home: the data
# directory is created and the program comes up in it and writes its
# settings and job files there. The program is ended once both are there.
#   program_start.sh BUILD_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1
prefix=$scratch/prefix
install_into "$build" "$prefix"

home=$scratch/home
mkdir -p "$home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
data_dir=$home/.local/share/vu-dadavizav
settings=$data_dir/VU_Dadavizavsprotokoll.dat
jobs=$data_dir/VU_Dadavizavsfile.dat

(cd / && exec env -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" \
    XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen \
    "$prefix/bin/vu-dadavizav") >"$scratch/out" 2>&1 &
pid=$!
cleanup_steps+=("kill -KILL $pid 2>/dev/null")

# Both files are written at start-up; 30 seconds leave room for a loaded machine.
for _ in $(seq 300); do
    [ -f "$settings" ] && [ -f "$jobs" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done

[ -d "$data_dir" ] || fail "the launcher did not create $data_dir"
if kill -0 "$pid" 2>/dev/null; then
    exe=$(readlink "/proc/$pid/exe" || true)
    [ "$exe" = "$prefix/bin/VU_Dadavizav" ] || fail "the running process is '$exe', not the installed program"
    kill -TERM "$pid"
    wait "$pid" || true
else
    status=0
    wait "$pid" || status=$?
    fail "the program ended by itself (exit status $status) instead of coming up"
fi
if [ ! -f "$settings" ] || [ ! -f "$jobs" ]; then
    fail "the program did not write its settings and job files into $data_dir within 30 s; it holds: $(ls -A "$data_dir" 2>/dev/null | tr '\n' ' ')"
else
    # The defaults of a first start: a 6-byte settings record and no jobs yet.
    [ "$(stat -c %s "$settings")" = 6 ] || fail "the settings file has $(stat -c %s "$settings") bytes, not 6"
    [ "$(stat -c %s "$jobs")" = 0 ] || fail "the job file has $(stat -c %s "$jobs") bytes, not 0"
fi
if [ "$failures" -ne 0 ] && [ -s "$scratch/out" ]; then
    echo "program output:" >&2
    cat "$scratch/out" >&2
fi

finish
