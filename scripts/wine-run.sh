#!/bin/sh
# Runs a Windows program under Wine for ctest: wine-run.sh LOADER PROGRAM ARGS...
# The program's output goes to a file that is handed on once the program has
# ended. Wine starts a desktop process for a program's first window and gives
# it the program's error stream; were that ctest's pipe, ctest would wait for
# the desktop to end, long after the test had.
# TARVIK_TIME_LIMIT, in seconds, stops the program before ctest's own
# time-out would: ctest kills without a word, and the output held here would
# be lost with it.
loader=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ -n "${TARVIK_TIME_LIMIT:-}" ]; then
    timeout --kill-after=5 "$TARVIK_TIME_LIMIT" "$loader" "$@" </dev/null >"$log" 2>&1
else
    "$loader" "$@" </dev/null >"$log" 2>&1
fi
status=$?
cat "$log"
if [ -n "${TARVIK_TIME_LIMIT:-}" ] && { [ $status -eq 124 ] || [ $status -eq 137 ]; }; then
    echo "wine-run: $1 was stopped after $TARVIK_TIME_LIMIT s, its time limit; the output above is all it wrote"
fi
exit $status
