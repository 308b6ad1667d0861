#!/bin/sh
# Builds the release package of one commit as anyone else would: clones the
# commit into FOLDER/source, sets the machine up (scripts/setup.sh of that
# commit) and builds the package target there, win32, without the tests.
# Prints the ZIP's path on standard output, and what it does on standard
# error; the build's log is FOLDER/build.log. Exits 2 when it cannot build.
# scripts/release.sh and scripts/verify-release.sh build through it, so that
# a release and its check are the same build.
#   scripts/package-commit.sh COMMIT REPOSITORY FOLDER
set -eu
[ $# -eq 3 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
commit=$1
repository=$2
source=$3/source
log=$3/build.log
echo "package-commit: building $commit of $repository in $source" >&2
git clone --quiet --no-checkout "$repository" "$source" || exit 2
git -C "$source" -c advice.detachedHead=false checkout --quiet "$commit" || exit 2
echo "package-commit: commit $(git -C "$source" log -1 --format='%H, %cd' --date=iso-strict)" >&2

if ! (cd "$source" && scripts/setup.sh && cmake --preset win32 -DBUILD_TESTING=OFF &&
      cmake --build --preset win32 --target package) >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "package-commit: the build failed; its log: $log" >&2
    exit 2
fi
set -- "$source"/out/build/win32/tarvik-*-x86.zip
[ $# -eq 1 ] && [ -f "$1" ] || { echo "package-commit: the build made no single ZIP: $*" >&2; exit 2; }
echo "package-commit: the build's SHA256SUMS: $(cat "$source/out/build/win32/SHA256SUMS")" >&2
echo "$1"
