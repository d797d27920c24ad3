#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Creates the project's two Wine prefixes (32-bit and 64-bit) once, before
# tests run in parallel, and proves that Wine can start in each; fails loudly
# when it cannot, so no Wine check is ever skipped silently.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if ! command -v wine >/dev/null; then
  echo "wine-prepare: wine is not installed; run scripts/setup.sh as root" >&2
  exit 1
fi

prepare() {
  local arch=$1 prefix=$2
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine-prepare: creating the $arch Wine prefix $prefix (first run only)" >&2
    WINEPREFIX="$prefix" WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine-prepare: Wine could not create its $arch prefix in $prefix" >&2
    exit 1
  fi
  # One server for the whole run, kept until 30 s after its last client: a
  # test that starts while a server is shutting down gets "Connection reset
  # by peer" instead of running. The server counts its 30 s only once a
  # client has come and gone, so one does at once; a run that uses no Wine
  # then leaves no server behind.
  WINEPREFIX="$prefix" wineserver -p30 || true
  WINEPREFIX="$prefix" WINEARCH=$arch WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1 || true
}

prepare win32 "${YRV_WINEPREFIX:-$root/build/wineprefix}"
prepare win64 "${YRV_WINEPREFIX64:-$root/build/wineprefix64}"
