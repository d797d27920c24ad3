#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the colour-reduction benchmark: the tool's quantiser (palette and
# mapping, without dithering and with Floyd-Steinberg) against ImageMagick's
# convert -colors 256 on the same 640 x 480 pictures, with each result's PSNR
# against the source and the time per picture. Not part of the tests:
# nothing here passes or fails on a number.
#
# Usage: scripts/bench-quantise.sh [quantise_bench flags...]   (e.g. --repeat=9)
# The pictures are bench/make_pictures.sh's, made once into build/bench-pictures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh bench
pictures=build/bench-pictures
[ -f "$pictures/dithered-8.png" ] || bench/make_pictures.sh "$pictures"
# The bench preset's tree, this one target of it.
[ -f build/bench/build.ninja ] || cmake --preset bench >/dev/null
cmake --build build/bench --target quantise_bench >/dev/null
exec build/bench/bench/quantise_bench --pictures="$pictures" "$@"
