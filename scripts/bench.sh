#!/usr/bin/env bash
# Runs the decode benchmark: the product decoder, the whole GetPicture and the
# anchors (libpng, zlib, libdeflate, LZ4, memcpy) and the encoder, on the same
# pictures, in a 64-bit tree (build/bench) and a 32-bit one (build/bench32,
# -m32, as the shipped plug-in is 32-bit), then the 32-bit time over the
# 64-bit time per picture. Not part of the tests: nothing here passes or fails
# on a number.
#
# Usage: scripts/bench.sh [64|32|both] [benchmark flags...]   (default: both)
# ("none" builds the 64-bit tree and the pictures and runs nothing.)
# The pictures are made once by bench/make_pictures.sh into build/bench-pictures.
# YRV_BENCH_BUILD=DIR puts the trees and the pictures under DIR instead of build.
# The decoder's instruction count per byte comes from scripts/bench-callgrind.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

which=${1:-both}
[ $# -gt 0 ] && shift

scripts/setup.sh bench
out=${YRV_BENCH_BUILD:-build}
pictures=$out/bench-pictures
[ -f "$pictures/dithered-8.png" ] || bench/make_pictures.sh "$pictures"

# The bench and bench32 presets (warnings are not errors there: the test
# trees hold the code to that, and a benchmark should not stop on a warning
# in a tree being worked on).
configure() { # TREE
  local tree=$1
  if [ "$out" = build ]; then
    scripts/build.sh "$tree" >/dev/null
  else
    [ -f "$out/$tree/build.ninja" ] || cmake --preset "$tree" -B "$out/$tree" >/dev/null
    cmake --build "$out/$tree" --target decode_bench >/dev/null
  fi
}


if [ "$which" = none ]; then
  configure bench # for scripts/bench-callgrind.sh: build, run nothing
  exit 0
fi
if [ "$which" = 64 ] || [ "$which" = both ]; then
  configure bench
  echo "== 64-bit ==" && "$out/bench/bench/decode_bench" --pictures="$pictures" --summary=$out/bench/summary.tsv "$@" \
    | tee $out/bench/table.txt
fi
if [ "$which" = 32 ] || [ "$which" = both ]; then
  # Debian's i386 libraries beside the amd64 ones (multiarch); the preset
  # finds them through the i386 pkg-config directory and library architecture.
  configure bench32
  echo "== 32-bit ==" && "$out/bench32/bench/decode_bench" --pictures="$pictures" --summary=$out/bench32/summary.tsv "$@" \
    | tee $out/bench32/table.txt
fi
if [ -f $out/bench/summary.tsv ] && [ -f $out/bench32/summary.tsv ]; then
  echo
  echo "32-bit time over 64-bit time (decoder; whole GetPicture):"
  join -t $'\t' <(sort $out/bench/summary.tsv) <(sort $out/bench32/summary.tsv) |
    awk -F'\t' '{ printf "%-22s %6.2f %6.2f\n", $1, $4 / $2, $5 / $3; d += log($4 / $2); n++ }
                END { if (n) printf "geometric mean (decoder) %.2f\n", exp(d / n) }'
fi
