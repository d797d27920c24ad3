# SPDX-License-Identifier: MIT
# The tables of a Windows module as its loader sees them, read with the
# toolchain's objdump: what the checks of the plug-in, the codec and yrv.exe
# hold them to. Sourced by those checks. Each function that finds a fault
# says so and sets fail=1, and the check goes on, so that one run lists
# every fault.

pe_fault() {
  echo "$*"
  fail=1
}

# pe_read OBJDUMP MODULE: reads the module's headers for the functions
# below; the file must be of objdump's architecture (PE32+ x86-64 for the
# x86_64 toolchain's, PE32 i386 otherwise).
pe_read() {
  pe_module=$2
  pe_headers=$("$1" -p "$2")
  local format=pei-i386
  case "$(basename "$1")" in x86_64-*) format=pei-x86-64 ;; esac
  grep -q "file format $format\$" <<<"$("$1" -f "$2")" || pe_fault "not a $format file: $2"
}

pe_is_dll() {
  grep -q '^[[:space:]]*DLL$' <<<"$pe_headers" || pe_fault "not a DLL: $pe_module"
}

pe_is_console_program() {
  grep -q '^Subsystem[[:space:]].*(Windows CUI)' <<<"$pe_headers" || pe_fault "not a console program: $pe_module"
  if grep -q '^[[:space:]]*DLL$' <<<"$pe_headers"; then pe_fault "a DLL, not a program: $pe_module"; fi
}

# pe_exports NAME...: the module exports exactly these names, the first at
# ordinal 1 and each next one at the next ordinal.
pe_exports() {
  local name index=0 expected actual
  # objdump lists the names sorted, each with its ordinal minus the base.
  expected="base=1"$'\n'$(for name in "$@"; do
    echo "$index $name"
    index=$((index + 1))
  done | LC_ALL=C sort -k2,2)
  actual=$(awk '
    /Export Address Table -- Ordinal Base/ { print "base=" $NF }
    /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && NF == 0 { names = 0 }
    names { gsub(/[\[\]]/, ""); print $1, $2 }' <<<"$pe_headers")
  if [ "$actual" != "$expected" ]; then
    pe_fault "exports differ; expected:"$'\n'"$expected"$'\n'"found:"$'\n'"$actual"
  fi
}

pe_imported_dlls() {
  awk '/DLL Name:/ { print $3 }' <<<"$pe_headers"
}

# pe_imports_only DLL...: it imports from these DLLs (named as the import
# table spells them) and no other.
pe_imports_only() {
  local dll allowed
  while read -r dll; do
    for allowed in "$@"; do
      [ "$dll" = "$allowed.dll" ] && continue 2
    done
    pe_fault "imports a DLL outside the system's: $dll"
  done < <(pe_imported_dlls)
}

# pe_version_resource ORIGINAL_FILENAME [VERSION]: the version resource
# names the product, the file, and (when given) the version.
pe_version_resource() {
  local pair key value resource
  # Resource strings are UTF-16; each value follows its key.
  resource=$(strings -e l "$pe_module")
  for pair in "ProductName ifyrv" "OriginalFilename $1" ${2:+"FileVersion $2"}; do
    key=${pair%% *}
    value=${pair#* }
    if ! grep -A1 -x "$key" <<<"$resource" | tail -n 1 | grep -qx "$value"; then
      pe_fault "version resource lacks $key = $value"
    fi
  done
}
