#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page yrv(1) against the tool: every option that `yrv --help`
# and each `yrv COMMAND --help` lists, every command, and every key that
# `yrv info --json --check` writes appear in it, in bold (as a term, not in
# passing); and the page renders through groff without a warning and
# through man, with the tool's version in its footer.
# Usage: check_manual.sh YRV PAGE SAMPLE
set -euo pipefail
yrv=$1 page=$2 sample=$3
fail=0
[ -s "$page" ] || { echo "$page is missing or empty"; exit 1; }

# The page in bold: \fBterm\fR. A term is listed once however many commands
# have it.
bold=$(grep -o '\\fB[^\\]*\\fR' "$page" | sed 's/^\\fB//; s/\\fR$//' | sort -u)
listed() { grep -qxF -- "$1" <<<"$bold"; }

# CLI11 lists each option as "  -o,--output TYPE ..." at the start of a line.
options() { "$yrv" "$@" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'; }
commands=(info decode encode show)
for command in "" "${commands[@]}"; do
  while read -r option; do
    listed "$option" || { echo "yrv ${command:+$command }--help lists $option; the page does not"; fail=1; }
  done < <(options $command)
done
for command in "${commands[@]}"; do
  "$yrv" --help | grep -q "^  $command " || { echo "yrv --help does not list $command"; fail=1; }
  grep -q "^\\\\fB$command\\\\fR" "$page" || { echo "the page has no entry for $command"; fail=1; }
done

# The JSON keys, as the tool writes them.
keys=$("$yrv" info --json --check "$sample" | grep -o '"[A-Za-z]*":' | tr -d '":')
[ -n "$keys" ] || { echo "yrv info --json wrote no keys"; fail=1; }
for key in $keys; do
  listed "$key" || { echo "yrv info --json writes $key; the page does not list it"; fail=1; }
done

# It renders: groff with every warning on says nothing, and man shows it
# with the version the tool reports.
if ! warnings=$(groff -man -Tutf8 -wall -z "$page" 2>&1) || [ -n "$warnings" ]; then
  echo "groff warns about the page:"
  echo "$warnings"
  fail=1
fi
version=$("$yrv" --version | sed 's/^yrv //')
text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -P cat -l "$page" 2>&1) || { echo "man -l fails: $text"; fail=1; }
grep -q '^NAME$' <<<"$text" || { echo "man -l shows no NAME section"; fail=1; }
grep -q "^ifyrv $version " <<<"$text" || { echo "the page's footer does not name ifyrv $version"; fail=1; }

[ $fail -eq 0 ] && echo "yrv(1) lists every option, command and JSON key, and renders"
exit $fail
