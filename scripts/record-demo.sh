#!/bin/sh
# Records what a simulator says to tarvik-native SimRunning, then replays the
# recording with the simulator gone, under Wine on Linux. A second stand-in
# plays the simulator here; on Windows, --forward-to pipe reaches the real one.
#   scripts/record-demo.sh [ANSWER]     the simulator's answer: event:1 (default), event:0 or quit
# TARVIK_BUILD and TARVIK_WINEPREFIX choose another build folder and prefix.
set -eu
cd "$(dirname "$0")/.."
answer=${1:-event:1}
build=${TARVIK_BUILD:-out/build/win32}
prefix=${TARVIK_WINEPREFIX:-$PWD/out/prefix-record-demo}

if [ "$build" = out/build/win32 ]; then
    scripts/setup.sh
    cmake --preset win32 >/dev/null
fi
cmake --build "$build" --target tarvik-native sim-stub >/dev/null
bin="$(cd "$build/bin" && pwd)"

demo="$PWD/out/record-demo"
rm -rf "$demo"
mkdir -p "$demo"
# Tarvik finds the stand-in's pipe through the configuration beside it.
printf '[SimConnect]\r\nPort=tarvik-rec\r\n' >"$demo/SimConnect.cfg"
sh scripts/wine.sh start "$prefix"
trap 'sh scripts/wine.sh stop "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine

# A stand-in in the background, once it has said where it listens.
stand_in() {
    out=$1
    shift
    $wine "$bin/sim-stub.exe" --max-clients 1 --time-limit 60000 "$@" </dev/null >"$out" 2>&1 &
    for _ in $(seq 100); do
        [ -s "$out" ] && return
        sleep 0.2
    done
    echo "sim-stub did not start: $*" >&2
    exit 1
}

sim_running() {
    echo '$ tarvik-native SimRunning'
    set +e
    (cd "$demo" && $wine "$bin/tarvik-native.exe" SimRunning >/dev/null)
    echo "exit status: $?"
    set -e
}

# The log, with each hex cut after its first 12 bytes.
show() {
    sed -E 's/("hex":"[0-9A-F]{24})[0-9A-F]+"/\1..."/' "$1"
    echo
}

echo "1. Capture. The simulator, played by a stand-in answering $answer:"
stand_in "$demo/simulator.out" --pipe-name tarvik-demo-sim --answer "$answer" --log "Z:$demo/simulator.log"
echo '$ sim-stub --pipe-name tarvik-rec --forward-to pipe:tarvik-demo-sim --log simrunning.log'
stand_in "$demo/recorder.out" --pipe-name tarvik-rec --forward-to pipe:tarvik-demo-sim --log "Z:$demo/simrunning.log"
sim_running
wait
show "$demo/simrunning.log"

echo "2. Replay, with the simulator gone:"
echo '$ sim-stub --pipe-name tarvik-rec --replay simrunning.log --log replay.log'
stand_in "$demo/replay.out" --pipe-name tarvik-rec --replay "Z:$demo/simrunning.log" --log "Z:$demo/replay.log"
sim_running
wait
show "$demo/replay.log"
