#!/bin/bash
# Runs a Windows test program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made in the build tree at the first run. As root the
# program runs as nobody, since Wine lets root write into a read-only file;
# the Wine server is started apart from the program's output, so that it
# holds none of the caller's pipes while it lingers after the last program.
set -u
prefix=$1
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
as=()
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$prefix"
    chown nobody:nogroup "$prefix"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} HOME=$prefix
"${as[@]}" env WINEPREFIX="$prefix" HOME="$prefix" WINEDEBUG="$WINEDEBUG" "$server" </dev/null >/dev/null 2>&1
exec "${as[@]}" env WINEPREFIX="$prefix" HOME="$prefix" WINEDEBUG="$WINEDEBUG" "$wine" "$@"
