#!/bin/sh
# Makes a release from a tag: builds the tagged commit in a fresh clone
# (scripts/package-commit.sh, as scripts/verify-release.sh builds it), so that
# nothing of this checkout but its history reaches the release, and writes
# tarvik-VERSION-x86.zip and SHA256SUMS into FOLDER (by default
# out/release/TAG). Refuses a tag that names another version than the
# source's project(), a CHANGELOG.md without that version's section, and a
# ZIP whose documents link to something it does not carry. Publish the two
# files together, beside the tag.
#   scripts/release.sh TAG [FOLDER]         e.g. scripts/release.sh v0.2.0
# TAG is vVERSION. Like the other scripts it first sets the machine up
# (Debian bookworm, as root). Exits 0 when the release is written, 1 when
# refused, 2 when it could not build.
set -eu
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit 2; }
tag=$1
here=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$here/out/release/$tag}
version=${tag#v}
refuse() {
    echo "release: $*; no release written" >&2
    exit 1
}
git -C "$here" rev-parse --quiet --verify "refs/tags/$tag" >/dev/null || refuse "$tag is no tag of $here"
[ "$tag" = "v$version" ] || refuse "$tag is not of the form vVERSION"

sources=$(git -C "$here" show "$tag:CMakeLists.txt" | sed -n 's/^project(Tarvik VERSION \([0-9.]*\) .*/\1/p')
[ "$sources" = "$version" ] || refuse "$tag names version $version, but project() at it says ${sources:-none}"
git -C "$here" show "$tag:CHANGELOG.md" | grep -q "^## \[$version\]" ||
    refuse "CHANGELOG.md at $tag has no section \"## [$version]\""

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-release.XXXXXX")
built=$(sh "$here/scripts/package-commit.sh" "$tag" "$here" "$work") || exit 2
zip=tarvik-$version-x86.zip
[ "$(basename "$built")" = "$zip" ] || refuse "the build made $(basename "$built"), not $zip"
python3 "$here/tests/check_links.py" --zip "$built" >&2 || refuse "$zip links to what it does not carry"

mkdir -p "$out"
rm -f "$out/$zip" "$out/SHA256SUMS"
cp "$built" "$(dirname "$built")/SHA256SUMS" "$out/"
(cd "$out" && sha256sum -c SHA256SUMS >&2)
rm -rf "$work"
echo "release: $tag in $out:"
echo "  $zip"
echo "  SHA256SUMS: $(cat "$out/SHA256SUMS")"
