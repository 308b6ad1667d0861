#!/bin/sh
# The whole suite on a fresh machine: set up and build both Windows widths
# and the native tree, then test them. Most of the Windows tests' time is the
# programs' own waits, and each width has a Wine prefix of its own, so the two
# widths are tested side by side, each into a log of its own that is shown
# once that width is done; the wire code and the stand-in's core are tested
# natively under the sanitizers meanwhile. Before the tests, the layout of
# every C++ file, clang's thread safety analysis of the library's locks and
# clang-tidy's checks, for both widths. Finally the 32-bit release package.
# Says how long each step took, so that a slow one shows.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
step() {
    echo "test.sh: $1 after $(($(date +%s) - started)) s" >&2
}
scripts/setup.sh
step "set up"
scripts/check-format.sh
for preset in win32 win64 native; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    step "$preset built"
done

scripts/thread-safety.sh
step "thread safety checked"
scripts/tidy.sh
step "clang-tidy checked"

logs=out/test-logs
mkdir -p "$logs"
# Runs one width's suite in the background, its log and status in $logs;
# the status is written whatever ctest returns.
test_width() {
    (set +e; ctest --preset "$1" >"$logs/$1.log" 2>&1; echo $? >"$logs/$1.status") &
}
test_width win32
win32=$!
test_width win64
win64=$!
failed=""
ctest --preset native || failed="$failed native"
step "native tested"
for preset in win32 win64; do
    eval wait "\$$preset"
    cat "$logs/$preset.log"
    [ "$(cat "$logs/$preset.status")" = 0 ] || failed="$failed $preset"
    step "$preset tested (its log: $logs/$preset.log)"
done
[ -z "$failed" ] || { echo "test.sh: tests failed in:$failed" >&2; exit 1; }
cmake --build --preset win32 --target package
step "package made"
