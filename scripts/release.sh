#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a release into dist/ from a clean tree (it refuses one with changes
# or untracked files, so that what it makes is exactly a commit):
#   ifyrv-VERSION-windows.zip    scripts/windows-archive.sh --strict
#   *_VERSION_*.deb              scripts/debian-packages.sh (the debug
#                                symbols' packages stay in build/release/debian)
#   ifyrv-VERSION.tar.gz         the commit's sources (git archive)
#   SHA256SUMS                   of them all
# and prints each file with its size and SHA-256. Every date inside is the
# commit's (SOURCE_DATE_EPOCH), so the same commit makes the same files.
# A release is tagged vVERSION: the script prints the git tag command for
# the commit rather than run it, since a tag is the maintainer's to sign
# and push.
# Usage: scripts/release.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
fail() {
  echo "release: $*" >&2
  exit 1
}
[ $# -eq 0 ] || { echo "usage: scripts/release.sh" >&2; exit 2; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "$root is not a git work tree"
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  git status --short >&2
  fail "the tree has changes or untracked files: commit or remove them first"
fi
version=$(sed -n 's/^project(ifyrv VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)

scripts/setup.sh
mkdir -p dist
rm -f dist/ifyrv-*-windows.zip dist/*.deb dist/ifyrv-*.tar.gz dist/SHA256SUMS
made=()

echo "release: the Windows archive" >&2
made+=("$(scripts/windows-archive.sh --strict dist)")

echo "release: the Debian packages" >&2
scripts/debian-packages.sh build/release/debian > /dev/null
for deb in build/release/debian/*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  cp "$deb" dist/
  made+=("$root/dist/$(basename "$deb")")
done

echo "release: the source tarball" >&2
git archive --format=tar.gz --prefix="ifyrv-$version/" -o "dist/ifyrv-$version.tar.gz" HEAD
made+=("$root/dist/ifyrv-$version.tar.gz")

(cd dist && for file in "${made[@]}"; do sha256sum "$(basename "$file")"; done) > dist/SHA256SUMS
echo
echo "ifyrv $version, commit $commit, in $root/dist:"
for file in "${made[@]}"; do
  printf '  %-48s %9s bytes  %s\n' "$(basename "$file")" "$(stat -c %s "$file")" \
    "$(sha256sum "$file" | cut -d' ' -f1)"
done
echo "  SHA256SUMS lists them."
echo
if git rev-parse -q --verify "refs/tags/v$version" >/dev/null; then
  [ "$(git rev-parse "v$version^{commit}")" = "$commit" ] ||
    echo "release: the tag v$version exists already, on another commit: this is not that release" >&2
  echo "The tag v$version names this commit."
else
  echo "To tag the release:"
  echo "  git tag -a v$version -m 'ifyrv $version' $commit"
fi
