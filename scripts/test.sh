#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every tree and runs every test in one CTest run: the native tests,
# the same tests under the sanitizers and as a 32-bit program, the checks of
# ifyrv.spi under 32-bit Wine and of ifyrv.sph and yrv.exe (against the
# Linux tool) under 64-bit Wine with the Windows archive, bounded fuzz runs,
# the thread tests under ThreadSanitizer, the npm package and viewer page in
# Node and headless Chromium, and the Debian packages (built, linted, then
# installed and removed on this machine, alone). Ends with CTest's summary.
# Arguments go to ctest (e.g. -R sanitize. to run one tree).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

trees=(native sanitize win32 win64 fuzz tsan m32 web)

scripts/setup.sh
scripts/build.sh "${trees[@]}"
scripts/wine-prepare.sh

# One test file over all the trees, so that one run gives one summary.
printf 'subdirs(%s)\n' "$(printf '"%s" ' "${trees[@]}")" > build/CTestTestfile.cmake
cd build
exec ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
