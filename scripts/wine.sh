#!/bin/sh
# Starts or stops the warm wineserver of a project-local Wine prefix.
#   wine.sh start PREFIX   create the prefix when needed, start its server
#   wine.sh stop PREFIX    stop every Wine process of the prefix
# Every Wine process here gets its standard streams redirected: the services
# Wine starts would otherwise hold the caller's pipes open, and ctest waits.
set -eu
command=$1
export WINEPREFIX="$2"
export WINEDEBUG=-all
wine64=/usr/lib/wine/wine64

quiet() {
    "$@" </dev/null >/dev/null 2>&1
}

case "$command" in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        quiet $wine64 wineboot --init
        # Windows without a display: set before the server that reads it starts.
        quiet $wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
        quiet wineserver -k || true
        quiet wineserver -w || true
        # The documents folders may be links into the Linux home folder; tests
        # write configuration files there, so make them the prefix's own.
        for link in "$WINEPREFIX"/drive_c/users/*/* "$WINEPREFIX"/drive_c/users/Public/*; do
            if [ -L "$link" ]; then
                rm "$link"
                mkdir -p "$link"
            fi
        done
    fi
    quiet wineserver -p &
    quiet $wine64 wineboot
    ;;
stop)
    # Waits for the whole prefix to be gone, so that a start right after
    # gets a server of its own.
    quiet wineserver -k || true
    quiet wineserver -w || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
