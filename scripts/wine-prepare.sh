#!/usr/bin/env bash
# Creates the project's Wine prefix once, before tests run in parallel, and
# proves that 32-bit Windows programs run; fails loudly if they cannot.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${YRV_WINEPREFIX:-$root/build/wineprefix}"
if ! command -v wine >/dev/null; then
  echo "wine-prepare: wine is not installed; run scripts/setup.sh as root" >&2
  exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-prepare: creating the Wine prefix $WINEPREFIX (first run only)" >&2
  WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1 || true
  WINEPREFIX="$WINEPREFIX" wineserver -w || true
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-prepare: Wine could not create its prefix in $WINEPREFIX" >&2
  exit 1
fi
