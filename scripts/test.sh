#!/bin/sh
# The whole suite on a fresh machine: set up, build and test both Windows
# widths under Wine, then the wire code and the stand-in's core natively under
# the sanitizers with bounded fuzz runs; finally the 32-bit release package.
# Says how long each step took, so that a slow one shows.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
step() {
    now=$(date +%s)
    echo "test.sh: $1 after $((now - started)) s" >&2
}
scripts/setup.sh
step "set up"
for preset in win32 win64 native; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    step "$preset built"
    ctest --preset "$preset"
    step "$preset tested"
done
cmake --build --preset win32 --target package
step "package made"
