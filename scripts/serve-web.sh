#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the viewer page (the web tree) and serves it on localhost for a
# person to try, with Python's plain static server:
#   http://localhost:PORT/dist/viewer.html   (PORT 8017 unless given)
# and the package's browser module beside it (/src/browser.js). The page is
# one self-contained file: build/web/package/dist/viewer.html also opens
# from the file system as it is, and any static server can serve it.
# Usage: scripts/serve-web.sh [PORT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

port=${1:-8017}
scripts/setup.sh
scripts/build.sh web >/dev/null
echo "serve-web: http://localhost:$port/dist/viewer.html (Ctrl-C stops)" >&2
exec /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory build/web/package "$port"
