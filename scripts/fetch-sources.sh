#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches the Debian source packages that the Windows build of the yrv tool
# compiles for the mingw-w64 target, because Debian ships no mingw-w64 build
# of them: libpng (libpng1.6), giflib and libjpeg-turbo. zlib needs nothing
# here: Debian's libz-mingw-w64-dev has it.
#
# apt-get fetches them from deb.debian.org's bookworm main with a sources
# list, package lists and cache of its own under DIR/apt, so the machine's
# apt configuration is neither read nor changed; the lists are checked
# against the Debian archive keyring, and the files against the lists. Each
# package is unpacked with Debian's patches applied (dpkg-source -x) into
# DIR/PACKAGE, which the Windows trees compile. A package already unpacked
# there is not fetched again.
# Usage: fetch-sources.sh [DIR]   (default: build/sources)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build/sources}
packages=(libpng1.6 giflib libjpeg-turbo)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

wanted=()
for package in "${packages[@]}"; do
  [ -f "$dir/$package/.unpacked" ] || wanted+=("$package")
done
[ ${#wanted[@]} -eq 0 ] && exit 0

fail() {
  echo "fetch-sources: $1" >&2
  echo "fetch-sources: the Windows build of the yrv tool compiles ${packages[*]} from Debian's sources;" \
    "they are fetched from http://deb.debian.org (bookworm main) once and kept in $dir" >&2
  exit 1
}
for tool in apt-get dpkg-source patch xz; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -f "$keyring" ] || fail "the Debian archive keyring $keyring is missing (package debian-archive-keyring)"

apt=$dir/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$apt/preferences.d" "$apt/download"
: > "$apt/sources.list"
cat > "$apt/sources.list.d/debian-sources.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: $keyring
EOF
options=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::Etc::PreferencesParts=$apt/preferences.d" -o "Dir::State::Lists=$apt/lists"
  -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
log=$apt/log
echo "fetch-sources: fetching ${wanted[*]} from Debian's sources (first run only)" >&2
if ! apt-get "${options[@]}" --error-on=any update > "$log" 2>&1 || ! ls "$apt/lists/"*_Sources* >/dev/null 2>&1; then
  cat "$log" >&2
  fail "apt-get could not read the source lists of deb.debian.org"
fi
for package in "${wanted[@]}"; do
  rm -rf "$apt/download" && mkdir -p "$apt/download"
  if ! (cd "$apt/download" && apt-get "${options[@]}" source --download-only "$package") > "$log" 2>&1; then
    cat "$log" >&2
    fail "apt-get could not fetch the source package $package"
  fi
  dsc=$(ls "$apt/download"/*.dsc)
  rm -rf "$dir/$package" "$dir/$package.new"
  # apt-get has checked every file against the signed lists; dpkg-source
  # checks them against the .dsc again and applies Debian's patches.
  if ! dpkg-source --no-copy -x "$dsc" "$dir/$package.new" > "$log" 2>&1; then
    cat "$log" >&2
    fail "dpkg-source could not unpack $dsc"
  fi
  version=$(sed -n 's/^Version: //p' "$dsc")
  echo "$version" > "$dir/$package.new/.unpacked"
  mv "$dir/$package.new" "$dir/$package"
  echo "fetch-sources: $package $version in $dir/$package" >&2
done
rm -rf "$apt/download"
