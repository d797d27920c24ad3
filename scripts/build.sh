#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the project's trees under build/, one CMake preset
# each (CMakePresets.json says what each tree is):
#   native    the Linux library, tools and tests (gcc, warnings as errors)
#   sanitize  the same tests under AddressSanitizer and UBSan (clang)
#   win32     ifyrv.spi and the Windows host checks (mingw-w64, run under Wine)
#   win64     ifyrv.sph, the 64-bit module, yrv.exe, and their checks under 64-bit Wine
#   fuzz      the fuzz targets with libFuzzer, ASan and UBSan (clang), alone
#   tsan      the thread tests under ThreadSanitizer (clang), alone
#   m32       the native tests as a 32-bit program (gcc -m32), as the plug-in is
#   web       the yrv npm package and viewer (emscripten) and their tests
#   bench, bench32  the decode benchmark (scripts/bench.sh)
# A tree is configured when it is new or when CMakePresets.json has changed
# since it was last configured, so a changed flag always reaches it.
# Usage: scripts/build.sh [tree...]   (default: the eight test trees)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(native sanitize win32 win64 fuzz tsan m32 web)

presets=$(sha256sum CMakePresets.json | cut -d' ' -f1)
for tree in "${trees[@]}"; do
  if ! cmake --list-presets=configure | grep -q "^  \"$tree\""; then
    echo "build: unknown tree '$tree'" >&2
    exit 2
  fi
  stamp=build/$tree/.configured-presets
  if [ ! -f "build/$tree/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$presets" ]; then
    cmake --preset "$tree" >/dev/null
    echo "$presets" > "$stamp"
  fi
  echo "build: $tree" >&2
  cmake --build --preset "$tree"
done
