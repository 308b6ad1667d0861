#!/bin/sh
# Clang's thread safety analysis over the client library and what it shares
# with the programs, and over the tests that reach the library's insides,
# for both Windows widths: every guarded field touched without its lock,
# every function called without the lock it needs, and every lock taken out
# of its declared order fails the step. The programs themselves are built by
# g++, so this compiles for the analysis only, against the MinGW C++ headers
# they are built with.
set -eu
cd "$(dirname "$0")/.."
# A test reaches the insides when it includes any of the library's headers
# but the public one, itself or through a header of the tests'.
names() { sed 's|^.*/||; s/[.]/[.]/' | paste -sd '|'; }
insides=$(ls client/*.h | grep -vx 'client/simconnect.h' | names)
insides="$insides|$(grep -lE "#include \"($insides)\"" tests/*.h tests/support/*.h | names)"
tests=$(grep -lE "#include \"($insides)\"" tests/*.cpp tests/support/*.cpp)
failed=0
for target in i686-w64-mingw32 x86_64-w64-mingw32; do
    gcc=$(ls -d /usr/lib/gcc/$target/*-posix | sort -V | tail -n 1)
    for source in client/*.cpp common/*.cpp $tests; do
        # Only a 32-bit build takes part in the in-process handshake.
        case "$target:$source" in
        i686*:client/bridge_handshake_none.cpp | x86_64*:client/bridge_handshake.cpp) continue ;;
        esac
        clang++-14 --target="$target" -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
            -Wthread-safety -Wthread-safety-beta -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
            -isystem "$gcc/include/c++" -isystem "$gcc/include/c++/$target" \
            -isystem "$gcc/include/c++/backward" -isystem "/usr/$target/include" \
            -isystem /usr/src/googletest/googletest/include -isystem /usr/src/googletest/googlemock/include \
            -Iclient -Icommon -Itests -Itests/support "$source" || { echo "thread-safety: $target: $source" >&2; failed=1; }
    done
done
[ "$failed" = 0 ] || exit 1
echo "thread-safety: client/, common/ and the tests that reach inside clean for both widths"
