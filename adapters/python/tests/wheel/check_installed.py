# SPDX-License-Identifier: MIT
"""Run by run.sh with the Python of a virtual environment the wheel is
installed in, from a folder outside the sources, with no PYTHONPATH or
YRV_LIBRARY: the package and the library it loads must be the wheel's.

    check_installed.py FIXTURES VERSION [pillow] [numpy] [mypy]

Each word asks for a part that must then be there: Pillow's plug-in,
NumPy's arrays, a type checker's view of the package. Without a word the
part is tried when its package is there, and the output says which ran."""

import importlib.metadata
import io
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import typing

fixtures, version, wanted = pathlib.Path(sys.argv[1]), sys.argv[2], set(sys.argv[3:])
pictures = sorted(fixtures.glob("*.yrv"))
assert pictures, f"no fixtures in {fixtures}"

import yrv  # noqa: E402

here = pathlib.Path(yrv.__file__).resolve().parent
assert pathlib.Path(sys.prefix).resolve() in here.parents, f"yrv from {here}, not from {sys.prefix}"
assert yrv.library_path == str(here / "_lib" / "libyrv.so.1"), f"libyrv from {yrv.library_path}"
assert yrv.__version__ == yrv.library_version == importlib.metadata.version("yrv") == version
assert (here / "py.typed").exists()
for public in (yrv.info, yrv.decode, yrv.encode, yrv.Info, yrv.Picture, yrv.YrvError):
    assert typing.get_type_hints(public), public
ran = ["library"]


def bitmap(path):
    """A fixture's .bmp as (width, height, mode, rows top first, palette)."""
    bmp = path.read_bytes()
    bits_at = struct.unpack_from("<I", bmp, 10)[0]
    width, height, _, bit_count = struct.unpack_from("<iiHH", bmp, 18)
    row_bytes = width * bit_count // 8
    stride = (row_bytes + 3) & ~3
    rows = b"".join(bmp[bits_at + (height - 1 - y) * stride:][:row_bytes] for y in range(height))
    if bit_count == 8:
        quads = bmp[54:54 + 1024]
        palette = bytes(channel for k in range(256) for channel in (quads[4 * k + 2], quads[4 * k + 1], quads[4 * k]))
        return width, height, "P", rows, palette
    rgb = bytearray(rows)
    rgb[0::3], rgb[2::3] = rows[2::3], rows[0::3]
    return width, height, "RGB", bytes(rgb), None


for path in pictures:
    width, height, mode, pixels, palette = bitmap(path.with_suffix(".bmp"))
    picture = yrv.decode(path)
    assert (picture.width, picture.height, picture.mode) == (width, height, mode), path.name
    assert picture.bytes == pixels and picture.palette == palette, path.name
    again = yrv.decode(yrv.encode(picture))
    assert (again.mode, again.bytes, again.palette) == (picture.mode, picture.bytes, picture.palette), path.name
    assert yrv.info(path).width == width
try:
    yrv.decode(b"not a picture")
except yrv.FormatError as error:
    assert error.name == "TRUNCATED_HEADER" or error.name == "BAD_SIGNATURE", error.name
else:
    raise AssertionError("a bad file decoded")


def present(name):
    try:
        __import__(name)
        return True
    except ImportError:
        if name in wanted:
            raise
        print(f"check_installed: {name} is not in this environment: its part is not tried here")
        return False


if present("numpy"):
    import numpy

    picture = yrv.decode(pictures[0])
    array = picture.array()
    assert numpy.shares_memory(array, numpy.frombuffer(picture.bytes, numpy.uint8))
    array[0, 0] = 255 - array[0, 0]  # one buffer: the picture sees it
    assert picture.bytes[0] == array.reshape(-1)[0]
    rgb = yrv.decode(pictures[-1], mode="RGB")
    assert yrv.decode(yrv.encode(rgb.array()), mode="RGB").bytes == rgb.bytes
    ran.append("numpy")

if present("PIL"):
    from PIL import Image

    import yrv.pillow

    yrv.pillow.register()  # as the import did: harmless
    assert Image.ID.count("YRV") == 1
    out = pathlib.Path(tempfile.mkdtemp())
    for path in pictures:
        width, height, mode, pixels, palette = bitmap(path.with_suffix(".bmp"))
        with Image.open(path) as image:
            assert (image.format, image.size, image.mode) == ("YRV", (width, height), mode), path.name
            assert image.tobytes() == pixels, path.name
            if mode == "P":
                assert bytes(image.getpalette("RGB")) == palette[:len(image.getpalette("RGB"))], path.name
            rgb = image.convert("RGB")
        rgb.save(out / "x.png")
        rgb.save(out / "x.yrv")
        with Image.open(out / "x.yrv") as saved, Image.open(out / "x.png") as png:
            assert saved.convert("RGB").tobytes() == rgb.tobytes() == png.tobytes(), path.name
    # Alpha by the library's one rule: onto white.
    Image.new("RGBA", (2, 1), (0, 0, 248, 0)).save(out / "alpha.yrv")
    assert Image.open(out / "alpha.yrv").convert("RGB").getpixel((0, 0)) == (248, 248, 248)
    ran.append("pillow")

if present("mypy"):
    # What a program that uses the package sees: the hints, not Any.
    sources = pathlib.Path(tempfile.mkdtemp())
    (sources / "good.py").write_text(
        "import yrv\n"
        "picture: yrv.Picture = yrv.decode(b'', mode='RGB', max_pixels=yrv.UNLIMITED)\n"
        "width: int = yrv.info(open('x', 'rb')).width + picture.height\n"
        "data: bytes = yrv.encode(picture, parse='greedy', background=(0, 0, 0))\n"
        "try:\n    yrv.encode(bytearray(3), 1, 1)\n"
        "except yrv.LimitExceededError as error:\n    status: int = error.status + error.offset\n"
        "print(yrv.Status.TOO_LARGE, picture.array().shape, yrv.library_path.upper())\n")
    (sources / "bad.py").write_text("import yrv\nyrv.decode(3)\nname: int = yrv.info('x').palette\n")
    config = sources / "mypy.ini"
    config.write_text("[mypy]\nstrict_optional = True\n[mypy-PIL.*]\nignore_missing_imports = True\n")

    def mypy(*targets):
        return subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config), "--no-incremental",
                               "--cache-dir", str(sources / "cache"), *targets],
                              cwd=sources, capture_output=True, text=True)

    for targets in (["good.py"], ["-p", "yrv"]):
        checked = mypy(*targets)
        assert checked.returncode == 0, checked.stdout + checked.stderr
    bad = mypy("bad.py")
    assert bad.returncode == 1 and bad.stdout.count("error:") == 2, bad.stdout + bad.stderr
    ran.append("mypy")

print(f"check_installed: {sys.version.split()[0]} in {sys.prefix}: {', '.join(ran)} ({len(pictures)} fixtures); "
      f"libyrv {yrv.library_version} from {yrv.library_path}")
