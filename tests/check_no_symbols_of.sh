#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A library holds no code of the given layers: none of the functions or
# data the layers' archives define for others to link (their global
# symbols; local ones are named by the compiler, .str.1 and the like, in
# any object) is defined in it, so libyrv stands on
# format/ and bitmap/ alone and carries nothing of the Susie plug-in or of
# its platform boundary.
#   check_no_symbols_of.sh LIBRARY ARCHIVE...
set -euo pipefail
library=$1
shift
symbols() { nm --defined-only "$@" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u; }
theirs=$(symbols "$@")
if [ -z "$theirs" ]; then
  echo "check_no_symbols_of: no symbols in $*" >&2
  exit 1
fi
found=$(comm -12 <(echo "$theirs") <(symbols "$library"))
if [ -n "$found" ]; then
  echo "check_no_symbols_of: $library holds code of $*:" >&2
  echo "$found" | c++filt | sed 's/^/  /' >&2
  exit 1
fi
echo "check_no_symbols_of: $(echo "$theirs" | wc -l) symbols of $# archives, none in $library"
