#!/bin/sh
# The long endurance run of the client against the stand-in: by default
# 10,000 open / subscribe / dispatch / close cycles (about half an hour), a
# tenth of them with the simulator dropping the connection and a fiftieth
# with it flooding. The suite runs 200. Prints the cycles' time and what the
# heap and the working set did.
#   scripts/endurance.sh [win32|win64] [cycles]
# It starts and stops the wineserver of a Wine prefix of its own
# (out/prefix-endurance-WIDTH, or TARVIK_WINEPREFIX), so that it disturbs no
# test run beside it.
set -eu
cd "$(dirname "$0")/.."
preset=${1:-win32}
cycles=${2:-10000}
case "$preset" in
win32) loader=/usr/lib/wine/wine ;;
win64) loader=/usr/lib/wine/wine64 ;;
*) echo "usage: $0 [win32|win64] [cycles]" >&2; exit 2 ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target stand_in_client_test
prefix=${TARVIK_WINEPREFIX:-$PWD/out/prefix-endurance-$preset}
sh scripts/wine.sh start "$prefix"
trap 'sh scripts/wine.sh stop "$prefix"' EXIT
WINEPREFIX=$prefix WINEDEBUG=-all TARVIK_ENDURANCE_CYCLES=$cycles \
    "$loader" "out/build/$preset/tests/bin/stand_in_client_test.exe" --gtest_filter='EnduranceTest.*'
