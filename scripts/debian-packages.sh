#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as Debian builds them: a copy of the tree (its
# tracked files as they are in the work tree; outside git, every file but
# the builds') in OUTDIR/source/ifyrv-VERSION, with debian/changelog written
# from CHANGELOG.md and the CMake version (release/debian_changelog.py), then
# dpkg-buildpackage -b -us -uc there. Leaves the .deb files, the .changes
# and the .buildinfo in OUTDIR, the build's log in OUTDIR/build.log, and
# prints the .changes file's path.
# JOBS (default: the number of cores) is the build's parallel=N.
# Usage: debian-packages.sh OUTDIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -ne 1 ] || [[ $1 == -* ]]; then
  echo "usage: debian-packages.sh OUTDIR" >&2
  exit 2
fi
fail() {
  echo "debian-packages: $*" >&2
  exit 1
}
command -v dpkg-buildpackage >/dev/null || fail "dpkg-buildpackage is missing (scripts/setup.sh installs it)"

version=$(sed -n 's/^project(ifyrv VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $root/CMakeLists.txt"
mkdir -p "$1"
out=$(cd "$1" && pwd)
source=$out/source/ifyrv-$version
rm -rf "$out/source"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$source"

if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files that are gone from the work tree are left out.
  (cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
  done | xargs -0 cp -P --parents -t "$source")
else
  (cd "$root" && find . \( -path ./build -o -path ./dist -o -path ./adapters/web/node_modules \) -prune -o -type f -print0 |
    xargs -0 cp -P --parents -t "$source")
fi
/usr/bin/python3 "$root/release/debian_changelog.py" "$root" > "$source/debian/changelog" ||
  fail "could not write debian/changelog"

jobs=${JOBS:-$(nproc)}
echo "debian-packages: building ifyrv $version in $source (parallel=$jobs)" >&2
if ! (cd "$source" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -b -us -uc > "$out/build.log" 2>&1); then
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed; its log is $out/build.log"
fi
# dpkg-buildpackage leaves its results beside the source folder.
mv "$out/source"/*.deb "$out/source"/*.changes "$out/source"/*.buildinfo "$out/"
ls "$out"/*.changes
