#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs fuzz targets for as long as asked, with libFuzzer, AddressSanitizer
# and UBSan (the fuzz tree):
#   scripts/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTION...]
# TARGET is header, decoder, picture, roundtrip, capi (libyrv's C
# interface), rows (its row decoder fed in pieces), wic (the WIC codec's
# picture logic), thumbnail (yrv-thumbnailer's scaling), the tool's readers
# bmp, jpeg, gif and png, the desktop adapters pixbuf (the gdk-pixbuf loader
# fed in chunks) and qt (the Qt 6 plug-in behind a QImageReader), or all
# (each in turn, for SECONDS each). The working corpus,
# build/fuzz-corpus/TARGET, grows from run to run; it starts from
# fuzz/corpus/TARGET and the fixtures. A crash stops the run and leaves its
# input in build/fuzz-artifacts/TARGET/; turn it into a fixture named after
# its fault (tests/data/invalid/ or fuzz/corpus/TARGET/) before fixing it.
# Extra options go to libFuzzer, e.g. -jobs=4 -workers=4.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh header|decoder|picture|roundtrip|capi|rows|wic|thumbnail|bmp|jpeg|gif|png|pixbuf|qt|all SECONDS [LIBFUZZER_OPTION...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

scripts/setup.sh
scripts/build.sh fuzz >/dev/null

if [ "$target" = all ]; then
  targets=()
  for binary in build/fuzz/fuzz/fuzz_*; do
    [ -x "$binary" ] && targets+=("${binary##*/fuzz_}")
  done
else
  targets=("$target")
fi

seeds=(tests/data/valid tests/data/invalid)
for name in "${targets[@]}"; do
  binary=build/fuzz/fuzz/fuzz_$name
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target '$name' (built: $(ls build/fuzz/fuzz | sed -n 's/^fuzz_//p' | tr '\n' ' '))" >&2
    exit 2
  fi
  corpus=build/fuzz-corpus/$name
  artifacts=build/fuzz-artifacts/$name
  mkdir -p "$corpus" "$artifacts" build/fuzz-runs
  own=()
  [ -d "fuzz/corpus/$name" ] && own=("fuzz/corpus/$name")
  # The round trip and the tool's readers read no YRV pictures; the fixtures
  # would only slow them down.
  picked=("${seeds[@]}")
  case $name in roundtrip | bmp | jpeg | gif | png) picked=() ;; esac
  # The readers' inputs claim small pictures (fuzz/fuzz_reader.h): an
  # allocation past the limit is a fault, as in their bounded runs.
  limit=()
  case $name in bmp | jpeg | gif | png) limit=(-malloc_limit_mb=512) ;; esac
  echo "fuzz: $name for $seconds s" >&2
  # Each run works in a folder of its own: with -jobs libFuzzer writes its
  # workers' fuzz-N.log files into the current folder, and two runs side by
  # side must not share them.
  run=$(mktemp -d "$root/build/fuzz-runs/$name.$(date +%Y%m%d-%H%M%S).XXXX")
  log=$run/fuzz.log
  status=0
  (cd "$run" && "$root/$binary" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/$artifacts/" "${limit[@]}" "$@" "$root/$corpus" \
    "${own[@]/#/$root/}" "${picked[@]/#/$root/}") >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|peak_rss_mb)|==[0-9]+==ERROR|SUMMARY|Test unit written)' \
    "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name FOUND A FAULT (exit $status); input in $artifacts/, log in $log" >&2
    exit 1
  fi
done
