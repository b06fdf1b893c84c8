#!/usr/bin/env bash
# Holds vu-dadavizav-run, copying in turn (--jobs 0) and with threads copying
# ahead (--jobs N, the default by core count unless JOBS is given), against
# its peers on the same trees in the same run:
#   small: 20,000 files of 1-8 KiB in 200 directories
#   mixed: 5,000 files, about 554 MiB: 4,900 of 1-64 KiB and 100 of 1-7 MiB
#          in 50 directories
#   large: 5 files of 200 MiB
# Peers: cp -r, rsync -a, tar | tar, eight cp processes fed by xargs -P8
# and, where GNU parallel is installed, by parallel -j8 (neither fail-safe
# nor ordered). On the large tree also the floor of the device: the bytes
# written past the page cache by dd with oflag=direct, one file after the
# other (direct) and every file at once (direct5). On the trees of many files
# the floors of bench/floor_copy.cpp, with FLOOR_THREADS threads (default 8):
# the tree copied with no temporary names, no order and no protocol, every copy
# sent to the device as it is written, then synced (floor-copy), and, cold,
# the sources only read (floor-read). Every contender copies
# into an empty target in turns; each round times every contender once, in
# the same order, and gives each its ratio to cp -r of that round. The figures are the median,
# min and max of those ratios. Warm: the trees are read once before; cold
# (where the caches can be dropped, as root): caches dropped before every
# timed copy. The runner writes its protocol and writes its copies to the
# device before it ends, so every peer is followed by sync to have done the
# same work.
#
#   bench/bench_peers.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp) needs about 2 GB free (4 GB
# with the large tree) and is removed at the end unless KEEP=1. VU_RUNNER
# names a runner already built; otherwise it is built into build-bench-run/.
# VU_RUNNER_BASE names a second build of the runner, timed copying ahead
# beside it (base-ahead: before and after a change).
# RUNS (default 5) gives the rounds, TREES (default "small mixed"; "large"
# too) and CACHE (default "warm cold") choose; CONTENDERS (a list such as
# "cp runner-seq runner-ahead direct") keeps only those, cp always among them.
# CPUS (a list for taskset -c, such as 0,1) binds every contender to those
# processors, as on a smaller machine.
set -euo pipefail

if [ -n "${CPUS:-}" ] && [ -z "${VU_BENCH_BOUND:-}" ]; then
    VU_BENCH_BOUND=1 exec taskset -c "$CPUS" "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
. "$here/bench/common.sh"
scratch=${1:-$(mktemp -d /tmp/vu-bench-peers-XXXXXX)}
mkdir -p "$scratch"
runs=${RUNS:-5}
trees=${TREES:-small mixed}
caches=${CACHE:-warm cold}

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

for tool in rsync tar xargs; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

runner=$(bench_runner)
floor="$scratch/floor_copy"
floor_threads=${FLOOR_THREADS:-8}
c++ -std=c++20 -O2 -pthread -o "$floor" "$here/bench/floor_copy.cpp"
jobs_ahead=${JOBS:-}

can_drop_caches() { [ "$(id -u)" -eq 0 ] && { sync; echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; }

make_small() { python3 "$here/bench/make_tree.py" "$scratch/small" 20000 200 1024 8192; }
make_mixed() {
    python3 - "$scratch/mixed" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(2002)
sizes = [rng.randint(1024, 65536) for _ in range(4900)] + [rng.randint(1 << 20, 7 << 20) for _ in range(100)]
rng.shuffle(sizes)
block = rng.randbytes(8 << 20)
for i, size in enumerate(sizes):
    d = os.path.join(root, "d%02d" % (i % 5), "e%03d" % (i % 50))
    os.makedirs(d, exist_ok=True)
    start = rng.randint(0, len(block) - size)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as out:
        out.write(block[start:start + size])
PY
}

make_large() {
    mkdir -p "$scratch/large"
    for i in 1 2 3 4 5; do head -c 200M /dev/urandom >"$scratch/large/big$i.bin"; done
}

now_ns() { date +%s%N; }

# copy_with WHO TREE: one copy of the tree into the empty $scratch/out.
copy_with() {
    local who=$1 src="$scratch/$2" out="$scratch/out"
    case $who in
    cp) cp -r "$src" "$out" && sync ;;
    rsync) rsync -a "$src/" "$out/" && sync ;;
    tar) mkdir "$out" && tar -C "$src" -cf - . | tar -C "$out" -xf - && sync ;;
    xargs8)
        mkdir "$out"
        (cd "$src" && find . -type d -print0 | (cd "$out" && xargs -0 mkdir -p) &&
            find . -type f -print0 | xargs -0 -P8 -n 256 cp --parents -t "$out") && sync
        ;;
    parallel8)
        mkdir "$out"
        (cd "$src" && find . -type d -print0 | (cd "$out" && xargs -0 mkdir -p) &&
            find . -type f -print0 | parallel --will-cite -0 -j8 -X -n 256 cp --parents -t "$out") && sync
        ;;
    direct)
        mkdir "$out"
        for f in "$src"/*; do dd if="$f" of="$out/${f##*/}" bs=8M oflag=direct status=none || return 1; done
        sync
        ;;
    direct5)
        mkdir "$out"
        local pids=() pid
        for f in "$src"/*; do
            dd if="$f" of="$out/${f##*/}" bs=8M oflag=direct status=none &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do wait "$pid" || return 1; done
        sync
        ;;
    floor-copy) "$floor" copy "$src" "$out" "$floor_threads" ;;
    floor-read) "$floor" read "$src" "$floor_threads" ;;
    # The runner's summary line goes to standard error: kept apart, with the
    # rest of what it says there.
    runner-seq) "$runner" --data-dir "$scratch/data-$2" --jobs 0 >/dev/null 2>>"$scratch/runner.err" ;;
    runner-ahead)
        if [ -n "$jobs_ahead" ]; then "$runner" --data-dir "$scratch/data-$2" --jobs "$jobs_ahead" >/dev/null 2>>"$scratch/runner.err"
        else "$runner" --data-dir "$scratch/data-$2" >/dev/null 2>>"$scratch/runner.err"; fi
        ;;
    # Another build of the runner (VU_RUNNER_BASE), copying ahead as the
    # runner does, for a before-and-after in the same rounds.
    base-ahead)
        if [ -n "$jobs_ahead" ]; then "$VU_RUNNER_BASE" --data-dir "$scratch/data-$2" --jobs "$jobs_ahead" >/dev/null 2>>"$scratch/runner.err"
        else "$VU_RUNNER_BASE" --data-dir "$scratch/data-$2" >/dev/null 2>>"$scratch/runner.err"; fi
        ;;
    esac
}

# Milliseconds (with a fraction) of one copy, caches as $1 says.
time_copy() {
    local cache=$1 who=$2 tree=$3 start end
    rm -rf "$scratch/out"
    sync
    [ "$cache" = cold ] && can_drop_caches
    start=$(now_ns)
    copy_with "$who" "$tree"
    end=$(now_ns)
    awk -v d=$((end - start)) 'BEGIN { printf "%.1f", d / 1e6 }'
}

stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

contenders=(cp rsync tar xargs8 runner-seq runner-ahead)
# GNU parallel (package parallel), where it is there; moreutils has a parallel of its own.
if parallel --version 2>/dev/null | grep -q 'GNU parallel'; then contenders=(cp rsync tar xargs8 parallel8 runner-seq runner-ahead); fi
[ -n "${VU_RUNNER_BASE:-}" ] && contenders+=(base-ahead)
if [ -n "${CONTENDERS:-}" ]; then
    chosen=(cp)
    for who in "${contenders[@]}"; do
        case " $CONTENDERS " in *" $who "*) [ "$who" = cp ] || chosen+=("$who") ;; esac
    done
    contenders=("${chosen[@]}")
fi
echo "Machine: $(nproc) cores; runner: $runner; threads ahead: ${jobs_ahead:-default}"
for tree in $trees; do
    [ -d "$scratch/$tree" ] || { echo "Making the $tree tree in $scratch"; "make_$tree"; }
    make_data "$scratch/data-$tree" "$scratch/$tree" "$scratch/out" 0
    echo "$tree: $(find "$scratch/$tree" -type f | wc -l) files, $(du -sm "$scratch/$tree" | cut -f1) MiB"
    # Warm-up, and proof that both runner modes copy every byte.
    for who in cp runner-seq runner-ahead; do
        rm -rf "$scratch/out"
        copy_with "$who" "$tree"
        diff -r "$scratch/$tree" "$scratch/out" >/dev/null || { echo "$who: the copy differs" >&2; exit 1; }
    done
    tree_contenders=("${contenders[@]}")
    floors=(floor-copy)
    [ "$tree" = large ] && floors=(direct direct5)
    for who in "${floors[@]}"; do
        if [ -z "${CONTENDERS:-}" ] || [[ " $CONTENDERS " == *" $who "* ]]; then tree_contenders+=("$who"); fi
    done
    for cache in $caches; do
        if [ "$cache" = cold ] && ! can_drop_caches; then
            echo "  cold: the caches cannot be dropped here (needs root): skipped"
            continue
        fi
        cache_contenders=("${tree_contenders[@]}")
        if [ "$cache" = cold ] && [ "$tree" != large ] &&
            { [ -z "${CONTENDERS:-}" ] || [[ " $CONTENDERS " == *" floor-read "* ]]; }; then
            cache_contenders+=(floor-read)
        fi
        declare -A ms=() ratio=()
        for _ in $(seq 1 "$runs"); do
            for who in "${cache_contenders[@]}"; do ms[$who]+=" $(time_copy "$cache" "$who" "$tree")"; done
            local_cp=$(echo "${ms[cp]}" | awk '{ print $NF }')
            for who in "${cache_contenders[@]}"; do
                last=$(echo "${ms[$who]}" | awk '{ print $NF }')
                ratio[$who]+=" $(awk -v a="$last" -v b="$local_cp" 'BEGIN { printf "%.3f", a / b }')"
            done
        done
        echo "  $tree, $cache cache, $runs rounds: ratio to cp -r of the same round (median [min-max]); ms median [min-max]"
        for who in "${cache_contenders[@]}"; do
            # shellcheck disable=SC2086
            read -r rm rmin rmax <<<"$(stats ${ratio[$who]})"
            # shellcheck disable=SC2086
            read -r tm tmin tmax <<<"$(stats ${ms[$who]})"
            printf '    %-13s %5sx [%s-%s]   %8s ms [%s-%s]\n' "$who" "$rm" "$rmin" "$rmax" "$tm" "$tmin" "$tmax"
        done
        unset ms ratio
    done
done
rm -rf "$scratch/out"
