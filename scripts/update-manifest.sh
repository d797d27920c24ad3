#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the golden fixtures and their manifest:
#   tests/data/valid/NAME.yrv   pictures made by tests/fixtures/make_fixtures.cpp
#   tests/data/valid/NAME.bmp   the bitmap a viewer must receive for each
#   tests/data/manifest.txt     what the plug-in returns for each: result and CRCs
#   samples/*.yrv               the demo pictures
# Review the diff of tests/data/manifest.txt: a changed CRC means the plug-in
# now hands viewers different bytes.
#
# Builds the native tree (scripts/build.sh native). tests/data/valid belongs
# to the generator: files there that it no longer makes are removed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=build/native
scripts/build.sh native >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valid=tests/data/valid
mkdir -p "$valid"
rm -f "$valid"/*.yrv "$valid"/*.bmp
"$build/tools/make_fixtures" "$valid" samples > "$work/descriptions"
"$build/tools/yrvcrc" "$valid"/*.yrv > "$work/crcs"

# One line per fixture: the tool's line, then the fixture's description.
{
  echo "# name result info-crc32 bits-crc32 description (made by scripts/update-manifest.sh)"
  awk 'NR == FNR { name = $1; sub(/^[^ ]+ /, ""); what[name] = $0; next }
       !($1 in what) { print "update-manifest: no description for " $1 > "/dev/stderr"; bad = 1 }
       { print $0 " " what[$1] }
       END { exit bad }' "$work/descriptions" "$work/crcs" | LC_ALL=C sort
} > "$work/manifest"

if awk '!/^#/ && $2 != 0 { print "update-manifest: " $1 " decodes with result " $2 > "/dev/stderr"; bad = 1 }
        END { exit !bad }' "$work/manifest"; then
  echo "update-manifest: a valid fixture fails to decode; the manifest records it" >&2
fi
mv "$work/manifest" tests/data/manifest.txt
echo "update-manifest: $(grep -vc '^#' tests/data/manifest.txt) fixtures in tests/data/manifest.txt" >&2
