#!/usr/bin/env bash
# Holds vu-dadavizav-run against its peers on the same trees in the same run:
#   small: 20,000 files of 1-8 KiB in 200 directories copied into an empty
#          target, protocol on: the runner against cp -r, rsync -a and
#          tar | tar, each peer followed by sync, since the runner writes its
#          copies to the device before it ends
#   large: 5 files of 200 MiB, the same contenders
#   no-op: the job with the "newer" rule over the copy it just made, so
#          nothing is copied: the runner against an rsync -a run that finds
#          nothing to do, and against a bare status walk (find) of the tree
#   RSS:   peak resident memory of a run over 20,000 and 100,000 files and
#          over trees 500 and 1,000 levels deep, and the most descriptors
#          open at once
# The machine is noisy and the page cache cannot be dropped, so every tree
# is read once before timing; then each round times every contender once,
# in an order that turns from round to round, and the runner's time is set
# against each peer's time of the same round. The figures are the median
# and the minimum and maximum of these paired ratios over all rounds.
#
#   bench/bench_run.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp) needs about 3 GB free
# and is removed at the end unless KEEP=1. VU_RUNNER names a runner already
# built; otherwise it is built into build-bench-run/ of the repository.
# ROUNDS (default 7) sets the paired rounds; SMALL_FILES, SMALL_DIRS,
# LARGE_FILES, LARGE_MIB and MANY_FILES shrink the trees for a quick look;
# ONLY=small,large,noop,rss picks parts. The runner copies in turn
# (--jobs 0), the sequential program; JOBS=N times it with N threads copying
# ahead instead (bench/bench_peers.sh holds both against more peers).
# BASE_RUNNER names another build of the runner (an earlier version), which
# the no-op part then times beside the others, as "base", with the same JOBS.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
. "$here/bench/common.sh"
scratch=${1:-$(mktemp -d /tmp/vu-bench-run-XXXXXX)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
small_files=${SMALL_FILES:-20000}
small_dirs=${SMALL_DIRS:-200}
large_files=${LARGE_FILES:-5}
large_mib=${LARGE_MIB:-200}
many_files=${MANY_FILES:-100000}
rounds=${ROUNDS:-7}
jobs=${JOBS:-0}
only=${ONLY:-small,large,noop,rss}

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

for tool in rsync tar /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install rsync tar time)" >&2; exit 1; }
done

runner=$(bench_runner)

wants() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

# make_tree DIR FILES DIRS MIN MAX: FILES files of MIN..MAX bytes spread over
# DIRS directories two levels deep.
make_tree() { python3 "$here/bench/make_tree.py" "$@"; }

make_large() {
    mkdir -p "$1"
    for i in $(seq 1 "$large_files"); do
        [ -f "$1/big$i.bin" ] || head -c "${large_mib}M" /dev/urandom >"$1/big$i.bin"
    done
}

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


now_ns() { date +%s%N; }
ms_since() { echo $(( ($(now_ns) - $1) / 1000000 )); }

# Milliseconds of one full copy of tree $2 by $1 into a fresh target.
time_full() {
    local how=$1 tree=$2 out="$scratch/out" start status=0
    rm -rf "$out"
    sync
    start=$(now_ns)
    case $how in
    cp) cp -r "$scratch/$tree" "$out" && sync ;;
    rsync) rsync -a "$scratch/$tree/" "$out/" && sync ;;
    tar) mkdir "$out" && tar -C "$scratch/$tree" -cf - . | tar -C "$out" -xf - && sync ;;
    runner) "$runner" --jobs "$jobs" --data-dir "$scratch/data-$tree" >/dev/null || status=$? ;;
    esac
    ms_since "$start"
    [ "$status" -eq 0 ] || { echo "runner failed with $status" >&2; exit 1; }
}

# Milliseconds of one run by $1 that finds nothing to do over the copy made before.
time_noop() {
    local how=$1 start
    start=$(now_ns)
    case $how in
    rsync) rsync -a "$scratch/small/" "$scratch/noop-rsync/" ;;
    find) find "$scratch/small" -type f -printf '%T@ %s\n' >/dev/null ;;
    runner) "$runner" --jobs "$jobs" --data-dir "$scratch/data-noop" >/dev/null ;;
    base) "$BASE_RUNNER" --jobs "$jobs" --data-dir "$scratch/data-noop" >/dev/null ;;
    esac
    ms_since "$start"
}

# stats VALUE...: median, minimum and maximum.
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# race KIND TREE RUNNER PEER...: ROUNDS rounds, each timing the runner and
# every peer once with time_KIND in an order that turns; prints each
# contender's times and the runner's paired ratio to each peer.
race() {
    local kind=$1 tree=$2 who round i n
    shift 2
    local -a all=("$@")
    local -A times=() ratios=()
    n=${#all[@]}
    for round in $(seq 1 "$rounds"); do
        local -A this=()
        for i in $(seq 0 $(( n - 1 ))); do
            who=${all[$(( (i + round) % n ))]}
            this[$who]=$(time_"$kind" "$who" "$tree")
            times[$who]+=" ${this[$who]}"
        done
        for who in "${all[@]:1}"; do
            ratios[$who]+=" $(awk -v a="${this[${all[0]}]}" -v b="${this[$who]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
        done
    done
    for who in "${all[@]}"; do
        # shellcheck disable=SC2086
        read -r med lo hi <<<"$(stats ${times[$who]})"
        printf '  %-8s median %6s ms  (min %s, max %s)\n' "$who" "$med" "$lo" "$hi"
    done
    local best_runner best_peer
    # shellcheck disable=SC2086
    best_runner=$(stats ${times[${all[0]}]} | cut -d' ' -f2)
    for who in "${all[@]:1}"; do
        # shellcheck disable=SC2086
        read -r med lo hi <<<"$(stats ${ratios[$who]})"
        # shellcheck disable=SC2086
        best_peer=$(stats ${times[$who]} | cut -d' ' -f2)
        # The best times of both, which the machine's slow moments touch least.
        printf '  %s / %-6s %5.2fx  (min %.2fx, max %.2fx, %s paired rounds; best against best %.2fx)\n' \
            "${all[0]}" "$who" "$med" "$lo" "$hi" "$rounds" \
            "$(awk -v a="$best_runner" -v b="$best_peer" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
    done
}

# Peak resident set size in KiB of the runner over data directory $1, and
# the most descriptors it held open at once (sampled every 5 ms).
peak_rss_and_fds() {
    local log="$scratch/time.log" pid most=0 now
    rm -rf "$scratch/out-rss"
    /usr/bin/time -f '%M' -o "$log" "$runner" --jobs "$jobs" --data-dir "$1" >/dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        for child in $(pgrep -P "$pid" 2>/dev/null); do
            now=$(ls "/proc/$child/fd" 2>/dev/null | wc -l)
            [ "$now" -gt "$most" ] && most=$now
        done
        sleep 0.005
    done
    wait "$pid"
    echo "$(cat "$log") $most"
}

echo "Machine: $(nproc) cores; rounds: $rounds"
echo "Making the trees in $scratch"
wants small || wants noop || wants rss && make_tree "$scratch/small" "$small_files" "$small_dirs" 1024 8192
wants large && make_large "$scratch/large"
make_data "$scratch/data-small" "$scratch/small" "$scratch/out" 0
make_data "$scratch/data-large" "$scratch/large" "$scratch/out" 0
sync

for tree in small large; do
    wants "$tree" || continue
    # Warm-up, and proof that the runner copies every byte.
    time_full cp "$tree" >/dev/null
    time_full runner "$tree" >/dev/null
    diff -r "$scratch/$tree" "$scratch/out" >/dev/null ||
        { echo "the runner's copy of $tree differs from its source" >&2; exit 1; }
    echo
    if [ "$tree" = small ]; then
        echo "Full copy of $small_files files ($small_dirs directories), protocol on (goal: <= 1.05x cp -r)"
    else
        echo "Full copy of $large_files files of $large_mib MiB, protocol on (goal: <= 1.00x cp -r)"
    fi
    race full "$tree" runner cp rsync tar
done
rm -rf "$scratch/out"

if wants noop; then
    # The no-op runs go over copies made once, by each tool itself.
    rm -rf "$scratch/noop-rsync" "$scratch/noop-runner"
    rsync -a "$scratch/small/" "$scratch/noop-rsync/"
    make_data "$scratch/data-noop-first" "$scratch/small" "$scratch/noop-runner" 0
    make_data "$scratch/data-noop" "$scratch/small" "$scratch/noop-runner" 2
    "$runner" --jobs "$jobs" --data-dir "$scratch/data-noop-first" >/dev/null
    if "$runner" --jobs "$jobs" --data-dir "$scratch/data-noop" | grep -q 'Quelldatei'; then
        echo "the no-op run copied files" >&2
        exit 1
    fi
    echo
    echo "No-op run over $small_files unchanged files, newer rule (goals: <= 0.60x rsync -a, <= 2.00x find)"
    if [ -n "${BASE_RUNNER:-}" ]; then
        race noop small runner rsync find base
    else
        race noop small runner rsync find
    fi
fi

if wants rss; then
    make_tree "$scratch/many" "$many_files" 1000 1 1024
    make_deep "$scratch/deep500" 500
    make_deep "$scratch/deep1000" 1000
    for tree in small many deep500 deep1000; do
        make_data "$scratch/data-rss-$tree" "$scratch/$tree" "$scratch/out-rss" 0
    done
    echo
    echo "Peak resident set size of a run (KiB; goal <= 16384 and independent of the number of files),"
    echo "and the most descriptors open at once"
    for tree in small many deep500 deep1000; do
        read -r rss fds <<<"$(peak_rss_and_fds "$scratch/data-rss-$tree")"
        printf '  %-9s %8s KiB %6s descriptors\n' "$tree" "$rss" "$fds"
    done
fi
rm -rf "$scratch/out" "$scratch/out-rss"
