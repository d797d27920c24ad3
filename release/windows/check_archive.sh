#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows release archive as a user gets it: scripts/windows-archive.sh
# makes it from the built trees (win32 and win64), twice, with --strict (the
# licence and the notices, never placeholders), which must give the same
# bytes; it must list exactly the files README.txt names, in their folders,
# each one the tree's file of the right architecture; and its text files
# must have Windows's line ends, README.txt the version and the codec's
# regsvr32 lines.
# Usage: check_archive.sh SOURCE_DIR VERSION WORK_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/pe_tables.sh"
source=$1
version=$2
work=$3
fail=0
for tool in zip unzip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/first" "$work/second" "$work/unpacked"
archive=$("$source/scripts/windows-archive.sh" --no-build --strict "$work/first" 2>"$work/messages") ||
  { cat "$work/messages"; exit 1; }
"$source/scripts/windows-archive.sh" --no-build --strict "$work/second" >/dev/null 2>&1
[ "$(basename "$archive")" = "ifyrv-$version-windows.zip" ] || { echo "archive named $archive"; fail=1; }
cmp "$archive" "$work/second/$(basename "$archive")" || { echo "two runs made two different archives"; fail=1; }
unzip -tq "$archive" >/dev/null || { echo "unzip -t finds the archive damaged"; fail=1; }

expected='ifyrv.spi
ifyrv.sph
wic/
wic/x64/
wic/x64/yrvwic.dll
wic/x86/
wic/x86/yrvwic.dll
yrv.exe
README.txt
LICENSE.txt
THIRD-PARTY-NOTICES.txt'
listed=$(unzip -Z1 "$archive")
if [ "$listed" != "$expected" ]; then
  echo "the archive lists, against what it should:"
  diff <(echo "$expected") <(echo "$listed") || true
  fail=1
fi

unzip -q "$archive" -d "$work/unpacked"
cd "$work/unpacked"
build=$source/build
for pair in "ifyrv.spi=$build/win32/plugin/ifyrv.spi=i686" "ifyrv.sph=$build/win64/plugin/ifyrv.sph=x86_64" \
            "wic/x86/yrvwic.dll=$build/win32/adapters/wic/yrvwic.dll=i686" \
            "wic/x64/yrvwic.dll=$build/win64/adapters/wic/yrvwic.dll=x86_64" \
            "yrv.exe=$build/win64/cli/yrv.exe=x86_64"; do
  IFS='=' read -r file tree architecture <<<"$pair"
  cmp -s "$file" "$tree" || { echo "$file is not $tree"; fail=1; }
  pe_read "$architecture-w64-mingw32-objdump" "$file"
done
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  if [ ! -s "$text" ] || grep -q $'[^\r]$' "$text" || grep -q $'^$' "$text"; then
    echo "$text is empty or has a line without Windows's line end"
    fail=1
  fi
done
grep -q "^ifyrv $version for Windows"$'\r$' README.txt || { echo "README.txt does not begin with the version"; fail=1; }
for line in 'regsvr32 "C:\Program Files\ifyrv\wic\x64\yrvwic.dll"' 'regsvr32 "C:\Program Files\ifyrv\wic\x86\yrvwic.dll"' \
            'regsvr32 /u "C:\Program Files\ifyrv\wic\x64\yrvwic.dll"'; do
  grep -qF "  $line"$'\r' README.txt || { echo "README.txt lacks the line: $line"; fail=1; }
done
# README.txt's list names every file of the archive.
for file in ifyrv.spi ifyrv.sph 'wic\x64\yrvwic.dll' 'wic\x86\yrvwic.dll' yrv.exe README.txt LICENSE.txt \
            THIRD-PARTY-NOTICES.txt; do
  grep -qF "  $file " README.txt || { echo "README.txt's list lacks $file"; fail=1; }
done

[ $fail -eq 0 ] && echo "$(basename "$archive"): $(wc -c < "$archive") bytes, the files as expected"
exit $fail
