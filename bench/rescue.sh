#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How fast `yrv rescue` converts a large collection: a generated tree of
# COUNT pictures (default 10000) of mixed sizes, the valid fixtures and the
# samples copied into 100 sub-folders, converted with -j 1, 2, 4 and 8, and
# against the tool run once per file, as `find -exec yrv decode` does.
# Prints files per second for each. Every run writes a fresh output tree.
# Usage: bench/rescue.sh [YRV] [COUNT]   (YRV: default build/native/cli/yrv;
# RESCUE_JOBS="1 8" chooses the -j values)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
yrv=$(realpath "${1:-$root/build/native/cli/yrv}")
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t pictures < <(ls "$root"/tests/data/valid/*.yrv "$root"/samples/*.yrv)
for ((k = 0; k < count; k++)); do
  folder=$work/src/disk$((k % 10))/folder$((k / 10 % 10))
  [ -d "$folder" ] || mkdir -p "$folder"
  cp "${pictures[k % ${#pictures[@]}]}" "$folder/picture$k.yrv"
done
echo "rescue: $count pictures, $(du -sh "$work/src" | cut -f1), from ${#pictures[@]} fixtures and samples; $(nproc) cores" >&2

rate() { # label seconds
  awk -v label="$1" -v s="$2" -v n="$count" 'BEGIN { printf "%-24s %7.2f s %8.0f files/s\n", label, s, n / s }'
}
timed() { # seconds a command takes
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

for jobs in ${RESCUE_JOBS:-1 2 4 8}; do
  rm -rf "$work/out"
  rate "rescue -j $jobs" "$(timed "$yrv" rescue -q -j "$jobs" "$work/src" -d "$work/out")"
done
rate "rescue again (skips)" "$(timed "$yrv" rescue -q -j 8 "$work/src" -d "$work/out")"
rm -rf "$work/out"
rate "rescue -j 8 --no-report" "$(timed "$yrv" rescue -q -j 8 --no-report "$work/src" -d "$work/out")"
rm -rf "$work/once" && mkdir "$work/once"
run_once() { cd "$work/src" && find . -name '*.yrv' -exec sh -c 'mkdir -p "$0/${1%/*}" && "$2" decode -q "$1" -o "$0/${1%.yrv}.png"' "$work/once" {} "$yrv" \; ; }
rate "find -exec yrv decode" "$(timed run_once)"
