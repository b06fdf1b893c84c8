#!/usr/bin/env bash
# Holds the Windows runner under Wine against the Linux runner and cp -r on
# the same trees in the same rounds:
#   small: 20,000 files of 1-8 KiB in 200 directories copied into an empty
#          target, protocol on; cp -r followed by sync, since both runners
#          write their copies to the device before they end
#   no-op: the job with the "newer" rule over the copy the runner made
#          itself, so nothing is copied
# Each runner copies in turn (--jobs 0) and with its default threads copying
# ahead. Wine's services are started before the rounds and stopped after, so
# that a Wine run costs the start of one program, not that of Wine; the
# Windows runner runs as nobody when the script runs as root, as the Wine
# suite's tests do. Each round times every contender once, in an order that
# turns from round to round; the figures are the median, minimum and maximum
# of the paired ratios of the rounds.
#
#   bench/bench_wine.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end unless
# KEEP=1) needs about 1 GB free; Wine's programs reach it as Z:\..., so its
# path must be short enough for the job's 100 bytes. VU_RUNNER and
# VU_WIN_RUNNER name runners already built; otherwise they are built into
# build-bench-run/ and build-bench-win/. ROUNDS (default 5), SMALL_FILES and
# SMALL_DIRS shrink the work for a quick look; ONLY=small,noop picks parts.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
. "$here/bench/common.sh"
# shellcheck source=tests/wine/wine-prefix.sh
. "$here/tests/wine/wine-prefix.sh"
scratch=${1:-$(mktemp -d /tmp/vu-bench-wine-XXXXXX)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
small_files=${SMALL_FILES:-20000}
small_dirs=${SMALL_DIRS:-200}
rounds=${ROUNDS:-5}
only=${ONLY:-small,noop}

cleanup() {
    wine_prefix_down
    [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"
}
trap cleanup EXIT

command -v wine >/dev/null || { echo "missing: wine (apt-get install wine64)" >&2; exit 1; }
runner=$(bench_runner)
win_runner=$(bench_windows_runner)
wants() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

echo "Machine: $(nproc) cores; rounds: $rounds; $(wine --version 2>/dev/null)"
echo "Making the tree and the Wine prefix in $scratch"
python3 "$here/bench/make_tree.py" "$scratch/small" "$small_files" "$small_dirs" 1024 8192
cp "$win_runner" "$scratch/vu-dadavizav-run.exe"
# The Linux runner's jobs name the tree by its Linux path, the Windows
# runner's by Wine's.
make_data "$scratch/data-full-linux" "$scratch/small" "$scratch/out" 0
make_data "$scratch/data-full-wine" "$(wine_path "$scratch/small")" "$(wine_path "$scratch/out")" 0
make_data "$scratch/data-noop-linux" "$scratch/small" "$scratch/noop-linux" 2
make_data "$scratch/data-noop-wine" "$(wine_path "$scratch/small")" "$(wine_path "$scratch/noop-wine")" 2
wine_prefix_up "$scratch/prefix" "$scratch/wineboot.log"
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$scratch"
sync

now_ns() { date +%s%N; }
ms_since() { echo $(( ($(now_ns) - $1) / 1000000 )); }

# run_contender NAME DATA: one run of a runner over data directory DATA
# (data-DATA-linux or -wine); NAME is linux or wine, with "-0" for --jobs 0.
run_contender() {
    local name=$1 data=$2 jobs=()
    case $name in *-0) jobs=(--jobs 0) ;; esac
    case $name in
    linux*) "$runner" "${jobs[@]}" --data-dir "$scratch/data-$data-linux" ;;
    wine*) wine_user wine "$scratch/vu-dadavizav-run.exe" "${jobs[@]}" \
        --data-dir "$(wine_path "$scratch/data-$data-wine")" </dev/null ;;
    esac
}

# Milliseconds of one full copy of the tree by $1 into a fresh target.
time_full() {
    local how=$1 out="$scratch/out" start status=0
    rm -rf "$out"
    sync
    start=$(now_ns)
    case $how in
    cp) cp -r "$scratch/small" "$out" && sync ;;
    *) run_contender "$how" full >/dev/null 2>&1 || status=$? ;;
    esac
    ms_since "$start"
    [ "$status" -eq 0 ] || { echo "$how failed with $status" >&2; exit 1; }
}

# Milliseconds of one run by $1 that finds nothing to do.
time_noop() {
    local start status=0
    start=$(now_ns)
    run_contender "$1" noop >/dev/null 2>&1 || status=$?
    ms_since "$start"
    [ "$status" -eq 0 ] || { echo "$1 failed with $status" >&2; exit 1; }
}

# stats VALUE...: median, minimum and maximum.
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# race KIND CONTENDER... -- A/B...: ROUNDS rounds, each timing every
# contender once with time_KIND in an order that turns; prints each
# contender's times and the paired ratio A/B of each pair named.
race() {
    local kind=$1 who round i n pair a b
    shift
    local -a all=() pairs=()
    while [ "$1" != -- ]; do all+=("$1"); shift; done
    shift
    pairs=("$@")
    local -A times=() ratios=() this=()
    n=${#all[@]}
    for round in $(seq 1 "$rounds"); do
        for i in $(seq 0 $(( n - 1 ))); do
            who=${all[$(( (i + round) % n ))]}
            this[$who]=$(time_"$kind" "$who")
            times[$who]+=" ${this[$who]}"
        done
        for pair in "${pairs[@]}"; do
            a=${pair%/*} b=${pair#*/}
            ratios[$pair]+=" $(awk -v a="${this[$a]}" -v b="${this[$b]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
        done
    done
    for who in "${all[@]}"; do
        # shellcheck disable=SC2086
        read -r med lo hi <<<"$(stats ${times[$who]})"
        printf '  %-8s median %7s ms  (min %s, max %s)\n' "$who" "$med" "$lo" "$hi"
    done
    for pair in "${pairs[@]}"; do
        # shellcheck disable=SC2086
        read -r med lo hi <<<"$(stats ${ratios[$pair]})"
        printf '  %-16s %7.2fx  (min %.2fx, max %.2fx, %s paired rounds)\n' "$pair" "$med" "$lo" "$hi" "$rounds"
    done
}

echo "Contenders: linux and wine with their default threads copying ahead, linux-0 and wine-0 copying in turn"
if wants small; then
    # Warm-up, and proof that the Windows runner copies every byte.
    time_full cp >/dev/null
    time_full wine >/dev/null
    diff -r "$scratch/small" "$scratch/out" >/dev/null ||
        { echo "the Windows runner's copy differs from its source" >&2; exit 1; }
    echo
    echo "Full copy of $small_files files ($small_dirs directories), protocol on"
    race full wine-0 wine linux-0 linux cp -- wine-0/linux-0 wine/linux wine-0/cp wine/cp linux-0/cp linux/cp
    rm -rf "$scratch/out"
fi

if wants noop; then
    run_contender linux noop >/dev/null 2>&1
    run_contender wine noop >/dev/null 2>&1
    for who in linux wine; do
        if run_contender "$who" noop 2>/dev/null | grep -q 'Quelldatei'; then
            echo "the no-op run of $who copied files" >&2
            exit 1
        fi
    done
    echo
    echo "No-op run over $small_files unchanged files, newer rule"
    race noop wine-0 wine linux-0 linux -- wine-0/linux-0 wine/linux
fi
