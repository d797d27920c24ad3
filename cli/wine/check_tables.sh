#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks yrv.exe from the outside, as Windows's loader sees it: a console
# program for x86-64 (PE32+) that imports nothing but Windows system DLLs
# (the C and C++ runtimes, zlib, libpng, giflib and libjpeg-turbo are all
# inside), with its manifest and a version resource that names the product
# and its version.
# Usage: check_tables.sh OBJDUMP PROGRAM VERSION
set -euo pipefail
objdump=$1
program=$2
version=$3
fail=0

headers=$("$objdump" -p "$program")
grep -q 'file format pei-x86-64$' <<<"$("$objdump" -f "$program")" || { echo "not a pei-x86-64 file: $program"; fail=1; }
grep -q '^Subsystem[[:space:]].*(Windows CUI)' <<<"$headers" || { echo "not a console program: $program"; fail=1; }
grep -q '^[[:space:]]*DLL$' <<<"$headers" && { echo "a DLL, not a program: $program"; fail=1; }

allowed='^(KERNEL32|msvcrt)\.dll$'
while read -r dll; do
  if ! [[ $dll =~ $allowed ]]; then
    echo "imports a DLL outside the system's: $dll"
    fail=1
  fi
done < <(awk '/DLL Name:/ { print $3 }' <<<"$headers")

grep -q 'longPathAware>true<' <(strings "$program") || { echo "no manifest with longPathAware"; fail=1; }
# Resource strings are UTF-16; each value follows its key.
resource=$(strings -e l "$program")
for pair in "ProductName ifyrv" "OriginalFilename yrv.exe" "FileVersion $version"; do
  key=${pair%% *}
  value=${pair#* }
  if ! grep -A1 -x "$key" <<<"$resource" | tail -n 1 | grep -qx "$value"; then
    echo "version resource lacks $key = $value"
    fail=1
  fi
done

if [ $fail -eq 0 ]; then
  echo "program tables: a console program importing only $(awk '/DLL Name:/ { printf "%s ", $3 }' <<<"$headers")"
fi
exit $fail
