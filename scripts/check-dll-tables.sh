#!/usr/bin/env bash
# Checks a built plug-in module from the outside, as a loader sees it: a PE32
# i386 DLL exporting exactly the five plain names at ordinals 1 to 5, and
# importing nothing but Windows system DLLs.
# Usage: check-dll-tables.sh OBJDUMP MODULE
set -euo pipefail
objdump=$1
module=$2
fail=0

headers=$("$objdump" -p "$module")
"$objdump" -f "$module" | grep -q 'file format pei-i386' || { echo "not a PE32 i386 file: $module"; fail=1; }
echo "$headers" | grep -q 'Characteristics.*DLL' || echo "$headers" | grep -q '^[[:space:]]*DLL$' \
  || { echo "not a DLL: $module"; fail=1; }

expected='base=1
0 GetPicture
1 GetPictureInfo
2 GetPluginInfo
3 GetPreview
4 IsSupported'
# The bracketed number in objdump's name table is the ordinal minus the base.
actual=$(echo "$headers" | awk '
  /Export Address Table -- Ordinal Base/ { print "base=" $NF }
  /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && NF == 0 { names = 0 }
  names { gsub(/[\[\]]/, ""); print $1, $2 }')
if [ "$actual" != "$expected" ]; then
  echo "exports differ; expected:"; echo "$expected"; echo "found:"; echo "$actual"
  fail=1
fi

allowed='^(KERNEL32|msvcrt)\.dll$'
while read -r dll; do
  if ! [[ $dll =~ $allowed ]]; then
    echo "imports a non-system DLL: $dll"
    fail=1
  fi
done < <(echo "$headers" | awk '/DLL Name:/ { print $3 }')

if [ $fail -eq 0 ]; then
  echo "module tables: exports and imports as expected"
fi
exit $fail
