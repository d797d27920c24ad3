# SPDX-License-Identifier: MIT
"""YRV in Pillow: every fixture opens with exactly its bitmap's pixels,
opening reads only the header, bad and cut files raise Pillow's exceptions,
saving then opening gives the same picture, and the README's lines run."""

import io
import os

import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import yrv.pillow
from conftest import VALID, readme_example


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


def test_other_modes_are_saved_sensibly(tmp_path):
    gradient = Image.linear_gradient("L").resize((40, 30))
    rgba = Image.merge("RGBA", [gradient, gradient.transpose(Image.Transpose.FLIP_LEFT_RIGHT), gradient,
                                Image.new("L", gradient.size, 7)])
    cases = [
        (gradient, "P", lambda back: back.convert("L").tobytes() == bytes(v & 0xF8 for v in gradient.tobytes())),
        (gradient.convert("1"), "P", lambda back: set(back.convert("L").tobytes()) == {0, 248}),
        (rgba, "RGB", lambda back: back.tobytes() == bytes(v & 0xF8 for v in rgba.convert("RGB").tobytes())),
        (gradient.convert("P"), "P", lambda back: back.tobytes() == gradient.convert("P").tobytes()),
    ]
    for image, mode, same in cases:
        path = tmp_path / f"{image.mode}.yrv"
        image.save(path)
        with Image.open(path) as back:
            assert back.mode == mode, image.mode
            assert same(back), image.mode


def test_the_readme_lines_run(tmp_path, monkeypatch):
    (tmp_path / "picture.yrv").write_bytes((VALID[0].parent / "c15-w07-checker.yrv").read_bytes())
    monkeypatch.chdir(tmp_path)
    exec(compile(readme_example("pillow.py"), "README.md", "exec"), {})
    with Image.open(tmp_path / "picture.png") as png:
        assert png.convert("RGB").tobytes() == yrv.decode(tmp_path / "picture.yrv").bytes
    assert os.path.getsize(tmp_path / "picture.png") > 0
