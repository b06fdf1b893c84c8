#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: every
# file in its place and nothing else, the programs executable, the menu entry
# and the AppStream entry valid and pointing at what was installed, the
# systemd units valid, the files that name the prefix naming this one, the
# version of CMake in every place that names one, and the man pages rendering
# without a warning. An installation into the user's own ~/.local puts the
# units where the user's systemd finds them.
#   install_tree.sh BUILD_DIR VERSION
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1
version=$2
prefix=$scratch/prefix
install_into "$build" "$prefix"

expected=("${installed_files[@]}")
for page in "${man_pages[@]}"; do expected+=("share/man/man1/$page"); done
if ! diff <(printf '%s\n' "${expected[@]}" | sort) \
          <(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort) >"$scratch/diff"; then
    fail "installed files differ (< missing, > unexpected):"
    cat "$scratch/diff" >&2
fi
for program in VU_Dadavizav vu-dadavizav vu-dadavizav-run; do
    if [ ! -f "$prefix/bin/$program" ] || [ ! -x "$prefix/bin/$program" ]; then
        fail "bin/$program is not an executable file"
    fi
done

desktop=$prefix/share/applications/vu-dadavizav.desktop
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
    grep -qx 'Name=VU-Dadavizav' "$desktop" || fail "the menu entry is not named VU-Dadavizav"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ "$exec_name" = vu-dadavizav ] || fail "the menu entry starts '$exec_name', not the launcher"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the menu entry's icon '$icon' is not installed"
fi

metainfo=$prefix/share/metainfo/org.example.vu_dadavizav.metainfo.xml
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" >"$scratch/appstream" 2>&1 ||
        { fail "appstreamcli validate rejects the AppStream entry:"; cat "$scratch/appstream" >&2; }
    grep -qF '<launchable type="desktop-id">vu-dadavizav.desktop</launchable>' "$metainfo" ||
        fail "the AppStream entry does not launch the menu entry"
    grep -qF "<release version=\"$version\"" "$metainfo" || fail "the AppStream entry's release is not $version"
fi

unit_dir=$prefix/lib/systemd/user
service=$unit_dir/vu-dadavizav-run.service
if [ -f "$service" ]; then
    runner=$(sed -n "s/^ExecStart=.*' //p" "$service")
    [ "$runner" = "$prefix/bin/vu-dadavizav-run" ] || fail "the unit runs '$runner', not the installed runner"
    grep -qx 'OnFailure=vu-dadavizav-run-failed@%n.service' "$service" || fail "a failed run starts no notice"
    for unit in "${units[@]}"; do
        grep -qx 'Documentation=man:vu-dadavizav-run(1)' "$unit_dir/$unit" || fail "$unit names no documentation"
    done
    # As the user's service manager reads them; the template as the instance
    # that a failure of the run starts.
    mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
    (cd "$unit_dir" && XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze --user verify --man=no \
        vu-dadavizav-run.service vu-dadavizav-run.timer vu-dadavizav-run-failed@vu-dadavizav-run.service.service) \
        >"$scratch/verify" 2>&1 || fail "systemd-analyze verify fails"
    [ ! -s "$scratch/verify" ] || { fail "systemd-analyze verify finds fault with the units:"; cat "$scratch/verify" >&2; }
    # The notice shows only in a desktop session, and only when notify-send is there.
    mapfile -t conditions < <(grep '^Condition' "$unit_dir/vu-dadavizav-run-failed@.service")
    condition() { env -u DISPLAY -u WAYLAND_DISPLAY "$@" XDG_RUNTIME_DIR="$scratch/runtime" \
                      systemd-analyze --user condition "${conditions[@]}" >/dev/null 2>&1; }
    [ "${#conditions[@]}" -gt 0 ] || fail "the notice has no conditions"
    if condition; then fail "the notice is shown without a desktop session"; fi
    for display in DISPLAY=:7 WAYLAND_DISPLAY=wayland-0; do
        if [ -x /usr/bin/notify-send ]; then
            condition "$display" || fail "the notice is not shown with $display"
        elif condition "$display"; then
            fail "the notice is shown without notify-send"
        fi
    done
fi

# The ~/.local of a user, whose systemd reads share/systemd/user there.
home=$scratch/home
install_into "$build" "$home/.local" -u XDG_DATA_HOME HOME="$home"
for unit in "${units[@]}"; do
    [ -f "$home/.local/share/systemd/user/$unit" ] || fail "an installation into ~/.local has no share/systemd/user/$unit"
done
[ ! -e "$home/.local/lib/systemd" ] || fail "an installation into ~/.local put units into lib/systemd"
[ ! -e "$home/.local/share/vu-dadavizav" ] || fail "an installation into ~/.local made the launcher's data directory"
"$prefix/bin/vu-dadavizav-run" --help >"$scratch/help" || fail "installed vu-dadavizav-run --help fails"
grep -q '^Aufruf: vu-dadavizav-run' "$scratch/help" || fail "installed vu-dadavizav-run --help prints no usage"

# As a user with only PATH set, as after an install with --prefix ~/.local:
# man finds the pages from the programs' directory.
found=$(cd / && PATH="$prefix/bin:/usr/bin:/bin" MANPATH='' man -w vu-dadavizav-run 2>/dev/null) || true
[ "$found" = "$prefix/share/man/man1/vu-dadavizav-run.1" ] || fail "man -w vu-dadavizav-run finds '$found'"

for page in "${man_pages[@]}"; do
    file=$prefix/share/man/man1/$page
    [ -e "$file" ] || continue
    groff -k -ww -man -Tutf8 -z "$file" 2>"$scratch/groff" || fail "groff fails on $page"
    [ ! -s "$scratch/groff" ] || { fail "groff -ww warns on $page:"; cat "$scratch/groff" >&2; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$file" >"$scratch/page" 2>"$scratch/man" || fail "man -l fails on $page"
    [ ! -s "$scratch/man" ] || { fail "man -l warns on $page:"; cat "$scratch/man" >&2; }
    [ -s "$scratch/page" ] || fail "man -l renders $page empty"
done

# The version set in CMake heads both pages.
for page in vu-dadavizav-run.1 vu-dadavizav.1; do
    grep -q "^\.TH .* \"VU-Dadavizav $version\"" "$prefix/share/man/man1/$page" || fail "$page does not carry version $version"
done

# A prefix with a blank and a per cent sign: the unit's command still names
# the installed runner as one word, as systemd reads it (tried as the command
# of a unit of its own, whose executable systemd-analyze looks for).
odd="$scratch/Meine Programme 100%"
install_into "$build" "$odd"
odd_service=$odd/lib/systemd/user/vu-dadavizav-run.service
if [ -f "$odd_service" ]; then
    word=$(sed -n "s/^ExecStart=.*' //p" "$odd_service")
    mkdir -p "$scratch/probe"
    printf '[Service]\nType=oneshot\nExecStart=%s --help\n' "$word" >"$scratch/probe/vu-probe.service"
    (cd "$scratch/probe" && XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze --user verify --man=no vu-probe.service) \
        >"$scratch/verify-odd" 2>&1 || { fail "the unit of a prefix with blanks names no runner: $word"; cat "$scratch/verify-odd" >&2; }
    (cd "$odd/lib/systemd/user" && XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze --user verify --man=no \
        vu-dadavizav-run.service) >"$scratch/verify-odd" 2>&1 || fail "systemd-analyze verify fails for a prefix with blanks"
fi

# The units in the README are the units as installed, line for line (the
# README names the package's prefix /usr).
readme=$prefix/share/doc/vu-dadavizav/README.md
for unit in "$service" "$unit_dir/vu-dadavizav-run.timer"; do
    [ -f "$unit" ] || continue
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        grep -qxF -- "    ${line//"$prefix"//usr}" "$readme" || fail "the README lacks the line of $(basename "$unit"): ${line//"$prefix"//usr}"
    done <"$unit"
done

finish
