#!/usr/bin/env bash
# Starts an Xvfb server of its own and has the window tests save screenshots
# of the main window, of the progress window during a run and of a question,
# at scale factor 1 and 2, for a person to look at.
#   tests/ui/screenshots.sh TEST_UI OUTPUT_DIR
set -euo pipefail
test_ui=$1
out=$2
command -v Xvfb >/dev/null || { echo "Xvfb not found (apt-get install xvfb): skipped"; exit 77; }
mkdir -p "$out"
# The tests work in a temporary data directory of their own.
out=$(cd "$out" && pwd)

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
display=$(head -n1 "$displayfile")
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }

for scale in 1 2; do
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
        VU_SCREENSHOT_DIR="$out" VU_SCREENSHOT_SUFFIX="-scale$scale" \
        "$test_ui" --gtest_filter='Screenshots.*' --gtest_brief=1
done
ls "$out"
