#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages on this machine, as a user installs them: dpkg -i of
# every package the build made (not the debug symbols), then, with nothing
# of the source or build trees in reach,
#   - the installed yrv decodes a sample to the same PNG bytes as the
#     tree's tool, and its manual page is found and renders;
#   - gdk-pixbuf's own loader list names the loader (its package trigger
#     ran) and gdk-pixbuf-pixdata loads the sample through it, at its size;
#     the MIME database knows image/x-yrv (shared-mime-info's trigger ran);
#   - both Qt plug-ins and the loader find the installed libyrv.so.1;
#   - GIMP (gimp-console, with a settings folder of its own) opens the
#     sample through the installed file plug-in, at its size;
#   - imlib2 finds its loader in its own folder: feh lists the sample as a
#     YRV picture of its size, and imlib2_conv writes its pixels as the
#     tree's tool does;
#   - libvips' own programs find the module in libvips' folder: vips
#     loads the sample with the tree's tool's pixels, vipsheader names the
#     loader, and vips writes a YRV picture that the installed yrv reads;
#   - Debian's python3 imports the installed package, over the installed
#     library, with the project's version, and decodes the sample;
#   - pkg-config names the version;
#   - ImageMagick's convert lists YRV and decodes the sample as the tool does;
# and dpkg --purge of them all. The machine must be as it was before: the
# same packages in the same states, the same loaders.cache, the same MIME
# database, the same applications' index and thumbnailers. It needs root,
# and refuses to run while any of the packages is installed already. A
# failure still purges what it installed.
# Usage: check_debian_install.sh DEB_DIR VERSION TOOL SAMPLE WORK_DIR
set -euo pipefail
debs=$1 version=$2 tool=$3 sample=$4 work=$5
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
loaders_cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache

fail() {
  echo "install: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "installing packages needs root"
mapfile -t packages < <(find "$debs" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' | sort)
[ ${#packages[@]} -gt 0 ] || fail "no packages in $debs (the debian.build test makes them)"
names=()
for deb in "${packages[@]}"; do
  names+=("$(dpkg-deb -f "$deb" Package)")
done
for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -qv 'not-installed'; then
    fail "$name is installed already; this check installs and removes the packages itself: dpkg --purge it first"
  fi
done

rm -rf "$work"
mkdir -p "$work"
snapshot() {
  dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort > "$1.packages"
  sha256sum "$loaders_cache" > "$1.loaders"
  (cd /usr/share/mime && find . -type f | LC_ALL=C sort | xargs sha256sum) > "$1.mime"
  # The desktops' index of applications (desktop-file-utils' trigger
  # rebuilds mimeinfo.cache), their default lists and the thumbnailers.
  (cd /usr/share && find applications thumbnailers -type f 2>/dev/null | LC_ALL=C sort | xargs -r sha256sum) > "$1.desktop"
}
snapshot "$work/before"

installed=0
purge() {
  [ $installed -eq 1 ] || return 0
  installed=0
  dpkg --purge "${names[@]}" > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; return 1; }
}
trap 'purge || true' EXIT

installed=1
dpkg -i "${packages[@]}" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i failed"; }
errors=0
check() {
  echo "install: $*" >&2
  errors=1
}

# The tool and its manual page.
cd "$work"
[ "$(/usr/bin/yrv --version)" = "yrv $version" ] || check "/usr/bin/yrv --version says $(/usr/bin/yrv --version)"
/usr/bin/yrv decode -q "$sample" -o installed.png && "$tool" decode -q "$sample" -o tree.png ||
  check "yrv decode failed"
cmp -s installed.png tree.png || check "the installed yrv and the tree's decode $sample to different PNGs"
[ "$(man -w yrv)" = /usr/share/man/man1/yrv.1.gz ] || check "man finds yrv(1) at '$(man -w yrv 2>&1)'"
MANWIDTH=80 man -P cat yrv 2>&1 | grep -q "^ifyrv $version " || check "man yrv does not show the page of $version"

# gdk-pixbuf, through the system's own list of loaders.
grep -q "libpixbufloader-yrv.so" "$loaders_cache" || check "$loaders_cache does not name the loader"
if gdk-pixbuf-pixdata "$sample" pixdata 2> pixdata.log; then
  size=$("$tool" info --json "$sample" | sed 's/.*"width":\([0-9]*\),"height":\([0-9]*\).*/\1 \2/')
  # GdkPixdata: magic, length, type, row stride, then width and height, big-endian.
  [ "$(od -An -tu4 --endian=big -j16 -N8 pixdata | xargs)" = "$size" ] ||
    check "gdk-pixbuf-pixdata gives a picture of $(od -An -tu4 --endian=big -j16 -N8 pixdata | xargs), not $size"
else
  check "gdk-pixbuf-pixdata cannot load $sample: $(cat pixdata.log)"
fi
[ -f /usr/share/mime/image/x-yrv.xml ] || check "the MIME database has no image/x-yrv"
for module in /usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-yrv.so \
              /usr/lib/$multiarch/qt5/plugins/imageformats/libqyrv.so /usr/lib/$multiarch/qt6/plugins/imageformats/libqyrv.so \
              /usr/lib/gimp/2.0/plug-ins/file-yrv/file-yrv; do
  found=$(ldd "$module" | awk '$1 == "libyrv.so.1" { print $3 }')
  [ "$(realpath -m "$found")" = "/usr/lib/$multiarch/libyrv.so.1.0.0" ] || check "$module finds libyrv.so.1 at '$found'"
done

# GIMP, from its own plug-in folder: a fresh GIMP2_DIRECTORY has no gimprc.
mkdir -p gimp2
GIMP2_DIRECTORY=$work/gimp2 HOME=$work gimp-console -i -d -f -b "(let ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$sample\" \"$sample\")))) (gimp-message (string-append \"yrv-size \" (number->string (car (gimp-image-width img))) \" \" (number->string (car (gimp-image-height img))))))" \
  -b "(gimp-quit 0)" > gimp.log 2>&1 || check "gimp-console failed: $(cat gimp.log)"
size=$("$tool" info --json "$sample" | sed 's/.*"width":\([0-9]*\),"height":\([0-9]*\).*/\1 \2/')
grep -q "yrv-size $size\$" gimp.log || check "GIMP does not open $sample at $size through the installed plug-in: $(cat gimp.log)"
# imlib2, through its own loader folder, as a user runs its programs.
imlib2_loader=/usr/lib/$multiarch/imlib2/loaders/yrv.so
found=$(ldd "$imlib2_loader" | awk '$1 == "libyrv.so.1" { print $3 }')
[ "$(realpath -m "$found")" = "/usr/lib/$multiarch/libyrv.so.1.0.0" ] || check "$imlib2_loader finds libyrv.so.1 at '$found'"
size=$("$tool" info --json "$sample" | sed 's/.*"width":\([0-9]*\),"height":\([0-9]*\).*/\1 \2/')
listed=$(env -i PATH=/usr/bin:/bin HOME="$work" feh -l "$sample" 2>&1 | awk 'NR == 2 { print $2, $3, $4 }')
[ "$listed" = "yrv $size" ] || check "feh lists $sample as '$listed', not 'yrv $size'"
if env -i PATH=/usr/bin:/bin HOME="$work" imlib2_conv "$sample" imlib2.png > imlib2.log 2>&1; then
  /usr/bin/python3 -c '
import sys
from PIL import Image
a, b = (Image.open(path).convert("RGB") for path in sys.argv[1:])
sys.exit(a.size != b.size or a.tobytes() != b.tobytes())' imlib2.png tree.png ||
    check "imlib2_conv and the tree's yrv decode $sample to different pixels"
else
  check "imlib2_conv cannot load $sample: $(cat imlib2.log)"
fi
# ImageMagick, with nothing set: its own module folder has the coder, which
# finds the installed libyrv and decodes the sample as the tool does.
magick_coder=$(find /usr/lib/$multiarch/ImageMagick-6.*/modules-Q16/coders -name yrv.so 2>/dev/null | head -n 1)
if [ -z "$magick_coder" ]; then
  check "no yrv.so in ImageMagick's coder folder"
else
  found=$(ldd "$magick_coder" | awk '$1 == "libyrv.so.1" { print $3 }')
  [ "$(realpath -m "$found")" = "/usr/lib/$multiarch/libyrv.so.1.0.0" ] || check "$magick_coder finds libyrv.so.1 at '$found'"
  env -u MAGICK_CODER_MODULE_PATH -u MAGICK_CONFIGURE_PATH convert -list format | grep -q '^ *YRV\* *YRV *rw-' ||
    check "convert -list format does not list YRV"
  if env -u MAGICK_CODER_MODULE_PATH convert "$sample" magick.png 2> magick.log; then
    [ "$(convert magick.png rgb:- | sha256sum)" = "$(convert tree.png rgb:- | sha256sum)" ] ||
      check "convert and the tool decode $sample to different pixels"
  else
    check "convert cannot read $sample: $(cat magick.log)"
  fi
fi
# libvips, as its programs run: its own module folder, no VIPSHOME.
vips_module=/usr/lib/$multiarch/vips-modules-8.14/vips-yrv.so
found=$(ldd "$vips_module" | awk '$1 == "libyrv.so.1" { print $3 }')
[ "$(realpath -m "$found")" = "/usr/lib/$multiarch/libyrv.so.1.0.0" ] || check "$vips_module finds libyrv.so.1 at '$found'"
[ "$(env -u VIPSHOME vipsheader -f vips-loader "$sample" 2>&1)" = yrvload ] ||
  check "vipsheader does not load $sample through yrvload: $(env -u VIPSHOME vipsheader -f vips-loader "$sample" 2>&1)"
# Both pictures as libvips' raw pixels, so that only the pixels count.
if env -u VIPSHOME vips rawsave "$sample" vips.raw 2> vips.log && env -u VIPSHOME vips rawsave tree.png tree.raw 2>> vips.log &&
   env -u VIPSHOME vips copy tree.png vips.yrv 2>> vips.log && /usr/bin/yrv info vips.yrv > /dev/null 2>> vips.log; then
  cmp -s vips.raw tree.raw || check "vips loads $sample with other pixels than the tree's yrv decodes"
else
  check "vips cannot load or save YRV pictures: $(cat vips.log)"
fi

# Python, as a user runs it: Debian's interpreter, nothing of ours on its path.
env -i PATH=/usr/bin:/bin HOME="$work" /usr/bin/python3 -I - "$sample" "$version" "$multiarch" > python.log 2>&1 <<'PYTHON' ||
import importlib.metadata, sys
import yrv, yrv.pillow
from PIL import Image
sample, version, multiarch = sys.argv[1:]
assert yrv.__file__.startswith("/usr/lib/python3/dist-packages/yrv/"), yrv.__file__
assert yrv.__version__ == version and importlib.metadata.version("yrv") == version, \
    (yrv.__version__, importlib.metadata.version("yrv"))
with open("/proc/self/maps") as maps:
    assert f"/usr/lib/{multiarch}/libyrv.so.1.0.0" in maps.read(), "libyrv is not the installed one"
picture = yrv.decode(sample)
assert Image.open(sample).size == (picture.width, picture.height)
PYTHON
  check "python3 cannot use the installed package: $(cat python.log)"
[ "$(pkg-config --modversion yrv)" = "$version" ] || check "pkg-config --modversion yrv says $(pkg-config --modversion yrv)"

purge || fail "dpkg --purge failed"
snapshot "$work/after"
for part in packages loaders mime desktop; do
  if ! diff "$work/before.$part" "$work/after.$part" > "$work/$part.diff"; then
    check "after the packages were removed, the $part differ from before:"
    head -n 20 "$work/$part.diff" >&2
  fi
done
[ $errors -eq 0 ] || exit 1
echo "install: ${#names[@]} packages installed, used and removed; the machine is as it was"
