#!/usr/bin/env bash
# Holds the directory chooser's opening of a directory with 10,000
# subdirectories (and 1,000 files) against `ls` listing and sorting the same
# directory, in the same run, alternating. With strace present it also counts
# the status calls of one opening, which should not grow with the entries.
#   bench/bench_chooser.sh [SCRATCH_DIR]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=${1:-$(mktemp -d /tmp/vu-bench-chooser-XXXXXX)}
dirs=${DIRS:-10000}
files=${FILES:-1000}
runs=${RUNS:-5}
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

build="$here/build-bench-gui"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_TESTS=OFF -DVU_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target vu-bench-chooser -j 6 >"$build/bench-build.log" 2>&1 ||
    { cat "$build/bench-build.log" >&2; exit 1; }
driver="$build/vu-bench-chooser"

tree="$scratch/viele"
mkdir -p "$tree"
python3 - "$tree" "$dirs" "$files" <<'PY'
import os, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(dirs):
    os.mkdir(os.path.join(root, f"Verzeichnis {i:05d}"))
for i in range(files):
    open(os.path.join(root, f"datei-{i:05d}.txt"), "w").close()
PY

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=(); peer=()
for _ in $(seq "$runs"); do
    ours+=("$("$driver" "$tree" 1 | awk '{print $2}')")
    start=$(date +%s%N); ls --color=never "$tree" >/dev/null; end=$(date +%s%N)
    peer+=("$(awk -v n=$((end - start)) 'BEGIN {printf "%.2f", n / 1e6}')")
done
o=$(printf '%s\n' "${ours[@]}" | median)
p=$(printf '%s\n' "${peer[@]}" | median)
echo "chooser opens $dirs subdirectories + $files files: median ${o} ms (min $(printf '%s\n' "${ours[@]}" | sort -n | head -1), max $(printf '%s\n' "${ours[@]}" | sort -n | tail -1))"
echo "ls on the same directory:                  median ${p} ms (min $(printf '%s\n' "${peer[@]}" | sort -n | head -1), max $(printf '%s\n' "${peer[@]}" | sort -n | tail -1))"
awk -v o="$o" -v p="$p" 'BEGIN {printf "ratio %.2f\n", o / p}'
if command -v strace >/dev/null; then
    strace -f -c -e trace=%stat,statx,newfstatat,fstatat64,getdents64 -o "$scratch/strace.txt" "$driver" "$tree" 1 >/dev/null
    echo "status and directory-read calls of one start and opening:"
    cat "$scratch/strace.txt"
fi
