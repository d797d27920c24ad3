#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One reproducible libFuzzer run of a fixed length, as CTest runs it:
#   bounded_run.sh FUZZER WORK_DIR RUNS [-LIBFUZZER_OPTION=VALUE...] SEED...
# The working corpus is made afresh from the seeds (files, or the files of
# folders, leaving out the expected bitmaps and notes) on every run, so the
# same seeds, seed value and run count always give the same run. A crash,
# leak or timeout leaves its input in WORK_DIR/artifacts and fails the test.
set -euo pipefail
fuzzer=$1
work=$2
runs=$3
shift 3

options=()
while [ $# -gt 0 ] && [[ $1 == -* ]]; do
  options+=("$1")
  shift
done

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
for seed in "$@"; do
  if [ -d "$seed" ]; then
    find "$seed" -type f ! -name '*.bmp' ! -name '*.txt' ! -name '*.md' -exec cp {} "$work/corpus/" \;
  elif [ -f "$seed" ]; then
    cp "$seed" "$work/corpus/"
  else
    echo "bounded_run: no seed at $seed" >&2
    exit 1
  fi
done
if [ -z "$(ls -A "$work/corpus")" ]; then
  echo "bounded_run: no seeds" >&2
  exit 1
fi

exec "$fuzzer" -seed=1 -runs="$runs" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${options[@]}" "$work/corpus"
