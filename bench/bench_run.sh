#!/usr/bin/env bash
# Holds vu-dadavizav-run against its peers on the same trees in the same run:
#   full:  20,000 files of 1-8 KiB in 200 directories copied into an empty
#          target, protocol on: the runner against cp -r and rsync -a
#   no-op: the same job with the "newer" rule over the copy it just made, so
#          nothing is copied: the runner against an rsync -a run that finds
#          nothing to do, and against a bare stat walk (find) of the tree
#   RSS:   peak resident memory of a run over 20,000 and 100,000 files and
#          over trees 500 and 1,000 levels deep
# The page cache cannot be dropped, so every tree is read once before timing;
# then the contenders alternate, three times each, and the medians are
# compared.
#
#   bench/bench_run.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp) needs about 1.5 GB free
# and is removed at the end unless KEEP=1. VU_RUNNER names a runner already
# built; otherwise it is built into build-bench/ of the repository.
# SMALL_FILES, SMALL_DIRS and MANY_FILES shrink the trees for a quick look;
# RUNS (default 3) gives more turns on a busy machine.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
. "$here/bench/common.sh"
scratch=${1:-$(mktemp -d /tmp/vu-bench-run-XXXXXX)}
mkdir -p "$scratch"
small_files=${SMALL_FILES:-20000}
small_dirs=${SMALL_DIRS:-200}
many_files=${MANY_FILES:-100000}
runs=${RUNS:-3}

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

for tool in rsync /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install rsync time)" >&2; exit 1; }
done

runner=$(bench_runner)

# make_tree DIR FILES DIRS MIN MAX: FILES files of MIN..MAX bytes spread over
# DIRS directories two levels deep.
make_tree() { python3 "$here/bench/make_tree.py" "$@"; }

# make_deep DIR LEVELS: one directory per level, one small file in each.
make_deep() {
    python3 - "$@" <<'EOF'
import os, sys
root, levels = sys.argv[1], int(sys.argv[2])
os.makedirs(root, exist_ok=True)
os.chdir(root)
for level in range(levels):
    with open("f", "wb") as out:
        out.write(b"x" * 100)
    os.mkdir("d")
    os.chdir("d")
EOF
}


now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Milliseconds of one full copy of the small tree by $1 into a fresh target.
time_full() {
    local how=$1 out="$scratch/out" start end status=0
    rm -rf "$out"
    sync
    start=$(now_ms)
    case $how in
    cp) cp -r "$scratch/small" "$out" ;;
    rsync) rsync -a "$scratch/small/" "$out/" ;;
    runner) "$runner" --data-dir "$scratch/data-full" >/dev/null || status=$? ;;
    esac
    end=$(now_ms)
    [ "$status" -eq 0 ] || { echo "runner failed with $status" >&2; exit 1; }
    echo $(( end - start ))
}

# Milliseconds of one run by $1 that finds nothing to do over the copy made before.
time_noop() {
    local how=$1 start end
    start=$(now_ms)
    case $how in
    rsync) rsync -a "$scratch/small/" "$scratch/noop-rsync/" ;;
    find) find "$scratch/small" -type f -printf '%T@ %s\n' >/dev/null ;;
    runner) "$runner" --data-dir "$scratch/data-noop" >/dev/null ;;
    esac
    end=$(now_ms)
    echo $(( end - start ))
}

# Peak resident set size in KiB of the runner over data directory $1.
peak_rss() {
    local log="$scratch/time.log"
    rm -rf "$scratch/out-rss"
    /usr/bin/time -f '%M' -o "$log" "$runner" --data-dir "$1" >/dev/null
    cat "$log"
}

echo "Making the trees in $scratch"
make_tree "$scratch/small" "$small_files" "$small_dirs" 1024 8192
make_tree "$scratch/many" "$many_files" 1000 1 1024
make_deep "$scratch/deep500" 500
make_deep "$scratch/deep1000" 1000
make_data "$scratch/data-full" "$scratch/small" "$scratch/out" 0
make_data "$scratch/data-noop" "$scratch/small" "$scratch/noop-runner" 2
make_data "$scratch/data-small" "$scratch/small" "$scratch/out-rss" 0
make_data "$scratch/data-many" "$scratch/many" "$scratch/out-rss" 0
make_data "$scratch/data-deep500" "$scratch/deep500" "$scratch/out-rss" 0
make_data "$scratch/data-deep1000" "$scratch/deep1000" "$scratch/out-rss" 0
sync

# Warm-up, and proof that the runner copies every byte.
time_full cp >/dev/null
time_full runner >/dev/null
diff -r "$scratch/small" "$scratch/out" >/dev/null || { echo "the runner's copy differs from its source" >&2; exit 1; }

# race KIND CONTENDER...: times each contender $runs times with time_KIND,
# the contenders taking turns, prints the figures and leaves the medians in
# median_ms.
declare -A median_ms
race() {
    local kind=$1 who
    shift
    local -A all=()
    for _ in $(seq 1 "$runs"); do
        for who in "$@"; do all[$who]+=" $(time_"$kind" "$who")"; done
    done
    for who in "$@"; do
        # shellcheck disable=SC2086
        median_ms[$who]=$(median ${all[$who]})
        printf '  %-9s %6s ms   (%s)\n' "$who" "${median_ms[$who]}" "${all[$who]# }"
    done
}

echo
echo "Full copy of $small_files files ($small_dirs directories), protocol on"
race full cp rsync runner
printf '  runner / cp -r    %sx (goal <= 1.10x)\n' "$(ratio "${median_ms[runner]}" "${median_ms[cp]}")"
printf '  runner / rsync -a %sx (goal < 1.00x)\n' "$(ratio "${median_ms[runner]}" "${median_ms[rsync]}")"

# The no-op runs go over copies made once, by each tool itself.
rm -rf "$scratch/noop-rsync" "$scratch/noop-runner"
rsync -a "$scratch/small/" "$scratch/noop-rsync/"
make_data "$scratch/data-noop-first" "$scratch/small" "$scratch/noop-runner" 0
"$runner" --data-dir "$scratch/data-noop-first" >/dev/null
if "$runner" --data-dir "$scratch/data-noop" | grep -q 'Quelldatei'; then
    echo "the no-op run copied files" >&2
    exit 1
fi

echo
echo "No-op run over $small_files unchanged files (newer rule)"
race noop rsync find runner
printf '  runner / rsync -a  %sx (goal <= 1.00x)\n' "$(ratio "${median_ms[runner]}" "${median_ms[rsync]}")"
printf '  runner / find+stat %sx\n' "$(ratio "${median_ms[runner]}" "${median_ms[find]}")"

echo
echo "Peak resident set size of a run (KiB; goal <= 16384 and independent of the number of files)"
for tree in small many deep500 deep1000; do
    printf '  %-9s %8s\n' "$tree" "$(peak_rss "$scratch/data-$tree")"
done
rm -rf "$scratch/out" "$scratch/out-rss"
