#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark: the decoder alone and the whole GetPicture against the
# anchors (libdeflate, zlib, LZ4, libpng, libwebp, memcpy and the floor of a
# fresh bitmap), natively in 64 and 32 bits, and the shipped ifyrv.spi and
# ifyrv.sph under Wine through a Windows host of our own; then the sizes
# against PNG and WebP, and what a GetPicture call and `yrv decode` to BMP
# hold at their peak. All the processes run side by side, interleaved in
# rounds (bench/interleave.py), so every ratio comes from one period of the
# machine. Not part of the tests: nothing here passes or fails on a number.
#
# Usage: scripts/bench.sh [ROUNDS]   (default 5)
#        scripts/bench.sh none       builds and prepares, runs nothing
# YRV_BENCH_BEFORE=REV (a commit) also builds that version's libifyrv.so,
# libyrv.so.1, ifyrv.spi and ifyrv.sph from its sources (git archive, under
# build/bench-before) and times their GetPicture and yrv_decode beside this
# one's, in the same processes: before/gp and the C interface's before/after.
# The pictures are made once by bench/make_pictures.sh into
# build/bench-pictures, and encoded once into build/bench-pictures/prepared
# (again when the encoder or the benchmark changes). The raw per-round
# times go to build/bench/rounds-N.tsv, a new N each run, and the tables to
# build/bench/table.txt; bench/runs.py build/bench/rounds-*.tsv puts the
# figures of several runs side by side with their range.
# The decoder's instructions per byte come from scripts/bench-callgrind.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

rounds=${1:-5}

scripts/setup.sh bench
pictures=build/bench-pictures
[ -f "$pictures/dithered-8.png" ] || bench/make_pictures.sh "$pictures"

# bench and bench32: the native benchmark (warnings are not errors there:
# the test trees hold the code to that); win32 and win64: the modules and
# the Windows benchmark host. Debian's i386 libraries beside the amd64 ones
# (multiarch) serve the 32-bit tree.
scripts/build.sh bench bench32 win32 win64 >/dev/null

prepared=$pictures/prepared
# Made again when the encoder or the preparation changes.
stamp=$(cat format/encoder.h format/encoder.cpp bench/decode_bench.cpp | sha256sum | cut -d' ' -f1)
if [ "$(cat "$prepared/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "bench: encoding the pictures (YRV, PNG, WebP, deflate, LZ4) into $prepared" >&2
  build/bench/bench/decode_bench --prepare "$pictures" "$prepared"
  echo "$stamp" > "$prepared/stamp"
fi
[ "$rounds" = none ] && exit 0

here=$(pwd)
before64='' before32='' beforeSpi='' beforeSph=''
if [ -n "${YRV_BENCH_BEFORE:-}" ]; then
  rev=$(git rev-parse --short "$YRV_BENCH_BEFORE")
  src=build/bench-before/$rev
  if [ ! -f "$src/CMakeLists.txt" ]; then
    mkdir -p "$src"
    git archive "$rev" | tar -x -C "$src"
  fi
  # Only the module and libyrv of each tree, optimised as the benchmark
  # trees are; the Windows trees by that version's own presets (its
  # toolchain files).
  native() { # TREE FLAGS
    [ -f "$src/build/$1/build.ninja" ] ||
      cmake -S "$src" -B "$src/build/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" >/dev/null
    cmake --build "$src/build/$1" --target ifyrv yrv_shared >/dev/null
  }
  native bench ""
  PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig native bench32 -m32
  for tree in win32 win64; do
    [ -f "$src/build/$tree/build.ninja" ] || (cd "$src" && cmake --preset "$tree" -DBUILD_TESTING=OFF >/dev/null)
    cmake --build "$src/build/$tree" --target ifyrv >/dev/null
  done
  before64=" $here/$src/build/bench/plugin/libifyrv.so $here/$src/build/bench/lib/libyrv.so.1"
  before32=" $here/$src/build/bench32/plugin/libifyrv.so $here/$src/build/bench32/lib/libyrv.so.1"
  beforeSpi=" $src/build/win32/plugin/ifyrv.spi"
  beforeSph=" $src/build/win64/plugin/ifyrv.sph"
  echo "bench: before/gp and the C interface's before/after compare with $rev" >&2
fi

scripts/wine-prepare.sh
run=1
while [ -f "build/bench/rounds-$run.tsv" ]; do run=$((run + 1)); done
/usr/bin/python3 bench/interleave.py --prepared "$prepared" --rounds "$rounds" --raw "build/bench/rounds-$run.tsv" \
  "native64=build/bench/bench/decode_bench --serve $prepared$before64" \
  "native32=build/bench32/bench/decode_bench --serve $prepared$before32" \
  "wine32=scripts/wine-run.sh build/win32/bench/win32/spi_bench.exe build/win32/plugin/ifyrv.spi $here/$prepared$beforeSpi" \
  "wine64=scripts/wine-run.sh --win64 build/win64/bench/win32/spi_bench.exe build/win64/plugin/ifyrv.sph $here/$prepared$beforeSph" |
  tee build/bench/table.txt

{
  echo
  echo "== Memory: what one GetPicture call holds at its peak beyond the two blocks it hands over and the input"
  build/bench/bench/bench_memory "$prepared"
  if command -v valgrind >/dev/null; then
    echo
    echo "== Memory: yrv decode to BMP, the peak of its heap (valgrind's massif) over the output file plus the input;"
    echo "   beyond start-up: less the heap the tool has before it reads anything (yrv --version: the C++ runtime's"
    echo "   emergency pool and the command line's parser)"
    out=$(mktemp -d)
    peakOf() { awk -F= '/^mem_heap_B=/ { if ($2 > peak) peak = $2 } END { print peak }' "$1"; }
    valgrind --tool=massif --massif-out-file="$out/massif" build/bench/cli/yrv --version >/dev/null 2>&1
    startup=$(peakOf "$out/massif")
    for yrv in "$prepared"/*.yrv; do
      name=$(basename "$yrv" .yrv)
      valgrind --tool=massif --massif-out-file="$out/massif" build/bench/cli/yrv decode -q -f "$yrv" -o "$out/$name.bmp" \
        >/dev/null 2>&1
      peak=$(peakOf "$out/massif")
      input=$(stat -c %s "$yrv")
      output=$(stat -c %s "$out/$name.bmp")
      awk -v n="$name" -v p="$peak" -v s="$startup" -v i="$input" -v o="$output" \
        'BEGIN { printf "%-20s heap peak %8d, output %8d + input %7d: %.3f; beyond start-up (%d): %.3f\n",
                        n, p, o, i, p / (o + i), s, (p - s) / (o + i) }'
    done
    rm -rf "$out"
  fi
} | tee -a build/bench/table.txt
