#!/bin/sh
# Every C++ file of the project's laid out as .clang-format says; names the
# ones that are not. clang-format -i on them puts them right.
set -eu
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror
echo "format: every C++ file as .clang-format lays it out"
