#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: builds ifyrv.spi (32-bit) and ifyrv.sph (64-bit) into dist/
# with the yrv tool (and yrv.exe, the same for Windows), and shows, through
# the project's own Windows host under 32-bit Wine, what the plug-in reports
# for the bundled sample pictures (or for the YRV files given as arguments),
# and decodes each into a .bmp file in dist/ that any picture viewer opens;
# then the yrv tool shows each picture's header and converts it to
# dist/*.png. The WIC codec, yrvwic.dll, goes to dist/x86 and dist/x64.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh
scripts/build.sh native win32 win64
scripts/wine-prepare.sh

mkdir -p dist
cp build/win32/plugin/ifyrv.spi build/win64/plugin/ifyrv.sph build/native/cli/yrv build/win64/cli/yrv.exe dist/
mkdir -p dist/x86 dist/x64
cp build/win32/adapters/wic/yrvwic.dll dist/x86/ && cp build/win64/adapters/wic/yrvwic.dll dist/x64/
for module in dist/ifyrv.spi dist/ifyrv.sph; do
  echo "$module: $(stat -c %s "$module") bytes"
done

pictures=("$@")
[ ${#pictures[@]} -eq 0 ] && pictures=(samples/*.yrv)
echo
echo "== the plug-in, through a Windows host under Wine"
scripts/wine-run.sh build/win32/tests/win32/spi_show.exe dist/ifyrv.spi --bmp dist "${pictures[@]}"
echo
echo "== the yrv tool"
echo "\$ yrv info ${pictures[*]}"
dist/yrv info "${pictures[@]}"
echo "\$ yrv decode -f -d dist ${pictures[*]}"
dist/yrv decode -f -q -d dist "${pictures[@]}"
ls -l dist/*.png
