#!/bin/sh
# The whole suite on a fresh machine: set up, build and test both Windows
# widths under Wine, then the wire code natively under the sanitizers with a
# bounded fuzz run; finally the 32-bit release package.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in win32 win64 native; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
cmake --build --preset win32 --target package
