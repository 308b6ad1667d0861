#!/bin/sh
# The whole suite on a fresh machine: set up, build both Windows widths and
# the native tree, check the layout of every C++ file, run clang's thread
# safety analysis of the library's locks and clang-tidy's checks, run every
# test, then make the 32-bit release package.
#
# Most of the Windows tests' time is the programs' own waits, so the three
# trees' tests run side by side, each width in Wine prefixes of its own, and
# the static checks fill the processors they leave. Every background step
# writes a log; a failing step does not stop the others, and the command
# names every step that failed. The test.sh lines say when each step ended,
# so that a slow one shows.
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

# Waits for every background step so far, in the order they started. The
# tests' output is always shown, the other steps' only when they fail.
finish() {
    for job in $jobs; do
        name=${job%%:*}
        wait "${job#*:}" || true
        status=$(cat "$logs/$name.status")
        case "$status:$name" in
        0:win32 | 0:win64 | 0:native | [!0]*) cat "$logs/$name.log" ;;
        esac
        [ "$status" = 0 ] || failed="$failed $name"
        step "$name done (its log: $logs/$name.log)"
    done
    jobs=""
}

scripts/check-format.sh || failed="$failed format"
for preset in win32 win64 native; do
    background "configure-$preset" cmake --preset "$preset"
done
finish
step "configured"
# Every Wine prefix is a copy of one made now, while the first tree builds.
background wine sh scripts/wine.sh prepare

# The builds use every processor; then each tree's tests run in the
# background, all three side by side, with the static checks beside them at
# a lower priority, using what the tests leave of the processors.
built=""
for preset in win32 win64 native; do
    if cmake --build --preset "$preset"; then
        built="$built $preset"
        step "$preset built"
    else
        failed="$failed $preset-build"
    fi
done
for preset in $built; do
    background "$preset" ctest --preset "$preset"
done
# One tree after another, one file for each processor; a file that fails
# does not stop the others.
static_checks() {
    status=0
    for preset in $built; do
        nice cmake --build --preset "$preset" --target static_checks --parallel "$(nproc)" -- -k 0 || status=1
    done
    return $status
}
background static-checks static_checks
finish
[ -z "$failed" ] || { echo "test.sh: failed:$failed" >&2; exit 1; }
cmake --build --preset win32 --target package
step "package made"
