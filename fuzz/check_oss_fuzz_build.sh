#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/oss-fuzz-build.sh as a fuzzing service runs it: in an environment
# of only what such a service sets (clang, AddressSanitizer with
# -fsanitize=fuzzer-no-link, LIB_FUZZING_ENGINE=-fsanitize=fuzzer, a fresh
# OUT) and without a network. Then every target of the fuzz tree but the
# desktop adapters' (which the script leaves to it) must be in OUT with its
# seed corpus and options, and two must run from OUT: one on its seeds, and
# one that loads libyrv.so.1, from OUT/lib.
# Usage: check_oss_fuzz_build.sh SOURCE_DIR WORK_DIR FUZZ_TREE_TARGETS_TSV
set -euo pipefail
source_dir=$1
work=$2
manifest=$3
out=$work/out
# OUT is made afresh, so a file the script stops writing is missed; the
# build tree stays from run to run, as a service's WORK may.
rm -rf "$out" "$work/seeds"
mkdir -p "$out" "$work/tree"

flags="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
flags+=" -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
if ! unshare --map-root-user --net true 2>/dev/null; then
  echo "check_oss_fuzz_build: cannot run without a network here (unshare --net failed)" >&2
  exit 1
fi
unshare --map-root-user --net env -i PATH="$PATH" HOME="$work" CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" \
  LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT="$out" WORK="$work/tree" "$source_dir/scripts/oss-fuzz-build.sh"

failures=0
fail() {
  echo "check_oss_fuzz_build: $*" >&2
  failures=$((failures + 1))
}
targets=()
while IFS=$'\t' read -r name _; do
  case $name in pixbuf | qt) continue ;; esac
  targets+=("$name")
done <"$manifest"
[ ${#targets[@]} -gt 0 ] || fail "no targets in $manifest"
for name in "${targets[@]}"; do
  [ -x "$out/fuzz_$name" ] || fail "no fuzz_$name in OUT"
  zip=$out/fuzz_${name}_seed_corpus.zip
  if [ ! -f "$zip" ]; then
    fail "no fuzz_${name}_seed_corpus.zip in OUT"
    continue
  fi
  listed=$(unzip -Z1 "$zip")
  [ -n "$listed" ] || fail "fuzz_${name}_seed_corpus.zip is empty"
  ! grep -E '\.(bmp|txt|md)$' <<<"$listed" >/dev/null || fail "fuzz_${name}_seed_corpus.zip holds the fixtures' bitmaps or notes"
  grep -qx 'max_len = 16384' "$out/fuzz_$name.options" 2>/dev/null || fail "fuzz_$name.options has no max_len"
done
# The readers' allocation bound goes with them.
grep -qx 'malloc_limit_mb = 512' "$out/fuzz_bmp.options" || fail "fuzz_bmp.options has no malloc_limit_mb"

# A target on its seeds, as the service starts it.
mkdir -p "$work/seeds"
unzip -q "$out/fuzz_header_seed_corpus.zip" -d "$work/seeds"
if ! (cd "$work" && "$out/fuzz_header" -runs=100 -seed=1 "$work/seeds" >"$work/header.log" 2>&1) ||
  ! grep -q '^Done 100 runs' "$work/header.log"; then
  fail "fuzz_header did not run 100 inputs: $(tail -n 5 "$work/header.log")"
fi
# The one that loads the project's shared library, from OUT/lib.
if ! ldd "$out/fuzz_wic" | grep -q "libyrv.so.1 => $out/lib/libyrv.so.1"; then
  fail "fuzz_wic does not load libyrv.so.1 from OUT/lib: $(ldd "$out/fuzz_wic" | grep yrv)"
elif ! (cd "$work" && "$out/fuzz_wic" -runs=100 -seed=1 >"$work/wic.log" 2>&1); then
  fail "fuzz_wic failed: $(tail -n 5 "$work/wic.log")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "check_oss_fuzz_build: ${#targets[@]} targets in OUT, each with its seeds and options"
