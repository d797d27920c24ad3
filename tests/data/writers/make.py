#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The pictures every writer of the project is held to: each is a PNG and
its raw pixels (.rgb or .rgba, rows top first, no header), and the YRV file
the library's one rule makes of them (yrv_encode_pixels with its defaults).
The tool, the gdk-pixbuf and Qt modules, Pillow and the npm package must
each write exactly these bytes from the same pixels.

    make.py LIBYRV [--check]    writes the files here, or checks them

Run with Debian's python3 (Pillow)."""
import ctypes
import sys
from pathlib import Path

from PIL import Image

HERE = Path(__file__).resolve().parent


def two_colours():
    """64 x 48, two colours in stripes and a square: 8-bit."""
    a, b = (200, 40, 16), (16, 80, 240)
    return 64, 48, 3, [a if (x // 4 + (y // 12)) % 2 == 0 or 20 <= x < 30 and 10 <= y < 20 else b
                       for y in range(48) for x in range(64)]


def three_hundred_colours():
    """60 x 50, exactly 300 colours at five bits a channel, in runs: 15-bit."""
    pixels = []
    for y in range(50):
        for x in range(60):
            k = (y * 60 + x) // 10 % 300
            pixels.append(((k % 20) * 13, (k // 20) * 17, (k * 7) % 256 & 0xF8 | 5))
    return 60, 50, 3, pixels


def translucent():
    """32 x 32 with alpha from 0 to 255 over four colours, put on white."""
    colours = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (30, 30, 30)]
    return 32, 32, 4, [colours[(x // 8 + y // 8) % 4] + (x * 8 + y // 4,) for y in range(32) for x in range(32)]


PICTURES = {"two-colours": two_colours, "three-hundred-colours": three_hundred_colours, "translucent": translucent}


def encode(lib, width, height, channels, raw):
    lib.yrv_encode_pixels.restype = ctypes.c_int
    out = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t()
    layout = 2 if channels == 3 else 4  # YRV_LAYOUT_RGB24, YRV_LAYOUT_RGBA32
    status = lib.yrv_encode_pixels(ctypes.c_uint32(width), ctypes.c_uint32(height), ctypes.c_int(layout),
                                   raw, ctypes.c_size_t(len(raw)), ctypes.c_size_t(0), None,
                                   ctypes.byref(out), ctypes.byref(size), None, None)
    if status != 0:
        raise SystemExit(f"make.py: yrv_encode_pixels gave status {status}")
    data = ctypes.string_at(out, size.value)
    lib.yrv_free(out)
    return data


def main():
    lib = ctypes.CDLL(sys.argv[1])
    check = "--check" in sys.argv[2:]
    wrong = []
    for name, make in PICTURES.items():
        width, height, channels, pixels = make()
        raw = bytes(v for pixel in pixels for v in pixel)
        mode = "RGB" if channels == 3 else "RGBA"
        files = {f"{name}.{mode.lower()}": raw, f"{name}.yrv": encode(lib, width, height, channels, raw)}
        for file, data in files.items():
            if check:
                if (HERE / file).read_bytes() != data:
                    wrong.append(file)
            else:
                (HERE / file).write_bytes(data)
        png = HERE / f"{name}.png"
        if check:
            if Image.open(png).tobytes() != raw:
                wrong.append(png.name)
        else:
            Image.frombytes(mode, (width, height), raw).save(png, optimize=True)
    if wrong:
        raise SystemExit("make.py: not what the library makes now: " + ", ".join(wrong))


main()
