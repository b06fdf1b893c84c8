# Sourced by the scripts that run Windows programs under Wine:
#   wine_prefix_up PREFIX LOG  makes the Wine prefix PREFIX anew and starts
#                              its services (wineboot's output in LOG)
#   wine_user CMD...           runs CMD in the prefix as the programs run:
#                              as nobody when run as root, since Wine run by
#                              root lets a program write into a read-only file
#   wine_prefix_down           stops the services, and takes back what
#                              wine_prefix_up opened to nobody
# The services are started before the programs and stopped after them:
# services started by the first program would hold that program's output
# pipe open, and whoever reads it would wait for them; and a program's start
# then costs a fraction of a second, not the start of the services.

wine_prefix_up() {
    local prefix=$1 log=$2
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wine_as=()
    if [ "$(id -u)" -eq 0 ]; then
        wine_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$prefix")
    fi
    rm -rf "$prefix"
    mkdir -p "$prefix"
    if [ ${#wine_as[@]} -gt 0 ]; then
        chown nobody:nogroup "$prefix"
        # A checkout in a directory of root's alone (mktemp -d makes one 0700)
        # would keep nobody from the programs and the prefix: such a directory
        # above the prefix may be passed through by others (not listed) for as
        # long as the programs run.
        local dir
        dir=$(dirname "$(cd "$prefix" && pwd -P)")
        while [ "$dir" != / ]; do
            if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$dir"; then
                chmod o+x "$dir"
                wine_opened+=("$dir")
            fi
            dir=$(dirname "$dir")
        done
    fi
    # Without 32-bit Wine, wineboot ends with an error about the 32-bit
    # programs it cannot start; the 64-bit prefix is complete all the same.
    wine_user wineboot -i </dev/null >"$log" 2>&1 || true
    wine_user wineserver -w
    [ -d "$prefix/drive_c/windows" ] || { cat "$log"; echo "no Wine prefix made" >&2; return 1; }
    wine_user wineserver -p </dev/null >/dev/null 2>&1
    # One program started with nothing to inherit, so that the services it
    # brings up hold no output of the programs after it.
    wine_user wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_user() { "${wine_as[@]}" "$@"; }

wine_opened=()

wine_prefix_down() {
    wine_user wineserver -k >/dev/null 2>&1 || true
    local dir
    for dir in "${wine_opened[@]}"; do chmod o-x "$dir" || true; done
    wine_opened=()
}
