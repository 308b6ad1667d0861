#!/bin/sh
# Starts or stops the warm wineserver of a project-local Wine prefix.
#   wine.sh start PREFIX   create the prefix when needed, start its server
#   wine.sh stop PREFIX    stop every Wine process of the prefix
#   wine.sh prepare        make the template every prefix is copied from
# Every Wine process here gets its standard streams redirected: the services
# Wine starts would otherwise hold the caller's pipes open, and ctest waits.
#
# Making a prefix costs Wine half a minute of processor time, so it is done
# once, into out/wine-template, and every prefix is a copy of that: the
# widths' own and those of the tests that need one to themselves.
set -eu
command=$1
prefix=${2:-}
template=$(cd "$(dirname "$0")/.." && pwd)/out/wine-template
export WINEDEBUG=-all
wine64=/usr/lib/wine/wine64

quiet() {
    "$@" </dev/null >/dev/null 2>&1
}

# A new prefix at $1, with no server left running.
make_prefix() {
    mkdir -p "$1"
    WINEPREFIX=$1 quiet $wine64 wineboot --init
    # Windows without a display: set before the server that reads it starts.
    WINEPREFIX=$1 quiet $wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    WINEPREFIX=$1 quiet wineserver -k || true
    WINEPREFIX=$1 quiet wineserver -w || true
    # The documents folders may be links into the Linux home folder; tests
    # write configuration files there, so make them the prefix's own.
    for link in "$1"/drive_c/users/*/* "$1"/drive_c/users/Public/*; do
        if [ -L "$link" ]; then
            rm "$link"
            mkdir -p "$link"
        fi
    done
}

# The template once, whoever asks first; the others wait for it.
make_template() {
    mkdir -p "$(dirname "$template")"
    (
        flock 9
        if [ ! -f "$template/system.reg" ]; then
            rm -rf "$template.new"
            make_prefix "$template.new"
            mv "$template.new" "$template"
        fi
    ) 9>"$template.lock"
}

# A copy of the template at $1. The system folders, over 1 GB of DLLs that
# nothing writes, are hard links; the registry files and the users' folders,
# which the tests change, are copies of their own.
copy_template() {
    rm -rf "$1.new"
    mkdir -p "$1.new"
    (cd "$template" && tar -cf - --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 .) |
        (cd "$1.new" && tar -xpf -)
    cp -al "$template/drive_c/windows/system32" "$template/drive_c/windows/syswow64" "$1.new/drive_c/windows/"
    rm -rf "$1"
    mv "$1.new" "$1"
}

case "$command" in
prepare)
    make_template
    ;;
start)
    if [ ! -f "$prefix/system.reg" ]; then
        make_template
        copy_template "$prefix"
    fi
    export WINEPREFIX="$prefix"
    quiet wineserver -p &
    quiet $wine64 wineboot
    ;;
stop)
    # Waits for the whole prefix to be gone, so that a start right after
    # gets a server of its own.
    export WINEPREFIX="$prefix"
    quiet wineserver -k || true
    quiet wineserver -w || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX | prepare" >&2
    exit 2
    ;;
esac
