#!/usr/bin/env bash
# The launcher of the menu entry, with a stand-in for the program that notes
# where and how it was started: which data directory it picks, that it
# creates it for the user only and leaves an existing one as it is, that it
# finds the program beside itself however it is called, and that it fails
# plainly when it cannot make the directory. The systemd unit's command,
# with a stand-in for the runner, picks the same data directory.
#   launcher.sh LAUNCHER SERVICE_TEMPLATE
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
launcher=$1
service=$2

mkdir -p "$scratch/bin" "$scratch/links" "$scratch/home"
cp "$launcher" "$scratch/bin/vu-dadavizav"
chmod +x "$scratch/bin/vu-dadavizav"
ln -s ../bin/vu-dadavizav "$scratch/links/vu-dadavizav"
cat >"$scratch/bin/VU_Dadavizav" <<'STUB'
#!/bin/sh
pwd >"$STUB_LOG"
printf '%s\n' "$@" >>"$STUB_LOG"
exit "${STUB_EXIT:-0}"
STUB
chmod +x "$scratch/bin/VU_Dadavizav"
cat >"$scratch/bin/vu-dadavizav-run" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" >"$STUB_LOG"
STUB
chmod +x "$scratch/bin/vu-dadavizav-run"
# The shell command of the unit's ExecStart, "$$" read as systemd reads it.
unit_script=$(sed -n "s|^ExecStart=/bin/sh -c '\(.*\)' @VU_UNIT_RUNNER@\$|\1|p" "$service" | sed 's/\$\$/$/g')
[ -n "$unit_script" ] || fail "the unit's ExecStart is not /bin/sh -c '...' with the runner"
home=$scratch/home
default_dir=$home/.local/share/vu-dadavizav

# check NAME XDG_DATA_HOME EXPECTED_DIR [COMMAND ARGS...]
# XDG_DATA_HOME "-" means unset. Runs from a directory of its own, so a
# launcher that stayed in it would be seen.
check() {
    local name=$1 xdg=$2 expected=$3
    shift 3
    local -a command=("${@:-$scratch/bin/vu-dadavizav}")
    local -a env_args=(HOME="$home" STUB_LOG="$scratch/log")
    if [ "$xdg" = - ]; then env_args=(-u XDG_DATA_HOME "${env_args[@]}"); else env_args+=(XDG_DATA_HOME="$xdg"); fi
    rm -f "$scratch/log"
    mkdir -p "$scratch/caller"
    if ! (cd "$scratch/caller" && env "${env_args[@]}" "${command[@]}") 2>"$scratch/err"; then
        fail "$name: the launcher failed: $(cat "$scratch/err")"
        return
    fi
    if [ ! -f "$scratch/log" ]; then
        fail "$name: the program was not started"
        return
    fi
    [ "$(head -n 1 "$scratch/log")" = "$expected" ] || fail "$name: started in '$(head -n 1 "$scratch/log")', not '$expected'"
    [ -n "$unit_script" ] || return 0
    rm -f "$scratch/unit-log"
    (cd / && env "${env_args[@]}" STUB_LOG="$scratch/unit-log" sh -c "$unit_script" "$scratch/bin/vu-dadavizav-run") ||
        fail "$name: the unit's command failed"
    [ "$(cat "$scratch/unit-log" 2>/dev/null)" = "$(printf '%s\n' --data-dir "$expected")" ] ||
        fail "$name: the unit runs the runner with: $(tr '\n' ' ' <"$scratch/unit-log" 2>/dev/null)"
}

check "XDG_DATA_HOME unset" - "$default_dir"
[ "$(stat -c %a "$default_dir")" = 700 ] || fail "a new data directory has mode $(stat -c %a "$default_dir"), not 700"
rm -rf "$home/.local"
check "XDG_DATA_HOME empty" "" "$default_dir"
check "XDG_DATA_HOME relative" "relative/data" "$default_dir"
[ ! -e "$scratch/caller/relative" ] || fail "a relative XDG_DATA_HOME was created relative to the caller"
check "XDG_DATA_HOME with a blank" "$scratch/data home" "$scratch/data home/vu-dadavizav"
check "through a symbolic link" - "$default_dir" "$scratch/links/vu-dadavizav"
check "by a relative path" - "$default_dir" ../bin/vu-dadavizav

# An existing data directory keeps its files and its mode.
chmod 750 "$default_dir"
echo jobs >"$default_dir/VU_Dadavizavsfile.dat"
check "existing data directory" - "$default_dir"
[ "$(cat "$default_dir/VU_Dadavizavsfile.dat")" = jobs ] || fail "a file of the existing data directory changed"
[ "$(stat -c %a "$default_dir")" = 750 ] || fail "the mode of an existing data directory changed"

# The data directory that an earlier installation into this prefix made
# while putting its help there, open to all: closed to others. Without that
# help it is the user's own and keeps its mode.
for help in yes no; do
    rm -rf "$scratch/share"
    mkdir -m 755 -p "$scratch/share/vu-dadavizav"
    [ "$help" = no ] || echo '<html></html>' >"$scratch/share/vu-dadavizav/VU_Dadavizav.hlp"
    check "installed help in the data directory: $help" "$scratch/share" "$scratch/share/vu-dadavizav"
    mode=$(stat -c %a "$scratch/share/vu-dadavizav")
    if [ "$help" = yes ]; then expected_mode=700; else expected_mode=755; fi
    [ "$mode" = "$expected_mode" ] || fail "the data directory with installed help '$help' has mode $mode, not $expected_mode"
    [ "$help" = no ] || [ -f "$scratch/share/vu-dadavizav/VU_Dadavizav.hlp" ] || fail "the installed help was removed"
done

# Arguments go through to the program, and its exit status comes back.
check "arguments" - "$default_dir" "$scratch/bin/vu-dadavizav" -style "a b"
[ "$(tail -n +2 "$scratch/log")" = "$(printf '%s\n' -style "a b")" ] || fail "arguments arrive as: $(tail -n +2 "$scratch/log" | tr '\n' '|')"
status=0
(cd "$scratch/caller" && HOME="$home" STUB_LOG="$scratch/log" STUB_EXIT=7 "$scratch/bin/vu-dadavizav") || status=$?
[ "$status" = 7 ] || fail "the program's exit status 7 came back as $status"

# No directory to be had: a file in its place, or no home at all. The
# launcher says so and does not start the program in the wrong place.
cant() {
    local name=$1
    shift
    rm -f "$scratch/log"
    status=0
    (cd "$scratch/caller" && env "$@" STUB_LOG="$scratch/log" "$scratch/bin/vu-dadavizav") 2>"$scratch/err" || status=$?
    [ "$status" = 1 ] || fail "$name: exit status $status, not 1"
    [ ! -f "$scratch/log" ] || fail "$name: the program was started all the same"
    grep -q '^vu-dadavizav: ' "$scratch/err" || fail "$name: no message of the launcher's own: $(cat "$scratch/err")"
}
rm -rf "$home/.local"
mkdir -p "$home/.local/share"
echo >"$default_dir"
cant "a file where the data directory belongs" -u XDG_DATA_HOME HOME="$home"
cant "HOME and XDG_DATA_HOME unset" -u XDG_DATA_HOME -u HOME

finish
