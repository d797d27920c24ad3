#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks yrvwic.dll from the outside, as a loader and regsvr32 see it: a DLL
# of the toolchain's architecture exporting exactly the four COM server
# entry points at ordinals 1 to 4, importing nothing but Windows system
# DLLs, with a version resource that names the product and its version.
# Usage: check_module.sh OBJDUMP MODULE [VERSION]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/pe_tables.sh"
fail=0
pe_read "$1" "$2"
pe_is_dll
pe_exports DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer
# COM (ole32), the registry (advapi32), the thumbnail's DIB section (gdi32),
# Explorer's file-type notice (shell32), and the C runtime every Windows has.
pe_imports_only KERNEL32 msvcrt ole32 ADVAPI32 GDI32 SHELL32
pe_version_resource yrvwic.dll "${3:-}"
[ $fail -eq 0 ] && echo "module tables: exports and imports as expected"
exit $fail
