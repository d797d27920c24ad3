#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets the way continuous-fuzzing services take them
# (OSS-Fuzz's build.sh convention, which ClusterFuzzLite and others share),
# over the project's CMake: a tree of the fuzz targets alone (YRV_TESTS=fuzz,
# as the fuzz tree) configured with the service's compilers and flags.
#
# From the environment:
#   CC, CXX                the compilers (clang)
#   CFLAGS, CXXFLAGS       the service's flags: its sanitizer and
#                          -fsanitize=fuzzer-no-link
#   LIB_FUZZING_ENGINE     what the targets link as their engine
#                          (-fsanitize=fuzzer, or a library's path)
#   OUT                    where the targets go
#   WORK                   the build tree's parent (default: a temporary
#                          folder, removed afterwards)
# Into OUT, for each target: fuzz_TARGET; fuzz_TARGET_seed_corpus.zip, its
# seeds (fuzz/corpus/TARGET, and the fixtures for the targets that read
# YRV pictures, as its bounded run has them); fuzz_TARGET.options, the
# libFuzzer options of those runs. Shared libraries of the project a target
# loads (libyrv.so.1) go to OUT/lib, where the targets look for them.
#
# Nothing is downloaded: the fuzz tree's build dependencies must be on the
# machine (scripts/setup.sh's native and tool packages). The desktop
# adapters' targets (pixbuf, qt) stay in the fuzz tree: they load their
# toolkit and the module under test from the build tree at run time, which
# a service's fuzzing machines have neither of.
# Usage: CC=... CXX=... CFLAGS=... CXXFLAGS=... LIB_FUZZING_ENGINE=... OUT=... scripts/oss-fuzz-build.sh
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -eq 0 ] || { echo "usage: CC= CXX= CFLAGS= CXXFLAGS= LIB_FUZZING_ENGINE= OUT= scripts/oss-fuzz-build.sh" >&2; exit 2; }
for variable in CC CXX LIB_FUZZING_ENGINE OUT; do
  if [ -z "${!variable:-}" ]; then
    echo "oss-fuzz-build: $variable is not set (a fuzzing service sets CC, CXX, CFLAGS, CXXFLAGS, LIB_FUZZING_ENGINE and OUT)" >&2
    exit 2
  fi
done
if [ -n "${WORK:-}" ]; then
  build=$WORK/yrv-fuzz-build
else
  temporary=$(mktemp -d)
  trap 'rm -rf "$temporary"' EXIT
  build=$temporary/build
fi
mkdir -p "$OUT"

generator="Unix Makefiles"
command -v ninja >/dev/null && generator=Ninja
# A tree made by another generator cannot be configured with this one.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# The service's flags alone, no build type's; warnings are not errors under
# a compiler the project has not met. The sanitizers in them are the tree's
# YRV_SANITIZE too, for what it decides by them (libyrv.so leaves their
# runtime's symbols to the program). The targets are built with their final
# run path, OUT/lib, as they run from OUT.
sanitizers=$(grep -o -- '-fsanitize=[^ ]*' <<<"${CFLAGS:-} ${CXXFLAGS:-}" | sed 's/^-fsanitize=//' | tr ',' '\n' |
  sort -u | paste -sd, || true)
# shellcheck disable=SC2016
cmake -S "$src" -B "$build" -G "$generator" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DYRV_TESTS=fuzz -DYRV_SANITIZE="$sanitizers" -DYRV_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" -DYRV_WERROR=OFF \
  -DYRV_MANUAL=OFF -DYRV_GDK_PIXBUF=OFF -DYRV_QT= \
  -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN/lib' >/dev/null # the loader's $ORIGIN
cmake --build "$build" --target yrv_fuzzers --parallel "$(nproc)" >/dev/null

count=0
while IFS=$'\t' read -r -a fields; do
  name=${fields[0]}
  binary=${fields[1]}
  install -m 755 "$binary" "$OUT/fuzz_$name"
  # The project's own shared libraries it loads: those the tree built.
  for needed in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    library=$(find "$build" -name "$needed" \( -type f -o -type l \) -print -quit)
    [ -n "$library" ] || continue
    mkdir -p "$OUT/lib"
    cp -L "$library" "$OUT/lib/$needed"
  done

  # Its seeds, in one folder: the expected bitmaps and notes beside the
  # fixtures are left out, as in the bounded runs, and a name that two
  # folders share is told apart by its folder's.
  seeds=$(mktemp -d)
  options=()
  for field in "${fields[@]:2}"; do
    if [[ $field == -* ]]; then
      options+=("$field")
      continue
    fi
    [ -d "$field" ] || continue
    while IFS= read -r -d '' seed; do
      file=${seed##*/}
      [ -e "$seeds/$file" ] && file=$(basename "$(dirname "$seed")")-$file
      cp "$seed" "$seeds/$file"
    done < <(find "$field" -type f ! -name '*.bmp' ! -name '*.txt' ! -name '*.md' -print0)
  done
  rm -f "$OUT/fuzz_${name}_seed_corpus.zip"
  (cd "$seeds" && find . -type f -printf '%P\n' | sort | zip -q -X -@ "$OUT/fuzz_${name}_seed_corpus.zip")
  rm -rf "$seeds"

  {
    echo "[libfuzzer]"
    echo "max_len = 16384"
    for option in "${options[@]}"; do
      option=${option#-}
      echo "${option%%=*} = ${option#*=}"
    done
  } >"$OUT/fuzz_$name.options"
  count=$((count + 1))
done < "$build/fuzz/targets.tsv"
[ "$count" -gt 0 ] || { echo "oss-fuzz-build: the tree defines no fuzz targets" >&2; exit 1; }
echo "oss-fuzz-build: $count targets in $OUT" >&2
