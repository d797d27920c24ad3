#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks yrv.exe from the outside, as Windows's loader sees it: a console
# program for x86-64 (PE32+) that imports nothing but Windows system DLLs
# (the C and C++ runtimes, zlib, libpng, giflib and libjpeg-turbo are all
# inside), with its manifest and a version resource that names the product
# and its version.
# Usage: check_tables.sh OBJDUMP PROGRAM VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/pe_tables.sh"
fail=0
pe_read "$1" "$2"
pe_is_console_program
pe_imports_only KERNEL32 msvcrt
grep -q 'longPathAware>true<' <(strings "$2") || pe_fault "no manifest with longPathAware"
pe_version_resource yrv.exe "$3"
[ $fail -eq 0 ] && echo "program tables: a console program importing only $(pe_imported_dlls | xargs)"
exit $fail
