#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need, and the web
# tests' npm packages, when any is missing, and fetches the Debian sources
# that yrv.exe's libraries are built from (scripts/fetch-sources.sh). Safe to
# run again: it does nothing when everything is there.
set -euo pipefail

native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev libdeflate-dev liblz4-dev g++-multilib valgrind libcli11-dev imagemagick)
# libyrv as other programs use it: the install test's pkg-config, and the
# Python package's tests with Debian's own interpreter and its packages; its
# wheel's build (setuptools, wheel, pip, offline) and test (venv, mypy).
library=(pkg-config python3 python3-pil python3-numpy python3-pytest)
library+=(python3-setuptools python3-wheel python3-pip python3-venv python3-mypy binutils unzip)
# The tool's readers, its terminal drawing (libchafa's pkg-config file needs
# glib's, which libchafa-dev does not pull in) and JSON, and what its tests
# drive it with.
tool=(libjpeg62-turbo-dev libgif-dev libchafa-dev libglib2.0-dev nlohmann-json3-dev tmux)
# Its manual page: scdoc makes it, man and groff show it.
tool+=(scdoc man-db groff-base)
# The desktop integrations (adapters/gdk-pixbuf, qt, mime): gdk-pixbuf and
# both Qts to build against, the MIME database's compiler, and the real
# programs the tests run (adapters/desktop): an X server without a screen,
# a D-Bus session, eog and lximage-qt, and gdk-pixbuf's thumbnailer.
desktop=(libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin qtbase5-dev qt6-base-dev shared-mime-info xvfb dbus-daemon eog lximage-qt imagemagick)
# Opening a picture as each desktop does (adapters/open): xdg-utils with
# mimetype, which it asks for a file's type outside GNOME, Xfce and KDE
# (Debian's xdg-utils recommends it), GLib's gio, desktop-file-utils, and
# KDE's opener kde-open5 in kde-cli-tools, without which xdg-utils opens
# nothing on KDE.
desktop+=(xdg-utils libfile-mimeinfo-perl libglib2.0-bin desktop-file-utils kde-cli-tools)
# More viewers shown pictures at 1:1 (gThumb, geeqie, Xfce's ristretto, KDE's
# gwenview), and xdotool for the key gwenview needs.
desktop+=(gthumb geeqie ristretto gwenview xdotool)
# GIMP's file plug-in (adapters/gimp): libgimp to build against, and GIMP
# itself for its tests (gimp-console's batch and the window under Xvfb).
desktop+=(libgimp2.0-dev gimp)
# The imlib2 loader (adapters/imlib2): imlib2's loader interface, and feh,
# the viewer its test runs.
imlib2=(libimlib2-dev feh)
# The ImageMagick 6 coder (adapters/imagemagick): MagickCore to build
# against, and the real convert, identify and mogrify its tests run.
magick=(libmagickcore-6.q16-dev imagemagick)
# The libvips module (adapters/vips): libvips 8.14 to build against, its
# programs the tests run (vips, vipsheader, vipsthumbnail), and its GObject
# introspection for the tests from Python.
desktop+=(libvips-dev libvips-tools gir1.2-vips-8.0 python3-gi)
# The desktops' thumbnail services (adapters/desktop/thumbnail_services.py):
# GNOME's thumbnail factory for Python with bubblewrap, its sandbox (two
# packages, 78 kB), Xfce's Tumbler (three, 1.1 MB), and KDE's thumbnail
# worker in kio-extras (22 packages, 39 MB, most of it Samba's client
# libraries) with KIO's headers for the program that asks it for previews
# as Dolphin does (37 packages, 23 MB).
desktop+=(gir1.2-gnomedesktop-3.0 python3-gi bubblewrap tumbler kio-extras libkf5kio-dev)
windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine32:i386 wine64)
# yrv.exe: the mingw-w64 zlib, the tools that fetch and unpack Debian's
# sources of its other libraries (scripts/fetch-sources.sh), and zip for the
# Windows archive (scripts/windows-archive.sh).
windows+=(libz-mingw-w64-dev dpkg-dev patch xz-utils debian-archive-keyring zip unzip)
# scripts/bench.sh (setup.sh bench) also needs the pictures' sources and the
# 32-bit libraries of its -m32 tree.
bench=(imagemagick python3-skimage libwebp-dev libpng-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386 liblz4-dev:i386 libwebp-dev:i386)
# The m32 tree builds GoogleTest from its sources and links 32-bit zlib and
# libpng, and the tool's 32-bit libraries.
m32=(g++-multilib googletest zlib1g-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386 libgif-dev:i386 libchafa-dev:i386
  libglib2.0-dev:i386)
# The web tree: emscripten, and Chromium for the browser tests; Node.js with
# npm from Debian only when the machine has none.
web=(emscripten chromium)
command -v node >/dev/null && command -v npm >/dev/null || web+=(nodejs npm)
# The Debian packages (debian/): their build tools and lintian, with what
# debian/control asks beyond the lists above, and build-essential, which
# dpkg-buildpackage requires of every build.
packaging=(build-essential debhelper dh-python dpkg-dev fakeroot lintian)
wanted=("${native[@]}" "${library[@]}" "${tool[@]}" "${desktop[@]}" "${imlib2[@]}" "${magick[@]}" "${windows[@]}" "${m32[@]}" "${web[@]}"
  "${packaging[@]}")
[ "${1:-}" = bench ] && wanted+=("${bench[@]}")

# The web tests' npm packages (adapters/web/package-lock.json) from the npm
# registry, again whenever the lock file changes. Their install scripts are
# not run: none of them needs one (esbuild's binary is a package of its own,
# @esbuild/linux-x64), and nothing may download a browser.
npm_packages() {
  local lock stamp=adapters/web/node_modules/.yrv-lock
  lock=$(sha256sum adapters/web/package-lock.json | cut -d' ' -f1)
  [ "$(cat "$stamp" 2>/dev/null)" = "$lock" ] && return 0
  echo "setup: installing the web tests' npm packages" >&2
  (cd adapters/web && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$lock" > "$stamp"
}
cd "$(dirname "${BASH_SOURCE[0]}")/.."

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  npm_packages
  scripts/fetch-sources.sh
  exit 0
fi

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
npm_packages
scripts/fetch-sources.sh
