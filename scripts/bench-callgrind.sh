#!/usr/bin/env bash
# The decoder's instructions per decoded byte on one picture, counted by
# valgrind's callgrind over DecodeImageStream alone: a figure that machine
# noise does not move. Uses the 64-bit benchmark tree of scripts/bench.sh.
#
# Usage: scripts/bench-callgrind.sh [PICTURE]   (default: photo-coffee/8)
# YRV_BENCH_BUILD=DIR as for scripts/bench.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

picture=${1:-photo-coffee/8}
out=${YRV_BENCH_BUILD:-build}
scripts/bench.sh none >/dev/null # builds the tree and the pictures, runs nothing
bench=$out/bench/bench/decode_bench
repeat=20
log=$(mktemp)
trap 'rm -f "$log" "$log".cg' EXIT
valgrind --tool=callgrind --callgrind-out-file="$log.cg" --toggle-collect='DecodeImageStream*' \
  "$bench" --pictures="$out/bench-pictures" --decode-only="$picture" --repeat=$repeat >"$log" 2>/dev/null
# The benchmark checks its outputs once per contestant before it obeys
# --repeat, so the decoder ran repeat + 2 times (the check of the decoder and
# the one of the whole GetPicture).
read -r _ bytes _ <"$log"
instructions=$(awk '/^totals:/ { print $2 }' "$log.cg")
awk -v i="$instructions" -v b="$bytes" -v n=$((repeat + 2)) -v p="$picture" \
  'BEGIN { printf "%s: %.2f instructions per decoded byte (%d decodes of %d bytes)\n", p, i / (n * b), n, b }'
