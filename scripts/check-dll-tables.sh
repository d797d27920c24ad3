#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built plug-in module from the outside, as a loader sees it: a DLL
# of the toolchain's architecture (PE32 i386 for .spi, PE32+ x86-64 for .sph)
# exporting exactly the five plain names at ordinals 1 to 5 and their wide
# twins at 6 to 10, and importing nothing but Windows system DLLs.
# It also checks that the version resource names the product and its version.
# Usage: check-dll-tables.sh OBJDUMP MODULE [VERSION]
set -euo pipefail
objdump=$1
module=$2
version=${3:-}
fail=0

headers=$("$objdump" -p "$module")
case "$(basename "$objdump")" in
  x86_64-*) format=pei-x86-64 ;;
  *) format=pei-i386 ;;
esac
grep -q "file format $format\$" <<<"$("$objdump" -f "$module")" || { echo "not a $format file: $module"; fail=1; }
grep -q '^[[:space:]]*DLL$' <<<"$headers" || { echo "not a DLL: $module"; fail=1; }

# objdump lists the names sorted, each with its ordinal minus the base.
expected='base=1
0 GetPicture
1 GetPictureInfo
5 GetPictureInfoW
6 GetPictureW
2 GetPluginInfo
7 GetPluginInfoW
3 GetPreview
8 GetPreviewW
4 IsSupported
9 IsSupportedW'
actual=$(awk '
  /Export Address Table -- Ordinal Base/ { print "base=" $NF }
  /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && NF == 0 { names = 0 }
  names { gsub(/[\[\]]/, ""); print $1, $2 }' <<<"$headers")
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
done < <(awk '/DLL Name:/ { print $3 }' <<<"$headers")

# Resource strings are UTF-16; each value follows its key.
resource=$(strings -e l "$module")
for pair in "ProductName ifyrv" "OriginalFilename $(basename "$module")" ${version:+"FileVersion $version"}; do
  key=${pair%% *}
  value=${pair#* }
  if ! grep -A1 -x "$key" <<<"$resource" | tail -n 1 | grep -qx "$value"; then
    echo "version resource lacks $key = $value"
    fail=1
  fi
done

if [ $fail -eq 0 ]; then
  echo "module tables: exports and imports as expected"
fi
exit $fail
