#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks yrvwic.dll from the outside, as a loader and regsvr32 see it: a DLL
# of the toolchain's architecture exporting exactly the four COM server
# entry points at ordinals 1 to 4, importing nothing but Windows system
# DLLs, with a version resource that names the product and its version.
# Usage: check_module.sh OBJDUMP MODULE [VERSION]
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
0 DllCanUnloadNow
1 DllGetClassObject
2 DllRegisterServer
3 DllUnregisterServer'
actual=$(awk '
  /Export Address Table -- Ordinal Base/ { print "base=" $NF }
  /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && NF == 0 { names = 0 }
  names { gsub(/[\[\]]/, ""); print $1, $2 }' <<<"$headers")
if [ "$actual" != "$expected" ]; then
  echo "exports differ; expected:"; echo "$expected"; echo "found:"; echo "$actual"
  fail=1
fi

# COM (ole32), the registry (advapi32), the thumbnail's DIB section (gdi32),
# Explorer's file-type notice (shell32), and the C runtime every Windows has.
allowed='^(KERNEL32|msvcrt|ole32|ADVAPI32|GDI32|SHELL32)\.dll$'
while read -r dll; do
  if ! [[ $dll =~ $allowed ]]; then
    echo "imports a DLL outside the system's: $dll"
    fail=1
  fi
done < <(awk '/DLL Name:/ { print $3 }' <<<"$headers")

# Resource strings are UTF-16; each value follows its key.
resource=$(strings -e l "$module")
for pair in "ProductName ifyrv" "OriginalFilename yrvwic.dll" ${version:+"FileVersion $version"}; do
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
