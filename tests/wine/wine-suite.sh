#!/usr/bin/env bash
# The Windows tests of a cross build tree under Wine:
#   tests/wine/wine-suite.sh BUILD_DIR [ctest arguments]
# Makes a fresh Wine prefix inside the build tree (owned by nobody when run as
# root, since the tests then run as nobody), starts the Wine services before
# ctest and stops them after: services started by the first test would keep
# ctest's output pipe open, and every test would wait for them.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
# shellcheck source=tests/wine/wine-prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"

trap wine_prefix_down EXIT
start=$(date +%s)
wine_prefix_up "$build/wineprefix" "$build/wineboot.log"
echo "Wine prefix ready in $(( $(date +%s) - start )) s"

cd "$build"
ctest --output-on-failure "$@"
