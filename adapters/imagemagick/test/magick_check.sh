#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The coder in the real programs (convert, identify, mogrify), found by
# MAGICK_CODER_MODULE_PATH ahead of ImageMagick's own coders, under the
# machine's resource policy. One part a call, each a ctest test.
# Usage: magick_check.sh PART CODERS DATA YRV_TOOL MAGIC_XML_DIR WORK
set -euo pipefail
part=$1 coders=$2 data=$3 tool=$4 magic=$5 work=$6
system_coders=$(convert -list configure | awk '$1 == "CODER_PATH" { print $2 }')
export MAGICK_CODER_MODULE_PATH=$coders:$system_coders
rm -rf "$work" && mkdir -p "$work" && cd "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pixels() { convert "$1" rgb:- | sha256sum; }
# A command that must fail with ImageMagick's message naming the fault.
refuses() {
  local expected=$1
  shift
  if "$@" > out.log 2>&1; then
    fail "$* succeeded"
  elif ! grep -q -- "$expected" out.log; then
    fail "$* says '$(head -c 300 out.log)', not '$expected'"
  fi
}

case $part in
read)
  # Every valid fixture to PNG, with exactly the pixels of its .bmp.
  for yrv in "$data"/valid/*.yrv; do
    name=$(basename "$yrv" .yrv)
    convert "$yrv" "$name.png" || { fail "convert $name.yrv"; continue; }
    [ "$(pixels "$name.png")" = "$(pixels "${yrv%.yrv}.bmp")" ] || fail "$name.png differs from $name.bmp"
  done
  # The prefix names the format whatever the file is called, and a magic.xml
  # in the configuration path lets ImageMagick tell it by content.
  cp "$data/valid/c15-w48-noise.yrv" noise.dat
  convert yrv:noise.dat prefix.png && [ "$(pixels prefix.png)" = "$(pixels "$data/valid/c15-w48-noise.bmp")" ] ||
    fail "yrv:noise.dat"
  MAGICK_CONFIGURE_PATH=$magic convert noise.dat content.png &&
    [ "$(pixels content.png)" = "$(pixels "$data/valid/c15-w48-noise.bmp")" ] || fail "noise.dat by content"
  # From standard input, which ImageMagick reads as a blob.
  convert yrv:- stdin.png < "$data/valid/t8-w17-rings.yrv" &&
    [ "$(pixels stdin.png)" = "$(pixels "$data/valid/t8-w17-rings.bmp")" ] || fail "yrv:- from standard input"
  ;;
identify)
  # Size, depth, class and colours from the header alone (identify pings),
  # also for a header that claims far more than the policy allows.
  # (The name, then the format, size, geometry, depth, colour space and,
  # for PseudoClass, the colours; yrv:depth is the picture's own.)
  while read -r file expected; do
    got="$(identify "$data/$file" 2>&1 | cut -d' ' -f2,3,5,6,7 | sed 's/ [0-9]*B$//')"
    got+=" $(identify -ping -format '%[yrv:depth]' "$data/$file" 2>&1)"
    [ "$got" = "$expected" ] || fail "identify $file: '$got', not '$expected'"
  done <<'TABLE'
valid/t8-640x480-landscape.yrv YRV 640x480 8-bit sRGB 256c 8
valid/c15-640x480-gradient.yrv YRV 640x480 8-bit sRGB 15
valid/edge-table-3-entries.yrv YRV 6x5 8-bit sRGB 3c 8
bombs/largest-8bit.yrv YRV 65535x32768 8-bit sRGB 1c 8
TABLE
  ;;
write)
  # The writers' pictures byte for byte (the one rule), and back through
  # the tool to the same pixels.
  for png in "$data"/writers/*.png; do
    name=$(basename "$png" .png)
    convert "$png" "$name.yrv" || { fail "convert $name.png $name.yrv"; continue; }
    cmp -s "$name.yrv" "${png%.png}.yrv" || fail "$name.yrv differs from the writers' $name.yrv"
    "$tool" decode -q "$name.yrv" -o "$name.back.png" || fail "yrv decode $name.yrv"
  done
  [ "$(pixels two-colours.back.png)" = "$(pixels "$data/writers/two-colours.png")" ] || fail "two-colours round trip"
  # The defines, each checked by the tool's reading of the result.
  while IFS='|' read -r defines expected; do
    # shellcheck disable=SC2086
    convert "$data/writers/two-colours.png" $defines out.yrv && got=$("$tool" info out.yrv | cut -d' ' -f2-3) ||
      got="failed"
    [ "$got" = "$expected" ] || fail "$defines: '$got', not '$expected'"
  done <<'TABLE'
-define yrv:depth=15|64x48, 15-bit
-define yrv:depth=8|64x48, 8-bit
-define yrv:parse=greedy|64x48, 8-bit
-define yrv:parse=lazy -define yrv:depth=15|64x48, 15-bit
TABLE
  # A PseudoClass image keeps its own table order: a decoded 8-bit picture
  # written again gives the same indices and colours.
  convert "$data/valid/t8-w32-xor.yrv" again.yrv && "$tool" decode -q again.yrv -o again.png &&
    [ "$(pixels again.png)" = "$(pixels "$data/valid/t8-w32-xor.bmp")" ] || fail "t8-w32-xor written again"
  # mogrify writes in place, through the same coder.
  cp "$data/writers/translucent.png" mogrified.png
  mogrify -format yrv mogrified.png && cmp -s mogrified.yrv "$data/writers/translucent.yrv" || fail "mogrify -format yrv"
  # What the format cannot hold: ImageMagick's error, and no file left.
  refuses "more than 256" convert "$data/writers/three-hundred-colours.png" -define yrv:depth=8 many.yrv
  [ ! -e many.yrv ] || fail "a refused picture left many.yrv"
  refuses "yrv:depth=9" convert "$data/writers/two-colours.png" -define yrv:depth=9 bad.yrv
  refuses "yrv:parse=fast" convert "$data/writers/two-colours.png" -define yrv:parse=fast bad.yrv
  ;;
errors)
  # Malformed files and bombs: a non-zero exit and the library's words as
  # ImageMagick's error, no crash, no output.
  while read -r file expected; do
    refuses "$expected" convert "$data/$file" out.png
    [ ! -e out.png ] || { fail "$file left out.png"; rm -f out.png; }
  done <<'TABLE'
invalid/bad-signature.yrv not a YRV picture
invalid/colour-table-cut-short.yrv data ends inside the header or colour table
invalid/header-cut-at-31-bytes.yrv data ends inside the header or colour table
invalid/pixel-format-0.yrv pixel format (byte 0x10)
invalid/pixel-format-3.yrv pixel format (byte 0x10)
invalid/zero-height.yrv height is zero
invalid/zero-width.yrv width is zero
bombs/largest-8bit.yrv picture past the limits
bombs/largest-15bit.yrv picture past the limits
bombs/long-fill.yrv picture past the limits
bombs/table-past-the-end.yrv data ends inside the header or colour table
TABLE
  # A file cut short: its picture as a viewer shows it, with ImageMagick's
  # warning and the first missing pixel in yrv:truncated.
  head -c 3000 "$data/valid/t8-640x480-landscape.yrv" > cut.yrv
  convert cut.yrv cut.png 2> cut.log || fail "convert cut.yrv: $(cat cut.log)"
  grep -q "warning/yrv.c" cut.log && grep -q "the stream ends early" cut.log || fail "no warning for cut.yrv: $(cat cut.log)"
  "$tool" decode -q cut.yrv -o tool-cut.png 2> /dev/null
  [ "$(pixels cut.png)" = "$(pixels tool-cut.png)" ] || fail "cut.png differs from the tool's decode"
  [ "$(convert cut.yrv -format '%[yrv:truncated]' info: 2> /dev/null)" -gt 0 ] || fail "no yrv:truncated"
  ;;
limits)
  # The resource policy decides, from the header, before the pixel cache:
  # -limit lowers the machine's policy for one command.
  refuses "picture past the limits" convert -limit area 100KP "$data/valid/t8-640x480-landscape.yrv" out.png
  refuses "width or height exceeds limit" convert -limit width 600 "$data/valid/c15-640x480-gradient.yrv" out.png
  refuses "width or height exceeds limit" convert -limit height 400 "$data/valid/c15-640x480-gradient.yrv" out.png
  # 12 megapixels claimed by 288 bytes: refused under 1 MP, and never
  # allowed more memory than the picture's pixel cache.
  refuses "picture past the limits" convert -limit area 1MP "$data/bombs/header-repeated.yrv" out.png
  convert -limit area 1MP "$data/valid/t8-640x480-landscape.yrv" fits.png || fail "a picture within the limit"
  ;;
*)
  echo "magick_check.sh: no part '$part'" >&2
  exit 2
  ;;
esac
[ $failures -eq 0 ] || { echo "$part: $failures failures" >&2; exit 1; }
echo "$part: ok"
