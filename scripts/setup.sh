#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing. Safe to run again: it does nothing when everything is there.
set -euo pipefail

native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev libdeflate-dev liblz4-dev g++-multilib valgrind libcli11-dev imagemagick)
# libyrv as other programs use it: the install test's pkg-config, and the
# Python package's tests with Debian's own interpreter and its packages.
library=(pkg-config python3 python3-pil python3-numpy python3-pytest)
# The tool's readers, its terminal drawing (libchafa's pkg-config file needs
# glib's, which libchafa-dev does not pull in) and JSON, and what its tests
# drive it with.
tool=(libjpeg62-turbo-dev libgif-dev libchafa-dev libglib2.0-dev nlohmann-json3-dev tmux)
windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine32:i386 wine64)
# scripts/bench.sh (setup.sh bench) also needs the pictures' sources and the
# 32-bit libraries of its -m32 tree.
bench=(imagemagick python3-skimage libwebp-dev libpng-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386 liblz4-dev:i386 libwebp-dev:i386)
# The m32 tree builds GoogleTest from its sources and links 32-bit zlib and
# libpng, and the tool's 32-bit libraries.
m32=(g++-multilib googletest zlib1g-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386 libgif-dev:i386 libchafa-dev:i386
  libglib2.0-dev:i386)
wanted=("${native[@]}" "${library[@]}" "${tool[@]}" "${windows[@]}" "${m32[@]}")
[ "${1:-}" = bench ] && wanted+=("${bench[@]}")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these Debian packages are needed and missing: ${missing[*]}" >&2
  echo "setup: as root, run: dpkg --add-architecture i386 && apt-get update && apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
