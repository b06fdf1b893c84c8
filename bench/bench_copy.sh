#!/usr/bin/env bash
# Holds the engine's copy against cp -r followed by sync on the same trees in
# the same run:
#   small: 20,000 files of 1-8 KiB in 200 directories
#   large: 5 files of 200 MiB
# The page cache cannot be dropped, so each tree is copied once by both
# before timing; then the two alternate, three times each, and the medians
# are compared. The engine copies with the protocol on.
#
#   bench/bench_copy.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp) needs about 2.2 GB free
# and is removed at the end unless KEEP=1. VU_BENCH_DRIVER names a driver
# already built; otherwise it is built into build-bench/ of the repository.
# SMALL_FILES, SMALL_DIRS, LARGE_FILES and LARGE_MIB shrink the trees for a
# quick look; RUNS (default 3) gives more alternations on a busy machine.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=${1:-$(mktemp -d /tmp/vu-bench-XXXXXX)}
mkdir -p "$scratch"
small_files=${SMALL_FILES:-20000}
small_dirs=${SMALL_DIRS:-200}
large_files=${LARGE_FILES:-5}
large_mib=${LARGE_MIB:-200}
runs=${RUNS:-3}

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

driver=${VU_BENCH_DRIVER:-}
if [ -z "$driver" ]; then
    build="$here/build-bench"
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_BUILD_GUI=OFF -DVU_BUILD_TESTS=OFF \
          -DVU_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target vu-bench-copy -j "$(nproc)" >"$build/bench-build.log" 2>&1 ||
        { cat "$build/bench-build.log" >&2; exit 1; }
    driver="$build/vu-bench-copy"
fi

make_trees() {
    echo "Making the trees in $scratch"
    python3 "$here/bench/make_tree.py" "$scratch/small" "$small_files" "$small_dirs" 1024 8192
    mkdir -p "$scratch/large"
    for i in $(seq 1 "$large_files"); do
        head -c "${large_mib}M" /dev/urandom >"$scratch/large/big$i.bin"
    done
    sync
}

# Prints the milliseconds one copy of tree $2 by $1 ("cp" or "engine") takes.
time_copy() {
    local how=$1 tree=$2 target="$scratch/out" start end
    rm -rf "$target" "$scratch/data"
    mkdir -p "$scratch/data"
    sync
    start=$(date +%s%N)
    if [ "$how" = cp ]; then
        # The engine writes its copies to the device before it ends; cp
        # has to be followed by sync to be through with the same work.
        cp -r "$scratch/$tree" "$target"
        sync
    else
        "$driver" "$scratch/$tree" "$target" "$scratch/data" 2>/dev/null
    fi
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 ))"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

check_copy() {
    local tree=$1
    "$driver" "$scratch/$tree" "$scratch/out" "$scratch/data"
    if ! diff -r "$scratch/$tree" "$scratch/out" >/dev/null; then
        echo "the engine's copy of $tree differs from its source" >&2
        exit 1
    fi
}

make_trees
printf '%-6s %10s %10s %7s %6s\n' tree "cp -r ms" "engine ms" ratio goal
for tree in small large; do
    goal=$([ "$tree" = small ] && echo 1.05 || echo 1.00)
    # Warm-up, and proof that the engine copies every byte.
    time_copy cp "$tree" >/dev/null
    rm -rf "$scratch/out"
    mkdir -p "$scratch/data"
    check_copy "$tree"
    cp_ms=() engine_ms=()
    for _ in $(seq 1 "$runs"); do
        cp_ms+=("$(time_copy cp "$tree")")
        engine_ms+=("$(time_copy engine "$tree")")
    done
    c=$(median "${cp_ms[@]}")
    e=$(median "${engine_ms[@]}")
    ratio=$(awk -v e="$e" -v c="$c" 'BEGIN { printf "%.2f", (c > 0 ? e / c : 0) }')
    printf '%-6s %10s %10s %6sx %5sx   (cp: %s; engine: %s)\n' "$tree" "$c" "$e" "$ratio" "$goal" \
        "${cp_ms[*]}" "${engine_ms[*]}"
done
rm -rf "$scratch/out"
