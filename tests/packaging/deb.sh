#!/usr/bin/env bash
# Builds the Debian package with CPack and reads it back: the control fields
# (name, version, dependencies that dpkg-shlibdeps found and the fonts) and
# the content (every file under /usr, owned by root, man pages and changelog
# compressed, programs stripped, no trace of CPack's staging directory in any
# file, a machine-readable copyright). A second build of the same tree gives
# the same bytes.
#   deb.sh BUILD_DIR VERSION
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"
build=$1
version=$2

# build_deb OUT: the package, made by cpack in OUT, its path on standard output.
build_deb() {
    local out=$1 deb
    if ! env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log" >&2
        echo "FAIL: cpack -G DEB" >&2
        exit 1
    fi
    deb=$out/vu-dadavizav_${version}_$(dpkg --print-architecture).deb
    if [ ! -f "$deb" ]; then
        echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$out")" >&2
        exit 1
    fi
    echo "$deb"
}
deb=$(build_deb "$scratch/out")

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vu-dadavizav ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for package in libc6 libstdc++6 libqt6core6 libqt6widgets6 fonts-liberation; do
    grep -qxF "$package" <<<"$depended" || fail "Depends lacks $package: $depends"
done
[ "$(field Recommends)" = libnotify-bin ] || fail "Recommends: $(field Recommends), not libnotify-bin"

dpkg-deb -c "$deb" >"$scratch/content"
expected=()
for file in "${installed_files[@]}" share/doc/vu-dadavizav/changelog.gz; do expected+=("./usr/$file"); done
for page in "${man_pages[@]}"; do expected+=("./usr/share/man/man1/$page.gz"); done
if ! diff <(printf '%s\n' "${expected[@]}" | sort) \
          <(awk '$1 !~ /^d/ { print $6 }' "$scratch/content" | sort) >"$scratch/diff"; then
    fail "package content differs (< missing, > unexpected):"
    cat "$scratch/diff" >&2
fi
awk '$2 != "root/root"' "$scratch/content" >"$scratch/owners"
[ ! -s "$scratch/owners" ] || { fail "entries not owned by root:"; cat "$scratch/owners" >&2; }
awk '$1 !~ /^d/ && $6 !~ /^\.\/usr\// { print $6 }' "$scratch/content" >"$scratch/outside"
[ ! -s "$scratch/outside" ] || { fail "files outside /usr:"; cat "$scratch/outside" >&2; }

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in VU_Dadavizav vu-dadavizav-run; do
    file "$root/usr/bin/$program" | grep -q ', stripped' || fail "usr/bin/$program is not stripped"
done
[ -x "$root/usr/bin/vu-dadavizav" ] || fail "the launcher is not executable"
for gz in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/vu-dadavizav/changelog.gz; do
    gzip -t "$gz" 2>/dev/null || fail "$(basename "$gz") is no gzip file"
done
grep -q "^ExecStart=.*' /usr/bin/vu-dadavizav-run\$" "$root/usr/lib/systemd/user/vu-dadavizav-run.service" ||
    fail "the unit does not run /usr/bin/vu-dadavizav-run"
copyright=$root/usr/share/doc/vu-dadavizav/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright is not machine-readable"
grep -qx 'License: GPL-3.0-or-later' "$copyright" || fail "the copyright names no GPL-3.0-or-later"
zcat "$root/usr/share/doc/vu-dadavizav/changelog.gz" | head -n 1 | grep -qF "vu-dadavizav ($version)" ||
    fail "the changelog's entry is not version $version"
zcat "$root"/usr/share/man/man1/vu-dadavizav-run.1.gz | grep -q '/usr/bin/vu\\-dadavizav\\-run' ||
    fail "the runner's man page does not name /usr/bin/vu-dadavizav-run"
for file in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/vu-dadavizav/*; do
    if zcat -f "$file" | grep -q -e '_CPack_Packages' -e "$build"; then fail "$(basename "$file") names the build tree"; fi
done

# Again, later, from the same tree: the same bytes.
sleep 1
again=$(build_deb "$scratch/again")
cmp -s "$deb" "$again" || fail "two builds of the same tree give different packages"

finish
