#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file and script of the repository names its licence on its
# first line (after a #!, <?xml or <!doctype line, or a manual page's title
# line, which scdoc wants first), as
# "SPDX-License-Identifier: MIT" in the file's own comment syntax. Each
# tracked file is either of a kind that carries it (code, build files,
# scripts, definition and resource files) or of a kind that cannot or need
# not (pictures and corpora, JSON, documents, the Debian packaging's data),
# and a file of neither kind fails the check, so that a new kind of file
# gets a decision rather than slipping through.
# The files are git's tracked ones; outside a git work tree (an unpacked
# source tarball) every file but the build's and npm's.
# Usage: check_licence_headers.sh SOURCE_DIR
set -euo pipefail
cd "$1"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z; }
else
  list() { find . \( -path ./build -o -path ./dist -o -path ./adapters/web/node_modules -o -path ./.git \) -prune -o -type f -printf '%P\0'; }
fi

# "carries", "exempt" or "unknown", by the file's path.
kind() {
  case $1 in
    fuzz/corpus/* | tests/data/* | *.yrv | *.bmp | *.gif | *.jpg | *.png) echo exempt ;; # pictures and corpora
    *.json) echo exempt ;;                       # no comments in JSON (CMake presets, npm, Qt's metadata)
    *.md | LICENSE | */README.txt | THIRD-PARTY-NOTICES.txt) echo exempt ;; # documents
    .gitignore | */.gitignore) echo exempt ;;
    */py.typed) echo exempt ;;                   # an empty marker: the package has type hints
    debian/rules) echo carries ;;                # a makefile; the rest of debian/ is the packaging's data,
    debian/*) echo exempt ;;                     # with the licence in debian/copyright
    */CMakeLists.txt | CMakeLists.txt | *.cmake | *.cmake.in) echo carries ;;
    *.c | *.cpp | *.h | *.h.in) echo carries ;;
    *.sh | *.py | *.mjs | *.js | *.ts | .ci/run) echo carries ;;
    *.html | *.css) echo carries ;;
    *.def | *.rc.in | *.manifest.in | *.map | *.pc.in | *.xml | *.thumbnailer | *.magic | *.scd.in) echo carries ;;
    *.desktop | *mimeapps.list) echo carries ;;  # desktop entries and their lists
    *.toml) echo carries ;;
    *) echo unknown ;;
  esac
}

fail=0
checked=0
while IFS= read -r -d '' file; do
  case $(kind "$file") in
    exempt) continue ;;
    unknown)
      echo "$file: of no kind this check knows: add it to release/check_licence_headers.sh"
      fail=1
      continue ;;
  esac
  checked=$((checked + 1))
  head=$(head -n 2 "$file")
  first=${head%%$'\n'*}
  line=$first
  case $first in
    '#!'* | '<?xml'* | '<!doctype'* | '<!DOCTYPE'*) line=$(sed -n 2p <<<"$head") ;;
  esac
  [[ $file == *.scd.in ]] && line=$(sed -n 2p <<<"$head")
  if [[ $line != *"SPDX-License-Identifier: MIT"* ]]; then
    echo "$file: its first line does not say SPDX-License-Identifier: MIT"
    fail=1
  fi
done < <(list)

[ $fail -eq 0 ] && echo "$checked files carry SPDX-License-Identifier: MIT"
exit $fail
