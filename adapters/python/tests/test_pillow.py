# SPDX-License-Identifier: MIT
"""YRV in Pillow: every fixture opens with exactly its bitmap's pixels,
opening reads only the header, bad and cut files raise Pillow's exceptions,
saving then opening gives the same picture, and the README's lines run."""

import io
import os
import random
import subprocess
import sys
import textwrap
import time
import warnings

import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import yrv.pillow
from conftest import DATA, VALID, readme_example


def test_every_fixture_opens_with_its_pixels(fixture):
    path, expected = fixture
    with Image.open(path) as image:
        assert image.format == "YRV"
        assert (image.size, image.mode) == (expected.size, expected.mode)
        if expected.mode == "P":
            assert bytes(image.getpalette("RGB")) == expected.palette
        assert image.tobytes() == expected.pixels


def test_opening_reads_only_the_header(tmp_path):
    data = (VALID[0].parent / "t8-w01-ramp.yrv").read_bytes()  # a 256-entry table: the stream at 548
    header_only = tmp_path / "header.yrv"
    header_only.write_bytes(data[:548])
    with Image.open(header_only) as image:
        assert image.size == (1, 40) and image.mode == "P"
        assert image.palette.getdata()[1] == yrv.decode(data).palette  # without loading
        with pytest.raises(OSError, match="truncated"):
            image.load()

    class Counting(io.BytesIO):
        furthest = 0

        def read(self, size=-1):
            chunk = super().read(size)
            Counting.furthest = max(Counting.furthest, self.tell())
            return chunk

    with Image.open(Counting(data)) as image:
        assert image.size == (1, 40)
        assert Counting.furthest <= 548
        image.load()
    assert Counting.furthest == len(data)


def test_a_file_cut_short_loads_only_when_pillow_is_told_to(tmp_path, monkeypatch):
    data = (VALID[0].parent / "c15-w17-gradient.yrv").read_bytes()
    cut = tmp_path / "cut.yrv"
    cut.write_bytes(data[:len(data) // 2])
    with Image.open(cut) as image, pytest.raises(OSError, match="truncated"):
        image.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(cut) as image:
        assert image.tobytes() == yrv.decode(cut).bytes


def test_what_is_no_yrv_picture_is_not_identified(tmp_path):
    header = bytearray((VALID[0].parent / "n8-w03-ramp.yrv").read_bytes())
    header[0x1C:0x1E] = b"\0\0"  # zero width
    for name, data in (("zero-width.yrv", bytes(header)), ("short.yrv", b"\x83\xa1\0\0"), ("text.yrv", b"hello")):
        (tmp_path / name).write_bytes(data)
        with pytest.raises(UnidentifiedImageError):
            Image.open(tmp_path / name)


def test_every_prefix_and_changed_byte_opens_or_raises():
    data = (VALID[0].parent / "edge-table-3-entries.yrv").read_bytes()
    damaged = [data[:n] for n in range(len(data))]
    damaged += [data[:k] + bytes([data[k] ^ 0x5A]) + data[k + 1:] for k in range(len(data))]
    for sample in damaged:
        try:
            with Image.open(io.BytesIO(sample)) as image:
                image.load()
        except (UnidentifiedImageError, OSError):
            pass


@pytest.mark.parametrize("name", ["t8-640x480-landscape", "edge-table-3-entries", "n8-w17-noise", "c15-w48-noise"])
def test_saved_pictures_open_as_themselves(tmp_path, name):
    with Image.open(VALID[0].parent / f"{name}.yrv") as image:
        image.save(tmp_path / "again.yrv", parse="greedy")
        with Image.open(tmp_path / "again.yrv") as again:
            assert (again.mode, again.size) == (image.mode, image.size)
            assert again.tobytes() == image.tobytes()
            assert again.getpalette() == image.getpalette()


def test_other_modes_are_saved_by_the_librarys_rule(tmp_path):
    gradient = Image.linear_gradient("L").resize((40, 30))
    rgba = Image.merge("RGBA", [gradient, gradient.transpose(Image.Transpose.FLIP_LEFT_RIGHT), gradient,
                                gradient.transpose(Image.Transpose.FLIP_TOP_BOTTOM)])
    on_white = Image.alpha_composite(Image.new("RGBA", rgba.size, "white"), rgba).convert("RGB")
    noise = Image.frombytes("RGB", (40, 30), random.Random(3).randbytes(3 * 1200))  # > 256 colours
    cases = [
        (gradient, "P", lambda back: back.convert("L").tobytes() == bytes(v & 0xF8 for v in gradient.tobytes())),
        (gradient.convert("1"), "P", lambda back: set(back.convert("L").tobytes()) == {0, 248}),
        (gradient.convert("P"), "P", lambda back: back.tobytes() == gradient.convert("P").tobytes()),
        # Alpha on white, by the library's rounding: at most one level off
        # Pillow's own compositing before the five bits are kept.
        (rgba, None, lambda back: max(abs(a - (b & 0xF8)) for a, b in
                                      zip(back.convert("RGB").tobytes(), on_white.tobytes())) <= 8),
        (Image.new("RGB", (9, 4), (250, 10, 130)), "P", lambda back: back.getpalette()[:3] == [248, 8, 128]),
        (noise, "RGB", lambda back: back.tobytes() == bytes(v & 0xF8 for v in noise.tobytes())),
    ]
    for image, mode, same in cases:
        path = tmp_path / f"{image.mode}.yrv"
        image.save(path)
        with Image.open(path) as back:
            assert mode is None or back.mode == mode, image.mode
            assert same(back), image.mode
    small = Image.new("RGB", (3, 3), "red")
    small.save(tmp_path / "red15.yrv", depth=15)
    assert yrv.info(tmp_path / "red15.yrv").depth == 15


@pytest.mark.skipif(not os.environ.get("YRV_TOOL"), reason="the yrv tool is not named (YRV_TOOL)")
def test_saving_writes_what_the_tool_writes(tmp_path):
    # Few colours and some alpha: the tool and Pillow meet in the library's
    # rule, byte for byte.
    image = Image.new("RGBA", (12, 7), (255, 255, 255, 0))
    image.paste((200, 30, 90, 255), (2, 1, 9, 5))
    image.paste((10, 200, 30, 128), (5, 3, 12, 7))
    image.save(tmp_path / "in.png")
    subprocess.run([os.environ["YRV_TOOL"], "encode", "-q", "-o", str(tmp_path / "tool.yrv"), str(tmp_path / "in.png")],
                   check=True)
    image.save(tmp_path / "pillow.yrv")
    assert (tmp_path / "pillow.yrv").read_bytes() == (tmp_path / "tool.yrv").read_bytes()


@pytest.mark.parametrize("name", ["two-colours", "three-hundred-colours", "translucent"])
def test_saving_writes_what_every_writer_writes(tmp_path, name):
    # The pictures every writer of the project is held to: Pillow's save of
    # their PNG is exactly the file beside it.
    writers = DATA / "writers"
    Image.open(writers / f"{name}.png").save(tmp_path / "out.yrv")
    assert (tmp_path / "out.yrv").read_bytes() == (writers / f"{name}.yrv").read_bytes()


def _claiming(tmp_path, width, height, pixel_format=1):
    header = bytearray(32)
    header[0:2] = b"\x83\xa1"
    header[0x10] = pixel_format
    header[0x1C:0x20] = width.to_bytes(2, "little") + height.to_bytes(2, "little")
    path = tmp_path / f"{width}x{height}.yrv"
    path.write_bytes(bytes(header))
    return path


def test_pillows_pixel_limit_holds_as_for_its_own_formats(tmp_path, monkeypatch):
    largest = _claiming(tmp_path, 65535, 32767)  # the most pixels an 8-bit picture may have, in 32 bytes
    started = time.monotonic()
    with pytest.raises(Image.DecompressionBombError):
        Image.open(largest)
    assert time.monotonic() - started < 5

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with Image.open(_claiming(tmp_path, 8000, 6000, 2)) as photo:  # 48 million pixels: no warning
            assert photo.size == (8000, 6000)
            monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
            photo.load()
            assert photo.getextrema() == ((0, 0),) * 3

    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 40 * 1000 * 1000)
    with pytest.warns(Image.DecompressionBombWarning), Image.open(_claiming(tmp_path, 8000, 6000, 2)) as image:
        # The library has the same bound: lowered after opening, the load
        # refuses before anything is decoded.
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000)
        with pytest.raises(Image.DecompressionBombError):
            image.load()
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 20 * 1000 * 1000)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(_claiming(tmp_path, 8000, 6000, 2))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    with Image.open(largest) as image:
        assert image.size == (65535, 32767)

    # Past the format's own limit no viewer shows it: not a picture Pillow
    # can read, whatever its limit.
    with pytest.raises(UnidentifiedImageError):
        Image.open(_claiming(tmp_path, 65535, 65535, 2))


def test_loading_decodes_into_the_image_itself(tmp_path):
    path = _claiming(tmp_path, 4000, 3000, 2)  # the stream missing: every pixel black
    probe = textwrap.dedent(f"""
        import resource
        from PIL import Image, ImageFile
        import yrv.pillow
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        image = Image.open({str(path)!r})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        image.load()
        grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
        print(grown / (4 * 4000 * 3000))  # Pillow keeps RGB in four bytes a pixel
    """)
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert float(run.stdout) < 1.2


def test_the_readme_lines_run(tmp_path, monkeypatch):
    (tmp_path / "picture.yrv").write_bytes((VALID[0].parent / "c15-w07-checker.yrv").read_bytes())
    monkeypatch.chdir(tmp_path)
    exec(compile(readme_example("pillow.py"), "README.md", "exec"), {})
    with Image.open(tmp_path / "picture.png") as png:
        assert png.convert("RGB").tobytes() == yrv.decode(tmp_path / "picture.yrv").bytes
    assert os.path.getsize(tmp_path / "picture.png") > 0


def test_register_is_the_import_and_harmless_again(fixture):
    path, expected = fixture
    yrv.pillow.register()
    yrv.pillow.register()
    assert Image.ID.count("YRV") == 1
    assert (Image.EXTENSION[".yrv"], Image.MIME["YRV"]) == ("YRV", "image/x-yrv")
    with Image.open(path) as image:
        assert image.format == "YRV" and image.tobytes() == expected.pixels
