#!/bin/sh
# The whole suite on a fresh machine: set up, build both Windows widths and
# the native tree, check the layout of every C++ file, clang's thread safety
# analysis of the library's locks and clang-tidy's checks, run every test,
# then make the 32-bit release package.
#
# Most of the Windows tests' time is the programs' own waits, so each width
# is tested as soon as it is built, in the background, while everything
# that only needs processors (the other builds, the static checks, the
# native tests) runs beside it at a lower priority: the tests that bound a
# time from above keep the processors they need. Each width has Wine
# prefixes of its own. Every step writes a log; a failing step does not stop
# the others, and the command names every step that failed. The test.sh
# lines say when each step ended, so that a slow one shows.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
step() {
    echo "test.sh: $1 after $(($(date +%s) - started)) s" >&2
}
scripts/setup.sh
step "set up"
logs=out/test-logs
rm -rf "$logs"
mkdir -p "$logs"
failed=""

# Runs "$@" in the background, its output in $logs/$name.log and its status
# in $logs/$name.status, written whatever the command returns.
background() {
    name=$1
    shift
    (set +e; "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.status") &
}
# Waits for a background step, shows its log and notes a failure.
collect() {
    wait "$2"
    cat "$logs/$1.log"
    [ "$(cat "$logs/$1.status")" = 0 ] || failed="$failed $1"
    step "$1 done (its log: $logs/$1.log)"
}

# Every Wine prefix is a copy of one made now, while the first width builds.
background wine sh scripts/wine.sh prepare
wine=$!
scripts/check-format.sh || failed="$failed format"
for preset in win32 win64 native; do
    cmake --preset "$preset" >/dev/null
done
step "configured"

# Builds a Windows width ("$1", niced when "$2" says so) and starts its tests.
test_width() {
    if $2 cmake --build --preset "$1"; then
        step "$1 built"
        background "$1" ctest --preset "$1"
        eval "$1=\$!"
    else
        failed="$failed $1-build"
    fi
}
win32=""
win64=""
test_width win32 ""
collect wine $wine
test_width win64 nice

nice cmake --build --preset native || failed="$failed native-build"
step "native built"
ctest --preset native || failed="$failed native"
step "native tested"
nice scripts/thread-safety.sh || failed="$failed thread-safety"
step "thread safety checked"
nice scripts/tidy.sh || failed="$failed clang-tidy"
step "clang-tidy checked"

[ -z "$win32" ] || collect win32 $win32
[ -z "$win64" ] || collect win64 $win64
[ -z "$failed" ] || { echo "test.sh: failed:$failed" >&2; exit 1; }
cmake --build --preset win32 --target package
step "package made"
