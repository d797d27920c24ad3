#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs fuzz targets for as long as asked, with libFuzzer, AddressSanitizer
# and UBSan (the fuzz tree):
#   scripts/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTION...]
#   scripts/fuzz.sh all SECONDS [LIBFUZZER_OPTION...]
#   scripts/fuzz.sh keep TARGET
# TARGET is header, decoder, picture, roundtrip, capi (libyrv's C
# interface), rows (its row decoder fed in pieces), wic (the WIC codec's
# picture logic), thumbnail (yrv-thumbnailer's scaling), the tool's readers
# bmp, jpeg, gif and png, or the desktop adapters pixbuf (the gdk-pixbuf
# loader fed in chunks) and qt (the Qt 6 plug-in behind a QImageReader):
# every target the fuzz tree builds (build/fuzz/fuzz/targets.tsv, which
# also gives each its options and seeds, as its bounded run has them).
#
# all runs every target at once, one libFuzzer process each (niced, so the
# machine stays usable), for SECONDS in all, then prints each target's
# executions and the total, from libFuzzer's final statistics.
#
# The working corpus, build/fuzz-corpus/TARGET, grows from run to run; it
# starts from fuzz/corpus/TARGET and the fixtures, and stays under build/
# until `keep TARGET` merges into fuzz/corpus/TARGET (libFuzzer's -merge=1)
# the inputs of it that reach code the fixtures and fuzz/corpus/TARGET do
# not, for committing.
#
# A crash stops that target's run and leaves its input in
# build/fuzz-artifacts/TARGET/; turn it into a fixture named after its fault
# (tests/data/invalid/ or fuzz/corpus/TARGET/) before fixing it, and replay
# it with build/native/fuzz/fuzz_TARGET FILE. The exit status is 1 when a
# target found something. Extra options go to libFuzzer, e.g. -jobs=4
# -workers=4 for one target.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() {
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS [LIBFUZZER_OPTION...]" >&2
  echo "       scripts/fuzz.sh keep TARGET" >&2
  echo "targets: header decoder picture roundtrip capi rows wic thumbnail bmp jpeg gif png pixbuf qt" >&2
  exit 2
}
if [ "${1:-}" = keep ]; then
  [ $# -eq 2 ] || usage
elif [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  usage
fi

scripts/setup.sh
scripts/build.sh fuzz >/dev/null

# Each target's binary, options and seeds, from the fuzz tree.
declare -A binary options seeds
names=()
while IFS=$'\t' read -r -a fields; do
  name=${fields[0]}
  names+=("$name")
  binary[$name]=${fields[1]}
  options[$name]=
  seeds[$name]=
  for field in "${fields[@]:2}"; do
    if [[ $field == -* ]]; then
      options[$name]+=$field$'\n'
    else
      seeds[$name]+=$field$'\n'
    fi
  done
done < build/fuzz/fuzz/targets.tsv
known() {
  if [ -z "${binary[$1]:-}" ]; then
    echo "fuzz: no target '$1' (built: ${names[*]})" >&2
    exit 2
  fi
}
# Into the named arrays: the target's libFuzzer options and seed folders.
target_options() { mapfile -t "$2" < <(printf '%s' "${options[$1]}"); }
target_seeds() { mapfile -t "$2" < <(printf '%s' "${seeds[$1]}"); }
# What every run takes, as the bounded runs do (fuzz/bounded_run.sh).
common=(-max_len=16384 -timeout=20 -rss_limit_mb=2048)

# Starts TARGET for SECONDS (with the extra options after them) in the
# background, in a folder of its own (run), its output in run/fuzz.log and
# its process in pid.
# With -jobs libFuzzer writes its workers' fuzz-N.log files into the
# current folder, and two runs side by side must not share them.
start() {
  local name=$1 seconds=$2 own extra
  shift 2
  local corpus=build/fuzz-corpus/$name artifacts=build/fuzz-artifacts/$name
  mkdir -p "$corpus" "$artifacts" build/fuzz-runs
  target_options "$name" own
  target_seeds "$name" extra
  run=$(mktemp -d "$root/build/fuzz-runs/$name.$(date +%Y%m%d-%H%M%S).XXXX")
  (cd "$run" && exec $nice "${binary[$name]}" -max_total_time="$seconds" "${common[@]}" -print_final_stats=1 \
    -artifact_prefix="$root/$artifacts/" "${own[@]}" "$@" "$root/$corpus" "${extra[@]}") >"$run/fuzz.log" 2>&1 &
  pid=$!
}
# A final statistic of a run's log (libFuzzer's stat::NAME), or "?".
final_stat() { sed -n "s/^stat::$2: *//p" "$1/fuzz.log" | tail -n 1 | grep . || echo '?'; }
# The input a run left behind, if any.
artifact() { sed -n 's/.*Test unit written to //p' "$1/fuzz.log" | tail -n 1; }

if [ "$1" = keep ]; then
  name=$2
  known "$name"
  corpus=build/fuzz-corpus/$name
  if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    echo "fuzz: no working corpus in $corpus: run scripts/fuzz.sh $name SECONDS first" >&2
    exit 2
  fi
  # The merge adds to its first folder the inputs of the others that reach
  # code the first does not, under names of their own hash, at its top; so
  # the seeds go below it, each folder in one of its own.
  work=$(mktemp -d "$root/build/fuzz-runs/keep-$name.XXXX")
  target_seeds "$name" extra
  target_options "$name" own
  mkdir -p "$work/merged" "fuzz/corpus/$name"
  k=0
  for seed in "${extra[@]}"; do
    k=$((k + 1))
    mkdir "$work/merged/seed-$k"
    [ -d "$seed" ] && cp -r "$seed/." "$work/merged/seed-$k/"
  done
  before=$(find "fuzz/corpus/$name" -type f | wc -l)
  (cd "$work" && nice "${binary[$name]}" -merge=1 "${common[@]}" "${own[@]}" "$work/merged" "$root/$corpus") \
    >"$work/merge.log" 2>&1 || {
    echo "fuzz: the merge failed; log in $work/merge.log" >&2
    exit 1
  }
  added=0
  for unit in "$work"/merged/*; do
    [ -f "$unit" ] || continue
    cp "$unit" "fuzz/corpus/$name/"
    added=$((added + 1))
  done
  echo "fuzz: $name: $added of the $(find "$corpus" -type f | wc -l) inputs in $corpus reach new code;" \
    "fuzz/corpus/$name holds $((before + added)) (was $before)" >&2
  exit 0
fi

target=$1
seconds=$2
shift 2

if [ "$target" != all ]; then
  known "$target"
  echo "fuzz: $target for $seconds s" >&2
  nice=
  start "$target" "$seconds" "$@"
  status=0
  wait "$pid" || status=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|peak_rss_mb)|==[0-9]+==ERROR|SUMMARY|Test unit written)' \
    "$run/fuzz.log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target FOUND A FAULT (exit $status); input in build/fuzz-artifacts/$target/, log in $run/fuzz.log" >&2
    exit 1
  fi
  exit 0
fi

# Every target at once, for SECONDS in all: with more targets than cores
# each gets a share of the machine rather than a turn.
echo "fuzz: ${#names[@]} targets at once for $seconds s on $(nproc) cores" >&2
nice="nice -n 10"
declare -A runs pids
for name in "${names[@]}"; do
  start "$name" "$seconds" "$@"
  runs[$name]=$run
  pids[$name]=$pid
done
found=0
total=0
printf '%-10s %14s %10s %9s %8s  %s\n' target executions per-second new-units rss-mb result
for name in "${names[@]}"; do
  run=${runs[$name]}
  status=0
  wait "${pids[$name]}" || status=$?
  executions=$(final_stat "$run" number_of_executed_units)
  [[ $executions =~ ^[0-9]+$ ]] && total=$((total + executions))
  result=ok
  if [ "$status" -ne 0 ]; then
    found=1
    input=$(artifact "$run")
    result="FOUND A FAULT (exit $status): ${input:-no input written}; log $run/fuzz.log"
  fi
  printf '%-10s %14s %10s %9s %8s  %s\n' "$name" "$executions" "$(final_stat "$run" average_exec_per_sec)" \
    "$(final_stat "$run" new_units_added)" "$(final_stat "$run" peak_rss_mb)" "$result"
done
printf '%-10s %14s\n' total "$total"
exit "$found"
