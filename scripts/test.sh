#!/usr/bin/env bash
# Builds every tree and runs every test in one CTest run: the native tests,
# the same tests under the sanitizers, and the checks of ifyrv.spi under
# 32-bit Wine. Ends with CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh
scripts/build.sh native sanitize win32
scripts/wine-prepare.sh

# One test file over the three trees, so that one run gives one summary.
printf 'subdirs("native" "sanitize" "win32")\n' > build/CTestTestfile.cmake
cd build
exec ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
