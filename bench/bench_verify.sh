#!/usr/bin/env bash
# What reading every copy back costs: vu-dadavizav-run --verify against the
# same run without it and against rsync -a --checksum (followed by sync, as
# the runner writes its copies to the device before it ends), each copying
# into an empty target:
#   small: 20,000 files of 1-8 KiB in 200 directories
#   large: 5 files of 200 MiB
# The trees are read once before timing; each round times every contender
# once, in an order that turns from round to round, and the verified run's
# time is set against each other contender's time of the same round. The
# figures are the median, minimum and maximum of these paired ratios.
#
#   bench/bench_verify.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp) needs about 2.5 GB free
# and is removed at the end unless KEEP=1. VU_RUNNER names a runner already
# built; otherwise it is built into build-bench-run/ of the repository.
# ROUNDS (default 5); SMALL_FILES, SMALL_DIRS, LARGE_FILES and LARGE_MIB
# shrink the trees; ONLY=small,large picks parts; JOBS=N sets the runner's
# threads copying ahead (default: as the runner chooses).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
. "$here/bench/common.sh"
scratch=${1:-$(mktemp -d /tmp/vu-bench-verify-XXXXXX)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
small_files=${SMALL_FILES:-20000}
small_dirs=${SMALL_DIRS:-200}
large_files=${LARGE_FILES:-5}
large_mib=${LARGE_MIB:-200}
rounds=${ROUNDS:-5}
only=${ONLY:-small,large}
jobs_option=()
[ -n "${JOBS:-}" ] && jobs_option=(--jobs "$JOBS")

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"; }
trap cleanup EXIT

command -v rsync >/dev/null || { echo "missing: rsync (apt-get install rsync)" >&2; exit 1; }
runner=$(bench_runner)
wants() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

now_ns() { date +%s%N; }
ms_since() { echo $(( ($(now_ns) - $1) / 1000000 )); }

# Milliseconds of one full copy of tree $2 by $1 into a fresh target.
time_full() {
    local how=$1 tree=$2 out="$scratch/out" start status=0
    rm -rf "$out"
    sync
    start=$(now_ns)
    case $how in
    verify) "$runner" "${jobs_option[@]}" --verify --data-dir "$scratch/data-$tree" >/dev/null || status=$? ;;
    plain) "$runner" "${jobs_option[@]}" --data-dir "$scratch/data-$tree" >/dev/null || status=$? ;;
    rsync) rsync -a --checksum "$scratch/$tree/" "$out/" && sync ;;
    esac
    ms_since "$start"
    [ "$status" -eq 0 ] || { echo "$how failed with $status" >&2; exit 1; }
}

stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

race() {
    local tree=$1 who round i n
    shift
    local -a all=("$@")
    local -A times=() ratios=()
    n=${#all[@]}
    for round in $(seq 1 "$rounds"); do
        local -A this=()
        for i in $(seq 0 $(( n - 1 ))); do
            who=${all[$(( (i + round) % n ))]}
            this[$who]=$(time_full "$who" "$tree")
            times[$who]+=" ${this[$who]}"
        done
        for who in "${all[@]:1}"; do
            ratios[$who]+=" $(awk -v a="${this[${all[0]}]}" -v b="${this[$who]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
        done
    done
    for who in "${all[@]}"; do
        # shellcheck disable=SC2086
        read -r med lo hi <<<"$(stats ${times[$who]})"
        printf '  %-7s median %7s ms  (min %s, max %s)\n' "$who" "$med" "$lo" "$hi"
    done
    for who in "${all[@]:1}"; do
        # shellcheck disable=SC2086
        read -r med lo hi <<<"$(stats ${ratios[$who]})"
        printf '  %s / %-6s %5.2fx  (min %.2fx, max %.2fx, %s paired rounds)\n' "${all[0]}" "$who" "$med" "$lo" "$hi" "$rounds"
    done
}

echo "Machine: $(nproc) cores; rounds: $rounds"
echo "Making the trees in $scratch"
wants small && python3 "$here/bench/make_tree.py" "$scratch/small" "$small_files" "$small_dirs" 1024 8192
if wants large; then
    mkdir -p "$scratch/large"
    for i in $(seq 1 "$large_files"); do
        [ -f "$scratch/large/big$i.bin" ] || head -c "${large_mib}M" /dev/urandom >"$scratch/large/big$i.bin"
    done
fi
make_data "$scratch/data-small" "$scratch/small" "$scratch/out" 0
make_data "$scratch/data-large" "$scratch/large" "$scratch/out" 0
sync

for tree in small large; do
    wants "$tree" || continue
    time_full verify "$tree" >/dev/null
    diff -r "$scratch/$tree" "$scratch/out" >/dev/null ||
        { echo "the verified copy of $tree differs from its source" >&2; exit 1; }
    echo
    if [ "$tree" = small ]; then
        echo "Full copy of $small_files files ($small_dirs directories), protocol on"
    else
        echo "Full copy of $large_files files of $large_mib MiB, protocol on"
    fi
    race "$tree" verify plain rsync
done
rm -rf "$scratch/out"
