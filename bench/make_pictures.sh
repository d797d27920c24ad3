#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the benchmark's pictures: six real pictures at 640 x 480, each as a
# truecolour PNG (NAME-24.png, reduced to 15 bits by the benchmark) and as a
# 256-colour palette PNG (NAME-8.png, used index for index).
#
# Sources, all from Debian 12 packages:
#   photo-coffee, photo-astronaut  photographs shipped with python3-skimage
#   graphic    ImageMagick's netscape: colour blocks, scaled without smoothing
#   cartoon    ImageMagick's logo: (the wizard drawing on white)
#   texture    ImageMagick's plasma:fractal with a fixed seed, a noisy texture
#              (not a tiled one: a tile repeats further back than any
#              window of the format reaches, which shows the format, not
#              its decoder)
#   dithered   the skimage cat photograph, Floyd-Steinberg dithered to 16 colours
# Photographs are scaled to cover 640 x 480 and cropped at the centre.
# Palette versions are quantized without dithering, except the dithered one,
# whose dithering is its point.
#
# Usage: bench/make_pictures.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make_pictures.sh OUT_DIR}
data=/usr/lib/python3/dist-packages/skimage/data
mkdir -p "$out"
for f in coffee.png astronaut.png chelsea.png; do
  [ -f "$data/$f" ] || { echo "make_pictures: $data/$f missing (install python3-skimage)" >&2; exit 1; }
done
command -v convert >/dev/null || { echo "make_pictures: convert missing (install imagemagick)" >&2; exit 1; }

cover='-resize 640x480^ -gravity center -extent 640x480'
# Strips dates and other chunks so the same inputs give the same files.
plain='-alpha off -strip -define png:exclude-chunks=date,time'

make() { # NAME CONVERT-ARGUMENTS... : writes NAME-24.png from the arguments
  local name=$1
  shift
  # shellcheck disable=SC2086
  convert "$@" $plain "PNG24:$out/$name-24.png"
}

make photo-coffee "$data/coffee.png" $cover
make photo-astronaut "$data/astronaut.png" $cover
make graphic netscape: -filter point -resize 640x480! 
make cartoon logo:
make texture -seed 4 -size 640x480 plasma:fractal
make dithered "$data/chelsea.png" $cover -dither FloydSteinberg -colors 16

for name in photo-coffee photo-astronaut graphic cartoon texture; do
  # shellcheck disable=SC2086
  convert "$out/$name-24.png" +dither -colors 256 $plain "PNG8:$out/$name-8.png"
done
# Already 16 colours: the palette version keeps the same pixels.
# shellcheck disable=SC2086
convert "$out/dithered-24.png" +dither -colors 256 $plain "PNG8:$out/dithered-8.png"
echo "make_pictures: 12 pictures in $out" >&2
