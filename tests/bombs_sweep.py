#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Every hostile file of tests/data/bombs through every surface that reads
pictures on Linux: the C interface (ctypes on libyrv.so), the tool, the
gdk-pixbuf loader (through gdk-pixbuf's own API, with gi) and Pillow. Each
run is a process of its own under an address-space limit far below what
the file claims, so a surface that allocated what the header says, or more
than the picture in its layout, fails here; each must end as the table
says. Prints the time and peak memory of every run: figures to read, not
to pass or fail on (the Qt plug-ins, the npm package and the WIC codec try
the largest of them in their own tests).

    bombs_sweep.py LIBYRV TOOL LOADERS_CACHE XDG_DATA_HOME ABI_JSON PYTHON_PACKAGE_DIR
(XDG_DATA_HOME holds the MIME type, by which gdk-pixbuf knows the files)"""
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

LIBYRV, TOOL, LOADERS, MIME, ABI, PACKAGE = sys.argv[1:7]
BOMBS = Path(__file__).resolve().parent / "data" / "bombs"
MIB = 1 << 20

# What each file is, and what every surface must make of it. The largest
# pictures and the table past the end are refused from their header (by
# Pillow's own bomb check first, where it has one); a header repeated as
# its stream decodes, cut short (which Pillow refuses, as it refuses every
# file cut short unless told otherwise); 2^28 pixels of one colour decode
# within the limits, or meet Pillow's bomb check.
REFUSED, DECODED, PILLOW_BOMB = "refused", "decoded", "Pillow's bomb check"
PILLOW = {"largest-8bit.yrv": PILLOW_BOMB, "largest-15bit.yrv": PILLOW_BOMB, "header-repeated.yrv": REFUSED,
          "long-fill.yrv": PILLOW_BOMB}
FILES = {
    "largest-8bit.yrv": (REFUSED, 64 * MIB),
    "largest-15bit.yrv": (REFUSED, 64 * MIB),
    "table-past-the-end.yrv": (REFUSED, 64 * MIB),
    "header-repeated.yrv": (DECODED, 256 * MIB),
    # 16384 x 16384: 256 MiB of indices, 768 MiB as RGB (gdk-pixbuf's).
    "long-fill.yrv": (DECODED, 1536 * MIB),
}

C_SURFACE = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
data = open(sys.argv[2], "rb").read()
class Info(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("depth", ctypes.c_uint32), ("rest", ctypes.c_uint8 * 2048)]
info = Info(); info.struct_size = ctypes.sizeof(Info)
status = lib.yrv_read_info(data, len(data), ctypes.byref(info), None)
if status != 0:
    sys.exit(10 + status)
pixels = ctypes.POINTER(ctypes.c_uint8)(); stride = ctypes.c_size_t()
layout = 1 if info.depth == 8 else 2   # INDEX8, RGB24
status = lib.yrv_decode_alloc(data, len(data), layout, ctypes.byref(pixels), ctypes.byref(stride), None, None)
lib.yrv_free(pixels)
sys.exit(0 if status == 0 else 10 + status)
"""

GDK_SURFACE = r"""
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
try:
    GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
except GLib.Error as error:
    print(error.message, file=sys.stderr)
    sys.exit(20)
"""

PILLOW_SURFACE = r"""
import sys
from PIL import Image
import yrv.pillow
try:
    Image.open(sys.argv[1]).load()
except Image.DecompressionBombError as error:
    print(error, file=sys.stderr)
    sys.exit(30)
except (OSError, SyntaxError) as error:
    print(error, file=sys.stderr)
    sys.exit(20)
"""


def surfaces(path, out):
    python = [sys.executable, "-c"]
    return {
        "C interface": python + [C_SURFACE, LIBYRV, str(path)],
        "tool": [TOOL, "decode", "-q", "-f", str(path), "-o", str(out / "out.bmp")],
        "gdk-pixbuf": python + [GDK_SURFACE, str(path)],
        "Pillow": python + [PILLOW_SURFACE, str(path)],
    }


def run(command, limit, env):
    """The exit status, the seconds and the peak resident MiB of one run."""
    def bound():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(command, env=env, preexec_fn=bound, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return child.returncode, seconds, usage.ru_maxrss / 1024, err.read().decode(errors="replace").strip()


def main():
    env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=LOADERS, XDG_DATA_HOME=MIME, XDG_DATA_DIRS="/usr/share", YRV_LIBRARY=LIBYRV, YRV_ABI=ABI, PYTHONPATH=PACKAGE,
               PYTHONDONTWRITEBYTECODE="1")
    faults = []
    print(f"{'file':24} {'surface':12} {'outcome':22} {'seconds':>8} {'peak MiB':>9}")
    with tempfile.TemporaryDirectory() as work:
        for name, (expected, limit) in FILES.items():
            for surface, command in surfaces(BOMBS / name, Path(work)).items():
                status, seconds, peak, err = run(command, limit, env)
                want = PILLOW.get(name, expected) if surface == "Pillow" else expected
                got = DECODED if status == 0 else PILLOW_BOMB if status == 30 else REFUSED
                print(f"{name:24} {surface:12} {got:22} {seconds:8.3f} {peak:9.0f}")
                # A crash (a signal) or a refusal that comes from running out
                # of the bound is never the outcome wanted.
                # The largest pictures must be refused by a limit (the C
                # surface exits 10 + YRV_STATUS_LIMIT_EXCEEDED).
                why = status == 27 or "limit" in err.lower() if name.startswith("largest") else True
                if got != want or not why or status < 0 or "memory" in err.lower():
                    faults.append(f"{name} through {surface}: {got} (status {status}), not {want}: {err[-300:]}")
    if faults:
        sys.exit("bombs_sweep:\n  " + "\n  ".join(faults))
    print(f"bombs_sweep: {len(FILES)} files through 4 surfaces, each as expected within its memory bound")


main()
