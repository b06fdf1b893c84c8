# shellcheck shell=bash disable=SC2034
# Shared by the installation tests: a scratch directory removed at the end,
# failures collected so that one run names all of them.
set -euo pipefail

scratch=$(mktemp -d)
cleanup_steps=()
cleanup() {
    local step
    for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# The files an installation holds, relative to its prefix.
installed_files=(
    bin/VU_Dadavizav
    bin/vu-dadavizav
    bin/vu-dadavizav-run
    share/applications/vu-dadavizav.desktop
    share/icons/hicolor/scalable/apps/vu-dadavizav.svg
    share/help/de/vu-dadavizav/VU_Dadavizav.hlp
    share/metainfo/org.example.vu_dadavizav.metainfo.xml
    share/doc/vu-dadavizav/README.md
    share/doc/vu-dadavizav/copyright
    lib/systemd/user/vu-dadavizav-run.service
    lib/systemd/user/vu-dadavizav-run.timer
    lib/systemd/user/vu-dadavizav-run-failed@.service
)
units=(vu-dadavizav-run.service vu-dadavizav-run.timer vu-dadavizav-run-failed@.service)
man_pages=(vu-dadavizav-run.1 vu-dadavizav.1 VU_Dadavizav.1)

# cmake --install into PREFIX, its output kept apart for a failure; more
# arguments are set in its environment.
install_into() {
    local build=$1 prefix=$2
    shift 2
    if ! env "$@" cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
        cat "$scratch/install.log" >&2
        echo "FAIL: cmake --install" >&2
        exit 1
    fi
}
