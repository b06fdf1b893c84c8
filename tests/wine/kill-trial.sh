#!/usr/bin/env bash
# Kills the Windows runner under Wine with SIGKILL at random moments of a run
# and looks at what it left in the target:
#   tests/wine/kill-trial.sh [TRIALS] [SCRATCH_DIR]
# TRIALS (default 24) runs alternate between copying in turn (--jobs 0) and
# copying ahead (--jobs 4); every other pair starts from an empty target, the
# others replace the complete copy of the run before. The process killed is
# the Windows program itself (the Wine process that runs it, found below the
# wrapper that started it), not its wrapper. After each kill:
#   partial: a file under a source file's name that differs from that source
#            (must never happen)
#   stale:   a temporary of the program left behind (".~*.vutmp"; at most one
#            a run), which the next run must remove: each kill is followed by
#            a complete run, after which the target must equal the source and
#            hold nothing else.
# SETTLE (default 1) is the seconds waited after a kill before looking.
# VU_WIN_RUNNER names the runner; otherwise it is cross-built into
# build-bench-win/. Slow (about a minute): not part of the suite.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=bench/common.sh
. "$here/bench/common.sh"
# shellcheck source=tests/wine/wine-prefix.sh
. "$here/tests/wine/wine-prefix.sh"
trials=${1:-24}
settle=${SETTLE:-1}
scratch=${2:-$(mktemp -d /tmp/vu-kill-wine-XXXXXX)}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
cleanup() {
    wine_prefix_down
    [ "${KEEP:-0}" = 1 ] || rm -rf "$scratch"
}
trap cleanup EXIT

win_runner=$(bench_windows_runner)
src="$scratch/src" dst="$scratch/dst"
# Many small files, so that a run lasts long enough to be hit anywhere, and
# some of a few MiB, so that some kills land inside a copy.
python3 "$here/bench/make_tree.py" "$src" 600 20 1024 8192
for i in $(seq 1 12); do head -c $(( (i % 4 + 1) * 1024 * 1024 )) /dev/urandom >"$src/big$i.bin"; done
cp "$win_runner" "$scratch/vu-dadavizav-run.exe"
make_data "$scratch/data" "$(wine_path "$src")" "$(wine_path "$dst")" 0
wine_prefix_up "$scratch/prefix" "$scratch/wineboot.log"
[ "$(id -u)" -ne 0 ] || chown -R nobody:nogroup "$scratch"

run_runner() {
    wine_user wine "$scratch/vu-dadavizav-run.exe" --jobs "$1" --replace-all \
        --data-dir "$(wine_path "$scratch/data")" </dev/null >/dev/null 2>&1
}

# The Wine process below process $1 that runs the Windows program.
windows_process() {
    local pid child
    for pid in $(pgrep -f 'vu-dadavizav-run\.exe' || true); do
        child=$pid
        # Below $1: its own pid or one of its descendants.
        while [ "$child" -gt 1 ] && [ "$child" != "$1" ]; do
            child=$(awk '{ print $4 }' "/proc/$child/stat" 2>/dev/null || echo 1)
        done
        [ "$child" = "$1" ] || continue
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in
        */wine64 | */wine64-preloader) echo "$pid"; return 0 ;;
        esac
    done
    return 1
}

# Milliseconds of one complete run, the span the kills are spread over.
rm -rf "$dst"
start=$(date +%s%N)
run_runner 0
span=$(( ($(date +%s%N) - start) / 1000000 ))
echo "A complete run takes $span ms; $trials trials"

killed=0 partial=0 stale=0 most_stale=0 left=0 missed=0 trial=0
while [ "$killed" -lt "$trials" ]; do
    trial=$(( trial + 1 ))
    jobs=$(( killed % 2 == 0 ? 0 : 4 ))
    [ $(( killed / 2 % 2 )) -eq 1 ] || rm -rf "$dst"
    delay_ms=$(( 150 + RANDOM % (span > 200 ? span - 150 : 50) ))
    run_runner "$jobs" &
    wrapper=$!
    sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    if ! pid=$(windows_process "$wrapper"); then
        wait "$wrapper" || true
        missed=$(( missed + 1 ))
        continue
    fi
    kill -9 "$pid"
    wait "$wrapper" || true
    # Wine's services close a killed program's handles, and so delete its
    # delete-on-close temporaries, a moment after its end: counted before
    # then, every temporary open at the kill would seem left behind.
    sleep "$settle"
    killed=$(( killed + 1 ))
    bad=0 temps=0
    if [ -d "$dst" ]; then
        while IFS= read -r -d '' file; do
            rel=${file#"$dst"/}
            name=${rel##*/}
            if [ -f "$src/$rel" ]; then
                cmp -s "$src/$rel" "$file" || { bad=$(( bad + 1 )); echo "  partial: $rel" >&2; }
            elif [[ $name == .~*.vutmp ]]; then
                temps=$(( temps + 1 ))
                echo "  stale: $rel" >&2
            else
                echo "  unknown file: $rel" >&2
                bad=$(( bad + 1 ))
            fi
        done < <(find "$dst" -type f -print0)
    fi
    partial=$(( partial + bad ))
    stale=$(( stale + temps ))
    [ "$temps" -le "$most_stale" ] || most_stale=$temps
    # The next run completes the copy and removes what the killed one left.
    run_runner "$jobs" || { echo "  the run after kill $killed failed" >&2; left=$(( left + 1 )); }
    if ! diff -r "$src" "$dst" >/dev/null; then
        echo "  after kill $killed the next run's target differs from the source" >&2
        left=$(( left + 1 ))
    fi
    printf '  kill %2d: --jobs %d at %5d ms: %d partial, %d stale temporaries\n' "$killed" "$jobs" "$delay_ms" "$bad" "$temps"
done
echo "$killed kills ($missed runs ended before their kill): $partial partial targets," \
    "$stale stale temporaries (at most $most_stale in one run), $left next runs that left something"
[ "$partial" -eq 0 ] && [ "$most_stale" -le 1 ] && [ "$left" -eq 0 ]
