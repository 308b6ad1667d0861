#!/bin/sh
# Verifies a release against its source: clones the given commit into a
# fresh folder, builds the release package there as the package target does
# and compares the ZIP it makes with the given one. Prints "same", or which
# files inside differ; exits 0 when the same, 1 when not, 2 when it could
# not build.
#   scripts/verify-release.sh COMMIT ZIP [REPOSITORY]
# COMMIT is a commit or tag; REPOSITORY, where to clone it from, is by
# default the repository this script is in. Like the other scripts it first
# sets the machine up (scripts/setup.sh: Debian bookworm, as root). The
# clone is removed afterwards unless the ZIPs differ or TARVIK_KEEP is set.
set -eu
[ $# -ge 2 ] && [ $# -le 3 ] || { sed -n '2,11s/^# \{0,1\}//p' "$0" >&2; exit 2; }
commit=$1
given=$(realpath "$2")
here=$(cd "$(dirname "$0")/.." && pwd)
repository=${3:-$here}
[ -f "$given" ] || { echo "verify-release: no file $2" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-verify.XXXXXX")
source=$work/source
log=$work/build.log
echo "verify-release: building $commit of $repository in $source" >&2
git clone --quiet --no-checkout "$repository" "$source"
git -C "$source" -c advice.detachedHead=false checkout --quiet "$commit"
echo "verify-release: commit $(git -C "$source" log -1 --format='%H, %cd' --date=iso-strict)" >&2

# The commit's own setup and build; only the package and what it needs.
if ! (cd "$source" && scripts/setup.sh && cmake --preset win32 -DBUILD_TESTING=OFF &&
      cmake --build --preset win32 --target package) >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "verify-release: the build failed; its log: $log" >&2
    exit 2
fi
set -- "$source"/out/build/win32/tarvik-*-x86.zip
[ $# -eq 1 ] && [ -f "$1" ] || { echo "verify-release: the build made no single ZIP: $*" >&2; exit 2; }
built=$1
echo "verify-release: the build's SHA256SUMS: $(cat "$source/out/build/win32/SHA256SUMS")" >&2

status=0
python3 "$here/scripts/compare-zips.py" "$given" "$built" || status=$?
if [ "$status" -ne 0 ] || [ -n "${TARVIK_KEEP:-}" ]; then
    echo "verify-release: the clone and its build stay in $work" >&2
else
    rm -rf "$work"
fi
exit "$status"
