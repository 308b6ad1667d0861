#!/bin/sh
# Runs a Windows program under Wine for ctest: wine-run.sh LOADER PROGRAM ARGS...
# The program's output goes to a file that is handed on once the program has
# ended. Wine starts a desktop process for a program's first window and gives
# it the program's error stream; were that ctest's pipe, ctest would wait for
# the desktop to end, long after the test had.
loader=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$loader" "$@" </dev/null >"$log" 2>&1
status=$?
cat "$log"
exit $status
