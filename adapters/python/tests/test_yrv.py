# SPDX-License-Identifier: MIT
"""The yrv package over libyrv: decoding every fixture to its bitmap, the
faults as exceptions (never a crash), and encoding round trips."""

import io
import os
import shutil
import subprocess
import sys

import numpy
import pytest

import yrv
from conftest import VALID


def test_every_fixture_decodes_to_its_bitmap(fixture):
    path, expected = fixture
    picture = yrv.decode(path)
    assert (picture.width, picture.height) == expected.size
    assert picture.mode == expected.mode
    assert picture.bytes == expected.pixels
    assert picture.palette == expected.palette
    assert not picture.truncated and picture.first_missing_pixel == -1

    array = picture.array()
    assert array.shape == ((expected.size[1], expected.size[0]) if expected.mode == "P"
                           else (expected.size[1], expected.size[0], 3))
    assert array.tobytes() == expected.pixels

    info = yrv.info(path)
    assert (info.width, info.height, info.depth) == (picture.width, picture.height, picture.depth)
    assert info.bitmap_depth == (8 if picture.depth == 8 else 24)
    assert info.palette == expected.palette
    data = path.read_bytes()
    assert info.stream_size == len(data) - info.data_offset
    assert yrv.decode(data).bytes == yrv.decode(io.BytesIO(data)).bytes == picture.bytes


@pytest.mark.parametrize("name", ["t8-w03-noise", "c15-w17-gradient"])
def test_every_mode_holds_the_same_colours(name):
    path = VALID[0].parent / f"{name}.yrv"
    rgb = yrv.decode(path, mode="RGB").array()
    for mode, order in (("BGR", [2, 1, 0]), ("RGBA", [0, 1, 2]), ("BGRA", [2, 1, 0])):
        array = yrv.decode(path, mode=mode).array()
        assert (array[..., :3] == rgb[..., order]).all(), mode
        if len(mode) == 4:
            assert (array[..., 3] == 255).all()


def test_a_file_cut_short_decodes_and_says_so():
    data = (VALID[0].parent / "c15-w17-gradient.yrv").read_bytes()
    whole = yrv.decode(data)
    cut = yrv.decode(data[:len(data) // 2])
    assert cut.truncated
    assert 0 < cut.first_missing_pixel < cut.width * cut.height
    assert cut.bytes[:3 * cut.first_missing_pixel] == whole.bytes[:3 * cut.first_missing_pixel]


def _header(pixel_format=1, width=4, height=4):
    header = bytearray(0x24)
    header[0:2] = b"\x83\xa1"
    header[0x10] = pixel_format
    header[0x1C:0x1E] = width.to_bytes(2, "little")
    header[0x1E:0x20] = height.to_bytes(2, "little")
    return bytes(header)


@pytest.mark.parametrize("data, status, offset", [
    (b"\x83", yrv.Status.TRUNCATED_HEADER, 2),
    (_header()[:31], yrv.Status.TRUNCATED_HEADER, 32),
    (b"BM" + _header()[2:], yrv.Status.BAD_SIGNATURE, 0),
    (_header(width=0), yrv.Status.ZERO_WIDTH, 0x1C),
    (_header(height=0), yrv.Status.ZERO_HEIGHT, 0x1E),
    (_header(pixel_format=3), yrv.Status.BAD_PIXEL_FORMAT, 0x10),
    (_header(2, 65535, 65535), yrv.Status.TOO_LARGE, 0x1C),
])
def test_bad_data_raises_the_librarys_reason(data, status, offset):
    with pytest.raises(yrv.FormatError) as caught:
        yrv.decode(data)
    assert caught.value.status == status
    assert caught.value.offset == offset
    assert str(caught.value) == caught.value.message and len(caught.value.message) > 10
    assert isinstance(caught.value, ValueError)
    if status != yrv.Status.TOO_LARGE:
        with pytest.raises(yrv.FormatError):
            yrv.info(data)


def test_calls_that_make_no_sense_raise():
    with pytest.raises(ValueError):
        yrv.decode(VALID[0].parent / "c15-w07-checker.yrv", mode="P")  # 15-bit: no indices
    with pytest.raises(ValueError):
        yrv.decode(VALID[0].parent / "c15-w07-checker.yrv", mode="CMYK")
    with pytest.raises(TypeError):
        yrv.decode(42)


def test_every_prefix_and_changed_byte_gives_a_picture_or_an_exception():
    data = (VALID[0].parent / "t8-w03-noise.yrv").read_bytes()
    damaged = [data[:n] for n in range(len(data))]
    damaged += [data[:k] + bytes([data[k] ^ 0xFF]) + data[k + 1:] for k in range(len(data))]
    for sample in damaged:
        try:
            picture = yrv.decode(sample)
        except yrv.FormatError:
            continue
        assert len(picture.bytes) == picture.width * picture.height * (1 if picture.mode == "P" else 3)


def test_pictures_encode_back_to_themselves():
    for name in ("t8-w03-noise", "edge-table-3-entries", "c15-w33-bricks"):
        picture = yrv.decode(VALID[0].parent / f"{name}.yrv")
        for parse in ("optimal", "lazy", "greedy"):
            back = yrv.decode(yrv.encode(picture, parse=parse))
            assert (back.mode, back.bytes, back.palette) == (picture.mode, picture.bytes, picture.palette), name

    rng = numpy.random.default_rng(5)
    indices = rng.integers(0, 6, size=(9, 13), dtype=numpy.uint8)
    palette = [(248, 0, 0), (0, 248, 0), (0, 0, 248), (8, 16, 24), (255, 255, 255)]
    back = yrv.decode(yrv.encode(indices, palette=palette))
    assert (back.array() == indices).all()
    assert back.palette_count == 5
    assert back.palette[:15] == bytes([248, 0, 0, 0, 248, 0, 0, 0, 248, 8, 16, 24, 248, 248, 248])
    assert back.palette[15:] == bytes(768 - 15)  # index 5 shows black

    rgb = rng.integers(0, 256, size=(7, 11, 3), dtype=numpy.uint8)
    back = yrv.decode(yrv.encode(rgb))
    assert back.depth == 15
    assert (back.array() == (rgb & 0xF8)).all()
    assert yrv.decode(yrv.encode(rgb.tobytes(), 11, 7)).bytes == back.bytes


@pytest.mark.parametrize("call, error, status, offset", [
    (lambda: yrv.encode(bytes(12), 0, 4), yrv.EncodeError, yrv.Status.BAD_SIZE, 0),
    (lambda: yrv.encode(bytes(3 * 65536), 65536, 1), yrv.EncodeError, yrv.Status.BAD_SIZE, 0),
    (lambda: yrv.encode(bytes(4), 2, 2, palette=bytes(3 * 257)), yrv.EncodeError, yrv.Status.PALETTE_TOO_LONG, 257),
    (lambda: yrv.encode(bytes(11), 2, 2), yrv.EncodeError, yrv.Status.PIXEL_COUNT_MISMATCH, 11),
    (lambda: yrv.encode(bytes(16), 65535, 16385), yrv.EncodeError, yrv.Status.TOO_LARGE, 0),
])
def test_pictures_the_format_cannot_hold_raise(call, error, status, offset):
    with pytest.raises(error) as caught:
        call()
    assert (caught.value.status, caught.value.offset) == (status, offset)


def test_info_of_a_file_reads_only_the_header():
    data = (VALID[0].parent / "t8-w01-ramp.yrv").read_bytes()  # a 256-entry table: the stream at 548

    class Counting(io.BytesIO):
        furthest = 0

        def read(self, size=-1):
            chunk = super().read(size)
            Counting.furthest = max(Counting.furthest, self.tell())
            return chunk

    info = yrv.info(Counting(data))
    assert info.data_offset == 548 and info.stream_size == len(data) - 548
    assert Counting.furthest <= 548


def test_the_library_is_found_where_the_package_says(tmp_path):
    library = os.environ["YRV_LIBRARY"]
    package = tmp_path / "yrv"
    shutil.copytree(os.path.dirname(yrv.__file__), package)
    probe = "import yrv; print(yrv.library_version)"

    def run(**environment):
        env = {key: value for key, value in os.environ.items() if key not in ("YRV_LIBRARY", "LD_LIBRARY_PATH")}
        env.update(environment, PYTHONPATH=str(tmp_path))
        return subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)

    shutil.copy(library, package / "libyrv.so.1")  # beside the package
    assert run().stdout.strip() == yrv.library_version
    (package / "libyrv.so.1").unlink()
    missing = run(YRV_LIBRARY=str(tmp_path / "nowhere.so"))
    assert missing.returncode != 0 and "cannot load YRV_LIBRARY" in missing.stderr
    by_name = run(LD_LIBRARY_PATH=os.path.dirname(library))  # the loader's own search
    assert by_name.stdout.strip() == yrv.library_version, by_name.stderr
