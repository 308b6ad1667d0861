#!/bin/sh
# Clang's thread safety analysis over the client library and what it shares
# with the programs, and over the tests that reach the library's insides,
# for both Windows widths: every guarded field touched without its lock,
# every function called without the lock it needs, and every lock taken out
# of its declared order fails the step. The programs themselves are built by
# g++, so this compiles for the analysis only, against the MinGW C++ headers
# they are built with (scripts/thread-safety-file.sh, one file). It builds
# the thread_safety target of the win32 and win64 trees, which must be
# configured: like a build, it analyses again only the files that changed,
# or whose headers did, since they last passed, one file per core.
set -eu
cd "$(dirname "$0")/.."
failed=""
for preset in win32 win64; do
    cmake --build --preset "$preset" --target thread_safety --parallel "$(nproc)" -- -k 0 || failed="$failed $preset"
done
[ -z "$failed" ] || { echo "thread-safety: failed in:$failed (the files after FAILED above)" >&2; exit 1; }
echo "thread-safety: client/, common/ and the tests that reach inside clean for both widths"
