#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The decoder's instructions per decoded byte on one picture, counted by
# valgrind's callgrind over DecodeImageStream alone: a figure that machine
# noise does not move. Uses the 64-bit benchmark tree of scripts/bench.sh.
#
# Usage: scripts/bench-callgrind.sh [PICTURE]   (default: photo-coffee/8)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

picture=${1:-photo-coffee/8}
scripts/bench.sh none >/dev/null 2>&1 || { echo "bench-callgrind: scripts/bench.sh none failed" >&2; exit 1; } # builds and prepares only
bench=build/bench/bench/decode_bench
repeat=20
log=$(mktemp)
trap 'rm -f "$log" "$log".cg' EXIT
valgrind --tool=callgrind --callgrind-out-file="$log.cg" --toggle-collect='DecodeImageStream*' \
  "$bench" --decode-only build/bench-pictures/prepared "$picture" $repeat >"$log" 2>/dev/null
read -r _ bytes _ <"$log"
instructions=$(awk '/^totals:/ { print $2 }' "$log.cg")
awk -v i="$instructions" -v b="$bytes" -v n=$repeat -v p="$picture" \
  'BEGIN { printf "%s: %.2f instructions per decoded byte (%d decodes of %d bytes)\n", p, i / (n * b), n, b }'
