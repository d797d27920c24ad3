#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# yrv.exe under 64-bit Wine against the Linux tool: each command runs once
# with each tool, in two copies of the same inputs, and everything must come
# out the same, byte for byte: every file written (PNG, BMP, YRV), standard
# output, the exit status, and the messages on standard error. The one
# difference allowed is the separator in the paths the tool makes itself (it
# joins an output's folder and name with \ on Windows): the Windows tool's
# messages are compared with each \ read as /; no message holds a \
# otherwise. Messages are compared as sorted lines, since a batch reports
# from several threads in any order.
#
# The commands: --version and a command's --help; info (text, --json,
# --check) over the samples and the fixtures; decode to PNG and to BMP;
# encode from those PNGs (8-bit, with the quantiser where a picture has more
# colours, --depth 15 and --depth auto), from the fixtures' BMPs and from a
# JPEG and a GIF, and decode the results again; a batch with bad, cut and
# missing files and a folder, and outputs that exist; standard input and
# output; a name outside any ANSI code page; a usage error; pictures past
# the limits. Then what only Windows has: * expanded by the tool, names in
# any case, and show saying why it cannot draw.
# Usage: same_as_linux.sh YRV_EXE LINUX_YRV SOURCE_DIR WORK_DIR
set -euo pipefail
exe=$1
linux=$2
source=$3
work=$4
wine="$source/scripts/wine-run.sh --win64"

if [ ! -x "$linux" ]; then
  echo "the Linux tool $linux is missing: this test compares yrv.exe with the native tree's yrv;" \
    "build it first (scripts/build.sh native, which scripts/test.sh runs)" >&2
  exit 1
fi
for tool in convert cmp diff; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/inputs"
cd "$work/inputs"
mkdir samples valid invalid photos
cp "$source"/samples/*.yrv samples/
cp "$source"/tests/data/valid/*.yrv "$source"/tests/data/valid/*.bmp valid/
cp "$source"/tests/data/invalid/*.yrv invalid/
head -c 3000 samples/palette.yrv > invalid/cut.yrv
cp samples/palette.yrv "samples/日本語 é.yrv"
# A JPEG (4:2:0, as cameras write them) and a GIF made by ImageMagick.
convert logo: -resize 320x240 photos/logo.jpg
convert rose: photos/rose.gif
# The largest picture the format allows, 65535 x 32768 at 8 bits, in a
# 32-byte header with no stream: refused from the header at the defaults.
mkdir limits
printf '\203\241\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0\377\377\0\200' > limits/bomb.yrv
cd "$work"
cp -a inputs linux
cp -a inputs windows
mkdir log

failures=0
step=0
# same STATUS ARGUMENT...: runs one command in both copies, which must
# exit with STATUS, and compares what each printed and returned; the files
# are compared at the end. Standard input is $stdin, or nothing. The
# commands are written in
# the Linux copy, where the shell expands their patterns, and the Windows
# copy has the same files by then.
same() {
  local expected=$1
  shift
  step=$((step + 1))
  local log=$work/log/$step status=0 command="yrv $*"
  [ ${#command} -gt 100 ] && command="${command:0:100}..."
  (cd "$work/linux" && "$linux" "$@" < "${stdin:-/dev/null}" > "$log.linux.out" 2> "$log.linux.err") || status=$?
  echo "$status" > "$log.linux.status"
  status=0
  (cd "$work/windows" && $wine "$exe" "$@" < "${stdin:-/dev/null}" > "$log.windows.out" 2> "$log.windows.err") ||
    status=$?
  echo "$status" > "$log.windows.status"
  sort "$log.linux.err" > "$log.linux.messages"
  tr '\\' '/' < "$log.windows.err" | sort > "$log.windows.messages"
  if [ "$(cat "$log.linux.status")" != "$expected" ]; then
    echo "FAIL: $command: the Linux tool exited $(cat "$log.linux.status"), not $expected:"
    head -5 "$log.linux.err"
    failures=$((failures + 1))
  fi
  local part
  for part in status out messages; do
    if ! cmp -s "$log.linux.$part" "$log.windows.$part"; then
      echo "FAIL: $command: the $part (Linux, then Windows):"
      diff "$log.linux.$part" "$log.windows.$part" | head -20 || true
      failures=$((failures + 1))
    fi
  done
  echo "$command: exit $expected, $(wc -l < "$log.linux.out") lines out, $(wc -l < "$log.linux.err") messages"
}

cd "$work/linux"

same 0 --version
same 0 decode --help
same 0 info samples/*.yrv valid/*.yrv
same 0 info --json --check samples/*.yrv valid/*.yrv invalid/cut.yrv
same 0 decode -q -d png samples/*.yrv valid/*.yrv
same 0 decode -q --format bmp -d bmp samples/*.yrv valid/*.yrv
same 0 encode -q -d back png/*.png
same 0 encode -q --depth 15 -d back15 png/gradient.png png/c15-w48-noise.png png/palette.png
same 0 encode -q -d frombmp valid/*.bmp
same 0 encode -q -d fromphotos photos/logo.jpg photos/rose.gif
same 0 encode -q --depth auto -d auto png/*.png photos/logo.jpg photos/rose.gif
same 0 decode -q -d again back/*.yrv fromphotos/*.yrv
same 0 decode -q --format bmp -d again15 back15/*.yrv
same 0 decode -q -d againbmp frombmp/*.yrv
same 1 decode -j 2 -d batch samples/palette.yrv invalid/*.yrv missing.yrv photos valid/t8-w01-ramp.yrv
same 1 decode -o png/palette.png samples/palette.yrv
same 1 decode -d png samples/gradient.yrv
same 0 decode -f -o png/palette.png samples/gradient.yrv
same 0 decode -o - samples/gradient.yrv
same 0 info --json "samples/日本語 é.yrv"
same 0 decode -o "png/日本語 é.bmp" "samples/日本語 é.yrv"
same 2 encode --colours 300 png/palette.png
same 1 decode -d limits limits/bomb.yrv
same 1 info --check limits/bomb.yrv
same 0 info --json --max-pixels 50000 --max-bytes none samples/*.yrv valid/*.yrv limits/bomb.yrv
same 1 decode -q --max-pixels 50000 -d limited samples/*.yrv
same 1 decode -q --format bmp --max-bytes 60000 -d limitedbmp samples/*.yrv
stdin=$work/inputs/samples/palette.yrv same 0 info -
cd "$work"

# The files: every output of every command, byte for byte.
if ! diff -r linux windows; then
  echo "FAIL: the files written differ (above)"
  failures=$((failures + 1))
fi
count=$(find linux -newer inputs -type f | wc -l)
echo "files written by each tool: $count"

# Windows only. The tool expands * itself (cmd.exe leaves it to programs):
# the names in the order the folder lists them, so compared sorted.
(cd windows && $wine "$exe" info 'samples/*.yrv') | sort > windows.expanded
(cd linux && "$linux" info samples/*.yrv) | sort > linux.expanded
cmp linux.expanded windows.expanded || { echo "FAIL: yrv.exe info 'samples/*.yrv' differs:"; diff linux.expanded windows.expanded; failures=$((failures + 1)); }
# Windows's names are one file in any case: two inputs that would write
# the same output under two spellings are a usage error there.
status=0
(cd windows && $wine "$exe" decode -d twice samples/palette.yrv SAMPLES/Palette.YRV 2> ../twice.err) || status=$?
if [ $status -ne 2 ] || ! grep -q "would both write" twice.err || [ -e windows/twice ]; then
  echo "FAIL: yrv.exe decode of palette.yrv and Palette.YRV should be a usage error; it exited $status with:"
  cat twice.err
  failures=$((failures + 1))
fi
status=0
(cd windows && $wine "$exe" show samples/palette.yrv > ../show.out 2> ../show.err) || status=$?
if [ $status -ne 1 ] || [ -s show.out ] || ! grep -q "^yrv: this build of yrv cannot draw pictures in the terminal" show.err; then
  echo "FAIL: yrv.exe show should say that it cannot draw and exit 1; it exited $status with:"
  cat show.out show.err
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures differences between yrv.exe and the Linux tool"
  exit 1
fi
echo "yrv.exe and the Linux tool: the same in all $step commands"
