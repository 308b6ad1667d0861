#!/bin/sh
# clang-tidy over one file with the checks in .clang-tidy, as the tidy target
# of a build runs it: with the file's own flags from BUILD's
# compile_commands.json (every compile command of the file, when more than
# one target compiles it), and for a Windows build (TARGET the MinGW triple
# rather than "native") with the MinGW g++'s own C++ headers. STAMP is
# written only when there is no finding, and STAMP.d beside it names the file
# and the project's headers it includes, so that Ninja checks the file again
# only when one of them changed (or the file's flags, .clang-tidy, this
# script or scripts/mingw-clang.sh).
# Usage: tidy-file.sh BUILD TARGET SOURCE STAMP, all paths absolute.
set -eu
build=$1
target=$2
source=$3
stamp=$4
cd "$(dirname "$0")/.."
rm -f "$stamp"
: >"$stamp.headers"
set --
if [ "$target" != native ]; then
    . scripts/mingw-clang.sh
    for arg in $(mingw_clang_args "$target"); do
        case "$arg" in
        --target=*) set -- "$@" "-extra-arg-before=$arg" ;;
        *) set -- "$@" "-extra-arg=$arg" ;;
        esac
    done
fi
# Each compile command of the file appends the headers it read to
# STAMP.headers (a dependency file would be written anew by each).
if ! output=$(clang-tidy-14 --use-color "$@" -p="$build" -quiet \
    -extra-arg=-Xclang -extra-arg=-header-include-file -extra-arg=-Xclang -extra-arg="$stamp.headers" \
    "$source" 2>&1); then
    printf '%s\n' "$output"
    exit 1
fi
echo "$stamp: $source $(sort -u "$stamp.headers" | paste -sd ' ')" >"$stamp.d"
touch "$stamp"
