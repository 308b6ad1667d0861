#!/bin/sh
# Clang's thread safety analysis over the client library and what it shares
# with the programs, and over the tests that reach the library's insides,
# for both Windows widths: every guarded field touched without its lock,
# every function called without the lock it needs, and every lock taken out
# of its declared order fails the step. The programs themselves are built by
# g++, so this compiles for the analysis only, against the MinGW C++ headers
# they are built with. The files are checked two at a time, one for each
# core.
set -eu
cd "$(dirname "$0")/.."
# A test reaches the insides when it includes any of the library's headers
# but the public one, itself or through a header of the tests'.
names() { sed 's|^.*/||; s/[.]/[.]/' | paste -sd '|'; }
insides=$(ls client/*.h | grep -vx 'client/simconnect.h' | names)
insides="$insides|$(grep -lE "#include \"($insides)\"" tests/*.h tests/support/*.h | names)"
tests=$(grep -lE "#include \"($insides)\"" tests/*.cpp tests/support/*.cpp)
for target in i686-w64-mingw32 x86_64-w64-mingw32; do
    for source in client/*.cpp common/*.cpp $tests; do
        # Only a 32-bit build takes part in the in-process handshake.
        case "$target:$source" in
        i686*:client/bridge_handshake_none.cpp | x86_64*:client/bridge_handshake.cpp) continue ;;
        esac
        echo "$target $source"
    done
done | xargs -n 2 -P 2 sh -c '
    . scripts/mingw-clang.sh
    clang++-14 $(mingw_clang_args "$0") -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
        -Wthread-safety -Wthread-safety-beta -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
        -isystem /usr/src/googletest/googletest/include -isystem /usr/src/googletest/googlemock/include \
        -Iclient -Icommon -Itests -Itests/support "$1" || { echo "thread-safety: $0: $1" >&2; exit 1; }
' || exit 1
echo "thread-safety: client/, common/ and the tests that reach inside clean for both widths"
