#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: every
# file in its place and nothing else, the programs executable, the menu entry
# valid and pointing at what was installed, the files that name the prefix
# naming this one, and the man pages rendering without a warning.
#   install_tree.sh BUILD_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1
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

service=$prefix/share/doc/vu-dadavizav/vu-dadavizav-run.service
if [ -f "$service" ]; then
    exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$service")
    [ "$exec_start" = "$prefix/bin/vu-dadavizav-run" ] || fail "the unit runs '$exec_start', not the installed runner"
fi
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

# The systemd example in the runner's page and in the README is the unit as
# installed, line for line (the README names the package's prefix /usr).
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/vu-dadavizav-run.1" 2>/dev/null |
    sed 's/^ *//' >"$scratch/rendered"
readme=$prefix/share/doc/vu-dadavizav/README.md
for unit in "$service" "$prefix/share/doc/vu-dadavizav/vu-dadavizav-run.timer"; do
    [ -f "$unit" ] || continue
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        grep -qxF -- "$line" "$scratch/rendered" || fail "the runner's man page lacks the line of $(basename "$unit"): $line"
        grep -qxF -- "    ${line//"$prefix"//usr}" "$readme" || fail "the README lacks the line of $(basename "$unit"): ${line//"$prefix"//usr}"
    done <"$unit"
done

finish
