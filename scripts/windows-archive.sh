#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows release archive, OUTDIR/ifyrv-VERSION-windows.zip:
#   ifyrv.spi, ifyrv.sph         the plug-in, 32-bit and 64-bit
#   wic/x86/yrvwic.dll, wic/x64/yrvwic.dll   the WIC codec
#   yrv.exe                      the tool, 64-bit
#   README.txt                   release/windows/README.txt: what is what, and how to install it
#   LICENSE.txt, THIRD-PARTY-NOTICES.txt   LICENSE and THIRD-PARTY-NOTICES.txt of the
#                                repository's root; while one is missing, a placeholder
#                                that says so (a warning here, an error with --strict)
# VERSION is CMake's PROJECT_VERSION, as the Windows trees were configured.
# It builds the win32 and win64 trees first (scripts/setup.sh, build.sh),
# unless --no-build says to take the files as the trees hold them; a file
# that is missing then is an error. Text files get Windows's line ends, and
# every entry the time of the last commit (or SOURCE_DATE_EPOCH), so one tree
# always makes the same bytes. Prints the archive's path.
# Usage: windows-archive.sh [--no-build] [--strict] OUTDIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build=1
strict=0
while [ $# -gt 1 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --strict) strict=1 ;;
    *) break ;;
  esac
  shift
done
if [ $# -ne 1 ] || [[ $1 == -* ]]; then
  echo "usage: windows-archive.sh [--no-build] [--strict] OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
fail() {
  echo "windows-archive: $1" >&2
  exit 1
}
command -v zip >/dev/null || fail "zip is missing (scripts/setup.sh installs it)"

if [ $build -eq 1 ]; then
  (cd "$root" && scripts/setup.sh && scripts/build.sh win32 win64) >&2
fi

version=
for tree in win32 win64; do
  cache=$root/build/$tree/CMakeCache.txt
  [ -f "$cache" ] || fail "the $tree tree is not configured ($cache is missing): run scripts/build.sh win32 win64"
  tree_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$cache")
  [ -n "$tree_version" ] || fail "$cache holds no CMAKE_PROJECT_VERSION"
  [ -z "$version" ] || [ "$version" = "$tree_version" ] ||
    fail "the trees were configured with two versions, $version and $tree_version: run scripts/build.sh win32 win64"
  version=$tree_version
done
name=ifyrv-$version-windows

# What goes where in the archive, in its order.
files=(
  "ifyrv.spi=$root/build/win32/plugin/ifyrv.spi"
  "ifyrv.sph=$root/build/win64/plugin/ifyrv.sph"
  "wic/x64/yrvwic.dll=$root/build/win64/adapters/wic/yrvwic.dll"
  "wic/x86/yrvwic.dll=$root/build/win32/adapters/wic/yrvwic.dll"
  "yrv.exe=$root/build/win64/cli/yrv.exe"
)
for entry in "${files[@]}"; do
  [ -f "${entry#*=}" ] || fail "${entry#*=} is missing: build the trees (scripts/build.sh win32 win64)"
done

stage=$(mktemp -d "$out/.$name.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Windows's line ends, whatever the source has.
crlf() { sed 's/\r$//; s/$/\r/' "$1" > "$2"; }
for entry in "${files[@]}"; do
  mkdir -p "$stage/$(dirname "${entry%%=*}")"
  cp "${entry#*=}" "$stage/${entry%%=*}"
done
sed "s/@VERSION@/$version/g" "$root/release/windows/README.txt" > "$stage/README.in"
crlf "$stage/README.in" "$stage/README.txt"
rm "$stage/README.in"
for notice in "LICENSE=LICENSE.txt" "THIRD-PARTY-NOTICES.txt=THIRD-PARTY-NOTICES.txt"; do
  source=$root/${notice%%=*}
  target=$stage/${notice#*=}
  if [ -f "$source" ]; then
    crlf "$source" "$target"
  else
    [ $strict -eq 0 ] || fail "$source is missing"
    echo "windows-archive: $source is missing; the archive holds a placeholder for it" >&2
    printf 'Placeholder: %s of the repository was missing when this archive was made.\r\n' \
      "${notice%%=*}" > "$target"
  fi
done

# One time and mode for every entry; DOS times are local, so in UTC.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
chmod 755 "$stage/yrv.exe"
find "$stage" -exec touch -h -d "@$epoch" {} +
order=(ifyrv.spi ifyrv.sph wic wic/x64 wic/x64/yrvwic.dll wic/x86 wic/x86/yrvwic.dll yrv.exe README.txt
  LICENSE.txt THIRD-PARTY-NOTICES.txt)
rm -f "$out/$name.zip"
(cd "$stage" && TZ=UTC zip -X -q -9 "$out/$name.zip" "${order[@]}")
echo "$out/$name.zip"
