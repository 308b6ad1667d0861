#!/bin/sh
# The whole suite on a fresh machine: set up, build both widths, test both.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
