# Sourced by the checks that run clang over the Windows sources: the
# arguments that let clang read them as the MinGW g++ of the given target
# does, with that g++'s own C++ headers.
mingw_clang_args() {
    gcc=$(ls -d /usr/lib/gcc/"$1"/*-posix | sort -V | tail -n 1)
    echo "--target=$1 -isystem $gcc/include/c++ -isystem $gcc/include/c++/$1 -isystem $gcc/include/c++/backward -isystem /usr/$1/include"
}
