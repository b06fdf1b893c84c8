#!/usr/bin/env bash
# Holds a run from the program's windows (the run button, the progress window
# painting its lines, the events handled once per copied file) against
# vu-dadavizav-run on the same tree in the same run: 20,000 files of 1-8 KiB
# in 200 directories copied into an empty target, protocol on. The window's
# figure is the click on the run button without its closing pause; the
# runner's is its whole process. Wall time and processor time are both shown:
# on a shared machine the wall time swings with the others' load. Under an Xvfb of its own when there is one
# (the windows then really paint), else on the offscreen platform.
#
#   bench/bench_gui.sh [SCRATCH_DIR]
# SCRATCH_DIR (default: a new directory under /tmp) needs about 250 MB free
# and is removed at the end unless KEEP=1. RUNS (default 5) rounds, the two
# contenders taking turns; SMALL_FILES and SMALL_DIRS shrink the tree.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=${1:-$(mktemp -d /tmp/vu-bench-gui-XXXXXX)}
mkdir -p "$scratch"
small_files=${SMALL_FILES:-20000}
small_dirs=${SMALL_DIRS:-200}
runs=${RUNS:-5}
xvfb=""

cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"
}
trap cleanup EXIT

build="$here/build-bench-gui"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVU_BUILD_TESTS=OFF -DVU_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target vu-dadavizav-run vu-bench-gui -j 6 >/dev/null
runner="$build/vu-dadavizav-run"
window="$build/vu-bench-gui"

if command -v Xvfb >/dev/null; then
    displayfile="$scratch/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$displayfile")" QT_QPA_PLATFORM=xcb
    platform="Xvfb"
else
    export QT_QPA_PLATFORM=offscreen
    platform="offscreen"
fi

python3 "$here/bench/make_tree.py" "$scratch/small" "$small_files" "$small_dirs" 1024 8192
python3 "$here/bench/make_data.py" "$scratch/data" "$scratch/small" "$scratch/out" 0
sync

command -v /usr/bin/time >/dev/null || { echo "missing: /usr/bin/time (apt-get install time)" >&2; exit 1; }

# Each prints "WALL_MS CPU_MS" of one run into an empty target.
time_runner() {
    rm -rf "$scratch/out"; sync
    /usr/bin/time -f '%e %U %S' -o "$scratch/time.log" "$runner" --data-dir "$scratch/data" >/dev/null
    awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$scratch/time.log"
}

time_window() {
    rm -rf "$scratch/out"; sync
    "$window" "$scratch/data" 2>/dev/null | tail -n1
}

# Warm-up, and proof that the window's run copies every byte.
time_runner >/dev/null
time_window >/dev/null
diff -r "$scratch/small" "$scratch/out" >/dev/null || { echo "the window's copy differs from its source" >&2; exit 1; }

summary() {
    local sorted
    sorted=$(printf '%s\n' "$@" | sort -n)
    printf 'min %sx, median %sx, max %sx' "$(head -n1 <<<"$sorted")" \
        "$(sed -n "$(( ($# + 1) / 2 ))p" <<<"$sorted")" "$(tail -n1 <<<"$sorted")"
}

walls=() cpus=() window_ms=() runner_ms=()
echo "Run of $small_files files ($small_dirs directories), protocol on, windows on $platform"
for i in $(seq 1 "$runs"); do
    # The two take turns at going first, so that neither always meets the
    # disk's write-back of the other's files.
    if (( i % 2 )); then r=($(time_runner)); w=($(time_window)); else w=($(time_window)); r=($(time_runner)); fi
    wall=$(awk -v a="${w[0]}" -v b="${r[0]}" 'BEGIN { printf "%.2f", a / b }')
    cpu=$(awk -v a="${w[1]}" -v b="${r[1]}" 'BEGIN { printf "%.2f", a / b }')
    walls+=("$wall") cpus+=("$cpu") window_ms+=("${w[0]}") runner_ms+=("${r[0]}")
    printf '  round %d: window %5s ms (cpu %5s), runner %5s ms (cpu %5s): %sx wall, %sx cpu\n' \
        "$i" "${w[0]}" "${w[1]}" "${r[0]}" "${r[1]}" "$wall" "$cpu"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "  window / runner, paired rounds, wall time: $(summary "${walls[@]}") (goal <= 1.30x)"
echo "  window / runner, medians of wall time:     $(awk -v a="$(median "${window_ms[@]}")" \
    -v b="$(median "${runner_ms[@]}")" 'BEGIN { printf "%.2fx (%d ms / %d ms)", a / b, a, b }')"
echo "  window / runner, paired rounds, cpu time:  $(summary "${cpus[@]}")"
