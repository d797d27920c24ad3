#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop pieces as a user installs them to a prefix other than /usr:
# cmake --install into a prefix of its own, then the README's steps for such
# a prefix, done privately: the MIME database compiled in the prefix, and a
# loaders.cache of the system's modules and the prefix's one, written to a
# file instead of over the system's (--update-cache). Then, with nothing of
# the build tree in reach:
#   - gdk-pixbuf-query-loaders takes the installed module, which finds the
#     prefix's libyrv.so.1 through its run path; the Qt plug-ins and
#     yrv-thumbnailer find it too;
#   - the installed thumbnailer entry, run as a file manager runs it, makes
#     thumbnails through the installed yrv-thumbnailer (the prefix's bin on
#     PATH, as a session would have it);
#   - the viewers' entries for YRV pictures are valid, and the desktops'
#     index of them (mimeinfo.cache, update-desktop-database's) names them.
# The desktop.open tests then open pictures from this prefix.
#   install_check.sh BUILD_TREE WORK_DIR QUERY_LOADERS SYSTEM_MODULEDIR MODULEDIR QT_PLUGINDIRS PYTHON CHECK SAMPLE
# (MODULEDIR and the Qt plugins folders, separated by colons, relative to
# the prefix, as the tree installs them.)
set -euo pipefail
build=$1 work=$2 query=$3 system_moduledir=$4 moduledir=$5 python=$7 check=$8 sample=$9
IFS=: read -r -a qt_plugindirs <<< "$6"

fail() {
  echo "install: $*" >&2
  exit 1
}

prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "install failed; see $work/install.log"
modules=("$moduledir/libpixbufloader-yrv.so" bin/yrv-thumbnailer)
for dir in "${qt_plugindirs[@]}"; do
  modules+=("$dir/imageformats/libqyrv.so")
done
entries=(share/applications/yrv-open-{eog,ristretto,lximage-qt,gwenview}.desktop)
lists=(share/applications/{,xfce-,lxqt-,kde-}mimeapps.list)
for file in share/mime/packages/yrv.xml share/thumbnailers/yrv.thumbnailer "${modules[@]}" "${entries[@]}" "${lists[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
library=$(find "$prefix" -name libyrv.so.1)
[ -n "$library" ] || fail "libyrv.so.1 is not installed"

# Each module, and the thumbnailer, finds the prefix's libyrv by itself.
unset LD_LIBRARY_PATH
for module in "${modules[@]}"; do
  found=$(ldd "$prefix/$module" | awk '$1 == "libyrv.so.1" { print $3 }')
  [ "$(realpath -m "$found")" = "$(realpath "$library")" ] || fail "$module finds libyrv.so.1 at '$found'"
done

# The README's steps, privately.
update-mime-database "$prefix/share/mime"
(cd "$prefix" && desktop-file-validate "${entries[@]}") || fail "the viewers' entries are not valid"
update-desktop-database "$prefix/share/applications"
for entry in "${entries[@]}"; do
  grep -q "^image/x-yrv=.*${entry##*/}" "$prefix/share/applications/mimeinfo.cache" ||
    fail "update-desktop-database did not index ${entry##*/}"
done
system_modules=()
for module in "$system_moduledir"/*.so; do
  case $module in *yrv*) ;; *) system_modules+=("$module") ;; esac
done
"$query" "${system_modules[@]}" "$prefix/$moduledir/libpixbufloader-yrv.so" > "$work/loaders.cache" 2> "$work/query.log"
grep -q '"image/x-yrv"' "$work/loaders.cache" ||
  fail "gdk-pixbuf-query-loaders did not take the installed module: $(cat "$work/query.log")"

mkdir -p "$work/data-home"
XDG_DATA_HOME="$work/data-home" GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" XDG_DATA_DIRS="$prefix/share:/usr/share" \
  PATH="$prefix/bin:$PATH" YRV_LIBRARY="$library" "$python" "$check" thumbnail "$prefix/share/thumbnailers/yrv.thumbnailer" "$sample" \
  "$work/thumbnails"
echo "install: the installed MIME type, loader, plug-ins, thumbnailer and viewers' entries work from $prefix"
