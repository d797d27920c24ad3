# SPDX-License-Identifier: MIT
"""What the tests share: the fixtures, and the bitmap beside each one (the
exact DIB the plug-in hands a host) read into the pixels a caller must get.

Run by CTest with Debian's /usr/bin/python3, YRV_LIBRARY naming the built
libyrv.so and YRV_TEST_DATA the fixtures."""

import os
import pathlib
import struct
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "adapters" / "python"))
DATA = pathlib.Path(os.environ.get("YRV_TEST_DATA", ROOT / "tests" / "data"))
VALID = sorted((DATA / "valid").glob("*.yrv"))
README = ROOT / "README.md"

if not VALID:
    raise RuntimeError(f"no fixtures in {DATA / 'valid'}")


class Expected:
    """A fixture's bitmap: mode "P" (indices, palette as 768 RGB bytes) or
    "RGB", rows top-down without padding."""

    def __init__(self, bmp_path):
        bmp = bmp_path.read_bytes()
        bits_at = struct.unpack_from("<I", bmp, 10)[0]
        width, height, _, bit_count = struct.unpack_from("<iiHH", bmp, 18)
        self.size = (width, height)
        self.mode = "P" if bit_count == 8 else "RGB"
        row_bytes = width * (bit_count // 8)
        stride = (row_bytes + 3) & ~3
        rows = [bmp[bits_at + (height - 1 - y) * stride:][:row_bytes] for y in range(height)]
        pixels = b"".join(rows)
        self.palette = None
        if self.mode == "P":
            quads = bmp[14 + 40:14 + 40 + 1024]
            self.palette = _swap_blue_red(quads, 4)
            self.pixels = pixels
        else:
            self.pixels = _swap_blue_red(pixels, 3)


def _swap_blue_red(data, step):
    """Blue-green-red(-x) groups of step bytes to red-green-blue triples."""
    count = len(data) // step
    out = bytearray(3 * count)
    out[0::3] = data[2::step]
    out[1::3] = data[1::step]
    out[2::3] = data[0::step]
    return bytes(out)


@pytest.fixture(params=VALID, ids=[path.stem for path in VALID])
def fixture(request):
    """A valid fixture: (its path, what it must decode to)."""
    return request.param, Expected(request.param.with_suffix(".bmp"))


def readme_example(name):
    """The fenced block after "<!-- example: NAME -->" in the README."""
    lines = README.read_text().splitlines()
    start = lines.index(f"<!-- example: {name} -->") + 2
    end = next(k for k in range(start, len(lines)) if lines[k].startswith("```"))
    return "\n".join(lines[start:end]) + "\n"
