#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program of the build under Wine, quietly, in the project's
# own Wine prefixes (never the user's ~/.wine): a 32-bit one by default, a
# 64-bit one after --win64.
# Usage: wine-run.sh [--win64] PROGRAM [ARGUMENT...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${1:-}" = --win64 ]; then
  shift
  export WINEARCH=win64
  export WINEPREFIX="${YRV_WINEPREFIX64:-$here/build/wineprefix64}"
else
  export WINEARCH=win32
  export WINEPREFIX="${YRV_WINEPREFIX:-$here/build/wineprefix}"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts on first use of the prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
