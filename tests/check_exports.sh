#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The symbols a shared library exports must be exactly the functions its
# public header declares: nothing of the layers under it leaks out (a caller
# could come to depend on it), and nothing declared is missing.
#   check_exports.sh LIBRARY HEADER C_COMPILER INCLUDE_DIR...
# The header is run through the preprocessor, so comments and macros do not
# count; a declared function is a yrv_ name followed by "(".
set -euo pipefail
library=$1
header=$2
cc=$3
shift 3
includes=()
for dir in "$@"; do includes+=(-I "$dir"); done

declared=$("$cc" -E -P "${includes[@]}" -x c "$header" | tr -s ' \t\n' ' ' |
  grep -oE '\byrv_[a-z0-9_]+ ?\(' | tr -d ' (' | sort -u)
# Defined dynamic symbols without their version suffix (name@@YRV_1), less
# the version node's own absolute symbol.
exported=$(nm -D --defined-only "$library" | awk '!($2 == "A" && $3 ~ /^YRV_/) { sub(/@.*/, "", $3); print $3 }' |
  sort -u)

if [ -z "$declared" ]; then
  echo "check_exports: no functions found in $header" >&2
  exit 1
fi
if [ "$declared" != "$exported" ]; then
  echo "check_exports: $library does not export exactly what $header declares" >&2
  diff <(echo "$declared") <(echo "$exported") | sed -n 's/^< /  declared, not exported: /p; s/^> /  exported, not declared: /p' >&2
  exit 1
fi
echo "check_exports: $(echo "$declared" | wc -l) functions, all exported, nothing else"
