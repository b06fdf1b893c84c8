#!/usr/bin/env bash
# Starts an Xvfb server of its own, with the window manager named or with
# none, and runs the window tests that look at the screen (OnScreen.*).
#   tests/ui/onscreen.sh TEST_UI none|openbox
set -euo pipefail
test_ui=$1
wm=$2
command -v Xvfb >/dev/null || { echo "Xvfb not found (apt-get install xvfb): skipped"; exit 77; }
if [ "$wm" != none ]; then
    command -v "$wm" >/dev/null || { echo "window manager $wm not found (apt-get install $wm): skipped"; exit 77; }
    command -v xprop >/dev/null || { echo "xprop not found (apt-get install x11-utils): skipped"; exit 77; }
fi

displayfile=$(mktemp)
home=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
pids=$xvfb
trap 'kill $pids 2>/dev/null; rm -rf "$displayfile" "$home"' EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
display=$(head -n1 "$displayfile")
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"

if [ "$wm" != none ]; then
    # The server answers clients before the window manager is started.
    for _ in $(seq 100); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    # A window manager that could not start (while several servers come and
    # go, a connection is now and then refused) is started once more; no
    # test has run yet.
    for attempt in 1 2 3; do
        # A home of its own, so that no configuration of the user's is read.
        HOME="$home" XDG_CONFIG_HOME="$home/.config" "$wm" >"$home/wm.log" 2>&1 &
        wm_pid=$!
        pids="$wm_pid $pids"
        # The window manager is there once it has marked the root window.
        for _ in $(seq 100); do
            wm_ready && break
            kill -0 "$wm_pid" 2>/dev/null || break
            sleep 0.1
        done
        wm_ready && break
        kill "$wm_pid" 2>/dev/null || true
        echo "$wm did not start (attempt $attempt):"; cat "$home/wm.log"
    done
    wm_ready || { echo "$wm did not start"; exit 1; }
fi

QT_QPA_PLATFORM=xcb VU_ONSCREEN="$wm" "$test_ui" --gtest_filter='OnScreen.*' --gtest_brief=1
