#!/bin/sh
# clang-tidy over the project's own code with the checks in .clang-tidy, as
# each build compiles it: natively (the wire code and the stand-in's core)
# and for both Windows widths (the library, the launcher, the stand-in and
# what they share). Any finding fails. It builds the tidy target of the
# three trees, which must be configured: like a build, it checks again only
# the files that changed, or whose headers or flags did, since they last
# passed, one file per core (scripts/tidy-file.sh, one file).
set -eu
cd "$(dirname "$0")/.."
failed=""
for preset in native win32 win64; do
    cmake --build --preset "$preset" --target tidy --parallel "$(nproc)" -- -k 0 || failed="$failed $preset"
done
[ -z "$failed" ] || { echo "tidy: failed in:$failed (the files after FAILED above)" >&2; exit 1; }
echo "tidy: no findings"
