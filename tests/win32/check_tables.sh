#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built plug-in module from the outside, as a loader sees it: a DLL
# of the toolchain's architecture (PE32 i386 for .spi, PE32+ x86-64 for .sph)
# exporting exactly the five plain names at ordinals 1 to 5 and their wide
# twins at 6 to 10, importing nothing but Windows system DLLs, with a version
# resource that names the product and its version.
# Usage: check_tables.sh OBJDUMP MODULE [VERSION]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/pe_tables.sh"
fail=0
pe_read "$1" "$2"
pe_is_dll
pe_exports GetPicture GetPictureInfo GetPluginInfo GetPreview IsSupported \
           GetPictureInfoW GetPictureW GetPluginInfoW GetPreviewW IsSupportedW
pe_imports_only KERNEL32 msvcrt
pe_version_resource "$(basename "$2")" "${3:-}"
[ $fail -eq 0 ] && echo "module tables: exports and imports as expected"
exit $fail
