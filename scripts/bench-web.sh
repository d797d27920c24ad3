#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The web benchmark (adapters/web/bench/bench.mjs): the time to decode the
# benchmark's pictures to RGBA with the WebAssembly build, in Node and in
# headless Chromium, against the native library (the bench tree's libyrv,
# -O3) and against Chromium decoding the same pixels as PNG; and the
# module's sizes.
# Not part of the tests: nothing here passes or fails on a number.
#
# The pictures are bench/make_pictures.sh's (build/bench-pictures), encoded
# by the yrv tool as 8-bit and 15-bit YRV, and decoded by it again to PNG,
# into build/web-bench.
# Usage: scripts/bench-web.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/setup.sh bench
pictures=build/bench-pictures
out=build/web-bench
[ -f "$pictures/dithered-8.png" ] || bench/make_pictures.sh "$pictures"
scripts/build.sh bench web >/dev/null
cmake --build build/bench --target yrv yrv_shared >/dev/null
# The comparison builds beside the package's own module: the same targets
# without the encoder's exports (the web tree's yrv_web_decode_module), and
# compiled with WebAssembly SIMD, in a tree of their own (build/web-simd).
cmake --build build/web --target yrv_web_decode_module >/dev/null
cmake --preset web -B build/web-simd -DCMAKE_C_FLAGS=-msimd128 -DCMAKE_CXX_FLAGS=-msimd128 -DBUILD_TESTING=OFF >/dev/null
cmake --build build/web-simd --target yrv_web_module >/dev/null
cp build/web/adapters/web/yrv-decode.wasm build/web/package/dist/yrv-decode.wasm
cp build/web-simd/adapters/web/yrv.wasm build/web/package/dist/yrv-simd.wasm

mkdir -p "$out/png"
for picture in "$pictures"/*-8.png; do
  name=$(basename "$picture" -8.png)
  build/bench/cli/yrv encode -f -q -o "$out/$name-8.yrv" "$picture"
  build/bench/cli/yrv encode -f -q --depth 15 -o "$out/$name-15.yrv" "$pictures/$name-24.png"
done
build/bench/cli/yrv decode -f -q -d "$out/png" "$out"/*.yrv

cc -O2 -o "$out/native_bench" adapters/web/bench/native_bench.c -Iinclude -Ibuild/bench/include-generated \
  -Lbuild/bench/lib -lyrv -Wl,-rpath,"$root/build/bench/lib"
YRV_PACKAGE=build/web/package node adapters/web/bench/bench.mjs --native "$out/native_bench" --pictures "$out"
