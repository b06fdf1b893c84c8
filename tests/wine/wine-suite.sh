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
prefix="$build/wineprefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$prefix")
fi

rm -rf "$prefix"
mkdir -p "$prefix"
[ ${#as_user[@]} -eq 0 ] || chown nobody:nogroup "$prefix"

stop_services() { "${as_user[@]}" wineserver -k >/dev/null 2>&1 || true; }
trap stop_services EXIT

start=$(date +%s)
# Without 32-bit Wine, wineboot ends with an error about the 32-bit programs it
# cannot start; the 64-bit prefix is complete all the same.
"${as_user[@]}" wineboot -i </dev/null >"$build/wineboot.log" 2>&1 || true
"${as_user[@]}" wineserver -w
[ -d "$prefix/drive_c/windows" ] || { cat "$build/wineboot.log"; echo "no Wine prefix made" >&2; exit 1; }
"${as_user[@]}" wineserver -p </dev/null >/dev/null 2>&1
# One program started with nothing to inherit, so that the services it brings
# up hold no output of the tests.
"${as_user[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1 || true
echo "Wine prefix ready in $(( $(date +%s) - start )) s"

cd "$build"
ctest --output-on-failure "$@"
