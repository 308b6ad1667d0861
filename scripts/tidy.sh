#!/bin/sh
# clang-tidy over the project's own code with the checks in .clang-tidy, as
# each build compiles it: natively (the wire code and the stand-in's core)
# and for both Windows widths (the library, the launcher, the stand-in and
# what they share). Any finding fails. Needs the three builds configured.
set -eu
cd "$(dirname "$0")/.."
. scripts/mingw-clang.sh
sources='/(client|common|launcher|tools/sim-stub)/[^/]*\.cpp$'
failed=""
tidy() {
    build=$1
    shift
    run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -quiet -j 2 -p "out/build/$build" "$@" "$sources" >"out/tidy-$build.log" 2>&1 ||
        failed="$failed $build"
    grep -E '(error|warning): ' "out/tidy-$build.log" | sort -u || true
}
tidy native
for pair in win32:i686-w64-mingw32 win64:x86_64-w64-mingw32; do
    build=${pair%%:*}
    set --
    for arg in $(mingw_clang_args "${pair#*:}"); do
        case "$arg" in
        --target=*) set -- "$@" "-extra-arg-before=$arg" ;;
        *) set -- "$@" "-extra-arg=$arg" ;;
        esac
    done
    tidy "$build" "$@"
done
[ -z "$failed" ] || { echo "tidy: findings in:$failed (logs: out/tidy-*.log)" >&2; exit 1; }
echo "tidy: no findings"
