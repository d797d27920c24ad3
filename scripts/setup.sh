#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing. Safe to run again: it does nothing when everything is there.
set -euo pipefail

native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev libdeflate-dev liblz4-dev g++-multilib valgrind libcli11-dev imagemagick)
# libyrv as other programs use it: the install test's pkg-config, and the
# Python package's tests with Debian's own interpreter and its packages.
library=(pkg-config python3 python3-pil python3-numpy python3-pytest)
# The desktop integrations (desktop/): gdk-pixbuf and both Qts to build
# against, the MIME database's compiler, and the real programs the tests
# run: an X server without a screen, a D-Bus session, eog and lximage-qt,
# and gdk-pixbuf's thumbnailer.
desktop=(libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin qtbase5-dev qt6-base-dev shared-mime-info xvfb dbus-daemon eog lximage-qt imagemagick)
windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine32:i386 wine64)
# scripts/bench.sh (setup.sh bench) also needs the pictures' sources and the
# 32-bit libraries of its -m32 tree.
bench=(imagemagick python3-skimage libbenchmark-dev:i386 libpng-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386 liblz4-dev:i386)
# The m32 tree builds GoogleTest from its sources and links 32-bit zlib and
# libpng.
m32=(g++-multilib googletest zlib1g-dev:i386 libpng-dev:i386)
wanted=("${native[@]}" "${library[@]}" "${desktop[@]}" "${windows[@]}" "${m32[@]}")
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
