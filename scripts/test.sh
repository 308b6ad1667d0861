#!/bin/sh
# The whole suite on a fresh machine: set up, build both Windows widths and
# the native tree, check the layout of every C++ file, run clang's thread
# safety analysis of the library's locks and clang-tidy's checks, run every
# test, then make the 32-bit release package.
#
# Most of the Windows tests' time is the programs' own waits, so each tree is
# tested as soon as it is built, in the background, while the next tree
# builds; its static checks run beside its tests at a lower priority, using
# what the tests leave of the processors. Each width has Wine prefixes of its
# own. Every background step writes a log; a failing step does not stop the
# others, and the command names every step that failed. The test.sh lines
# say when each step ended, so that a slow one shows.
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
jobs=""

# Runs "$@" in the background as step $1: its output goes to $logs/$1.log
# and its status to $logs/$1.status, written whatever the command returns.
background() {
    name=$1
    shift
    (set +e; "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.status") &
    jobs="$jobs $name:$!"
}

# Every Wine prefix is a copy of one made now, while the first width builds.
background wine sh scripts/wine.sh prepare
scripts/check-format.sh || failed="$failed format"
for preset in win32 win64 native; do
    background "configure-$preset" cmake --preset "$preset"
done
wait
step "configured"

# Builds a tree, then starts its tests and (niced) its static checks.
build_and_test() {
    if cmake --build --preset "$1"; then
        step "$1 built"
        background "$1" ctest --preset "$1"
        background "$1-static-checks" nice cmake --build --preset "$1" --target static_checks -- -k 0
    else
        failed="$failed $1-build"
    fi
}
build_and_test win32
build_and_test win64
build_and_test native

# The tests' output is always shown, the other steps' only when they fail.
for job in $jobs; do
    name=${job%%:*}
    wait "${job#*:}"
    status=$(cat "$logs/$name.status")
    case "$status:$name" in
    0:win32 | 0:win64 | 0:native | [!0]*) cat "$logs/$name.log" ;;
    esac
    [ "$status" = 0 ] || failed="$failed $name"
    step "$name done (its log: $logs/$name.log)"
done
[ -z "$failed" ] || { echo "test.sh: failed:$failed" >&2; exit 1; }
cmake --build --preset win32 --target package
step "package made"
