#!/bin/sh
# Verifies a release against its source: clones the given commit into a
# fresh folder, builds the release package there as scripts/release.sh does
# (scripts/package-commit.sh) and compares the ZIP it makes with the given
# one. Prints "same", or which files inside differ; exits 0 when the same,
# 1 when not, 2 when it could not build.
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
built=$(sh "$here/scripts/package-commit.sh" "$commit" "$repository" "$work") || exit 2

status=0
python3 "$here/scripts/compare-zips.py" "$given" "$built" || status=$?
if [ "$status" -ne 0 ] || [ -n "${TARVIK_KEEP:-}" ]; then
    echo "verify-release: the clone and its build stay in $work" >&2
else
    rm -rf "$work"
fi
exit "$status"
