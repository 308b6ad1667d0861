#!/bin/sh
# Clang's thread safety analysis of one file for one Windows width, as the
# thread_safety target of a Windows build runs it: STAMP is written only when
# the file is clean, and STAMP.d beside it names what the result depends on,
# so that Ninja analyses the file again only when it or a header it includes
# changed (or this script, or scripts/mingw-clang.sh).
# The programs are built by g++, so this compiles for the analysis only,
# against the MinGW C++ headers they are built with.
# Usage: thread-safety-file.sh TARGET SOURCE STAMP, SOURCE and STAMP absolute.
set -eu
target=$1
source=$2
stamp=$3
cd "$(dirname "$0")/.."
root=$PWD
rm -f "$stamp"
case "$source" in
"$root"/tests/*)
    # A test is analysed when it reaches the library's insides: when it
    # includes any of the library's headers but the public one, itself or
    # through a header of the tests'.
    insides=""
    inside() {
        name=${1##*/}
        insides="${insides:+$insides|}${name%%.*}[.]${name#*.}"
    }
    for header in client/*.h; do
        [ "$header" = client/simconnect.h ] || inside "$header"
    done
    for header in $(grep -lE "#include \"($insides)\"" tests/*.h tests/support/*.h); do
        inside "$header"
    done
    if ! grep -qE "#include \"($insides)\"" "$source"; then
        # Whether it does changes with its includes, with the tests' headers
        # and with the names of the headers in these folders.
        echo "$stamp: $source" "$root"/tests/*.h "$root"/tests/support/*.h \
            "$root/client $root/tests $root/tests/support" >"$stamp.d"
        touch "$stamp"
        exit 0
    fi
    ;;
esac
. scripts/mingw-clang.sh
# The include folders are absolute so that the depfile's paths are.
clang++-14 $(mingw_clang_args "$target") -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
    -Wthread-safety -Wthread-safety-beta -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
    -isystem /usr/src/googletest/googletest/include -isystem /usr/src/googletest/googlemock/include \
    -I"$root/client" -I"$root/common" -I"$root/tests" -I"$root/tests/support" "$source" \
    -MD -MF "$stamp.d" -MT "$stamp"
touch "$stamp"
