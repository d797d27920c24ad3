# SPDX-License-Identifier: MIT
"""The yrv package over libyrv: decoding every fixture to its bitmap, the
faults as exceptions (never a crash), and encoding round trips."""

import ast
import ctypes
import inspect
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import typing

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
    assert caught.value.name == status.name
    assert isinstance(caught.value, getattr(yrv, "".join(w.capitalize() for w in status.name.split("_")) + "Error"))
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
    back = yrv.decode(yrv.encode(rgb, depth=15))
    assert back.depth == 15
    assert (back.array() == (rgb & 0xF8)).all()
    assert yrv.decode(yrv.encode(rgb.tobytes(), 11, 7, depth=15)).bytes == back.bytes
    automatic = yrv.decode(yrv.encode(rgb), mode="RGB")  # 77 colours: 8-bit, the same pixels
    assert automatic.depth == 8 and automatic.bytes == back.bytes


@pytest.mark.parametrize("call, error, status, offset", [
    (lambda: yrv.encode(bytes(12), 0, 4), yrv.EncodeError, yrv.Status.BAD_SIZE, 0),
    (lambda: yrv.encode(bytes(3 * 65536), 65536, 1), yrv.EncodeError, yrv.Status.BAD_SIZE, 0),
    (lambda: yrv.encode(bytes(4), 2, 2, palette=bytes(3 * 257)), yrv.EncodeError, yrv.Status.PALETTE_TOO_LONG, 257),
    (lambda: yrv.encode(bytes(11), 2, 2), yrv.EncodeError, yrv.Status.PIXEL_COUNT_MISMATCH, 11),
    (lambda: yrv.encode(bytes(16), 65535, 32769, palette=[(0, 0, 0)]), yrv.EncodeError, yrv.Status.TOO_LARGE, 0),
    (lambda: yrv.encode(numpy.array([[[8 * (k % 32), 8 * (k // 32), 0] for k in range(257)]], numpy.uint8), depth=8),
     yrv.EncodeError, yrv.Status.PALETTE_TOO_LONG, 257),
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
    # YRV_LIBRARY first, then the copy a wheel carries in yrv/_lib with its
    # description, then the system's by name with the description installed
    # beside the package (the Debian package's way).
    library = os.environ["YRV_LIBRARY"]
    package = tmp_path / "yrv"
    shutil.copytree(os.path.dirname(yrv.__file__), package, ignore=shutil.ignore_patterns("_lib", "yrv-abi.json"))
    probe = "import yrv; print(yrv.library_version, yrv.library_path)"

    def run(**environment):
        env = {key: value for key, value in os.environ.items()
               if key not in ("YRV_LIBRARY", "YRV_ABI", "LD_LIBRARY_PATH")}
        env.update(environment, PYTHONPATH=str(tmp_path))
        return subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)

    def found(**environment):
        ran = run(**environment)
        assert ran.returncode == 0, ran.stderr
        version, path = ran.stdout.split()
        assert version == yrv.library_version
        return path

    carried = package / "_lib"
    carried.mkdir()
    shutil.copy(library, carried / "libyrv.so.1")
    no_description = run()
    assert no_description.returncode != 0 and "yrv-abi.json" in no_description.stderr
    shutil.copy(os.environ["YRV_ABI"], carried / "yrv-abi.json")  # as the wheel carries it
    assert found() == str(carried / "libyrv.so.1")
    assert found(YRV_LIBRARY=library) == os.path.realpath(library)  # over the carried copy
    missing = run(YRV_LIBRARY=str(tmp_path / "nowhere.so"))
    assert missing.returncode != 0 and "cannot load YRV_LIBRARY" in missing.stderr
    shutil.rmtree(carried)
    system = {"LD_LIBRARY_PATH": os.path.dirname(library)}  # the loader's own search
    no_description = run(**system)
    assert no_description.returncode != 0 and "yrv-abi.json" in no_description.stderr
    shutil.copy(os.environ["YRV_ABI"], package / "yrv-abi.json")  # as the install puts it
    assert found(**system) == os.path.realpath(library)


def test_the_structs_and_statuses_are_the_descriptions_and_the_librarys():
    with open(os.environ["YRV_ABI"]) as file:
        description = json.load(file)
    for name, described in description["structs"].items():
        made = yrv._structs[name]
        assert ctypes.sizeof(made) == described["size"], name
        for field, spec in described["fields"].items():
            assert getattr(made, field).offset == spec["offset"], (name, field)
    assert [(status.value, status.name) for status in yrv.Status] == [
        (entry["number"], entry["name"]) for entry in description["statuses"]]
    for entry in description["statuses"][1:]:
        error = yrv._fault(entry["number"], 0, "x", yrv.FormatError)
        assert (error.name, error.summary) == (entry["name"], entry["message"])
        assert type(error).__name__ == "".join(w.capitalize() for w in entry["name"].split("_")) + "Error"
    assert (yrv.DEFAULT_MAX_PIXELS, yrv.DEFAULT_MAX_BYTES) == (1 << 28, 1 << 30)


@pytest.mark.skipif(not os.environ.get("YRV_TOOL"), reason="the yrv tool is not named (YRV_TOOL)")
def test_info_says_what_the_tool_says(fixture):
    path, _ = fixture
    line = subprocess.run([os.environ["YRV_TOOL"], "info", "--json", str(path)], capture_output=True, text=True,
                          check=True).stdout
    told = json.loads(line)
    mine = yrv.info(path).as_dict()
    keys = list(told)[list(told).index("width"):list(told).index("streamSize") + 1]  # the header's
    assert list(mine)[:len(keys)] == keys
    assert {key: mine[key] for key in keys} == {key: told[key] for key in keys}
    assert json.loads(json.dumps(mine)) == mine


def test_info_gives_the_librarys_limits_layouts_and_palette():
    big = _header(2, 65535, 10923)[:32]  # 15-bit: 1.4 GB of words, 2 GiB and more as RGB
    header = yrv.info(big)
    assert header.decodable and not header.within_limits
    assert yrv.info(big, max_pixels=yrv.UNLIMITED, max_bytes=yrv.UNLIMITED).within_limits
    assert header.pixel_count == 65535 * 10923
    assert header.layout_bytes == {"RGB": 3 * 65535 * 10923, "BGR": 3 * 65535 * 10923,
                                   "RGBA": 4 * 65535 * 10923, "BGRA": 4 * 65535 * 10923}
    assert header.palette is None and header.palette_count == 0
    assert not yrv.info(_header(2, 65535, 65535)).decodable  # past the format's limit, yet described

    path = VALID[0].parent / "edge-table-3-entries.yrv"
    table = yrv.info(path)
    assert (table.colour_table, table.colour_table_entries, table.palette_count) == (True, 3, 3)
    assert table.palette == yrv.decode(path).palette
    assert table.layout_bytes["P"] == table.width * table.height


def test_a_picture_of_2_gib_and_more_is_refused_first_or_decoded_whole(tmp_path):
    big = _header(2, 65535, 10923)[:32]
    with pytest.raises(yrv.LimitExceededError) as caught:
        yrv.decode(big, mode="RGB")
    assert caught.value.offset == 65535 * 10923 and isinstance(caught.value, yrv.FormatError)
    with pytest.raises(yrv.LimitExceededError):
        yrv.decode(VALID[0].parent / "c15-w07-checker.yrv", max_pixels=10)
    with pytest.raises(yrv.LimitExceededError):
        yrv.decode(VALID[0].parent / "c15-w07-checker.yrv", mode="RGBA", max_bytes=4 * 7 * 18 - 1)

    # The whole result, in one buffer: under a bound on memory that a second
    # copy of it would pass.
    needed = 3 * 65535 * 10923
    available = _available_memory()
    if available < 2 * needed + (2 << 30):
        pytest.skip(f"{available >> 20} MiB of memory available")
    path = tmp_path / "big.yrv"
    path.write_bytes(big)
    probe = textwrap.dedent(f"""
        import resource, numpy, yrv
        resource.setrlimit(resource.RLIMIT_AS, ({needed} + (1 << 30),) * 2)
        picture = yrv.decode({str(path)!r}, mode="RGB", max_pixels=yrv.UNLIMITED, max_bytes=yrv.UNLIMITED)
        array = picture.array()
        assert picture.truncated and len(picture.bytes) == {needed}
        assert array.shape == (10923, 65535, 3) and numpy.shares_memory(array, numpy.frombuffer(picture.bytes, "u1"))
        assert not array[-1, -3:].any()
        print("whole")
    """)
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    assert run.stdout.strip() == "whole", run.stderr


def _available_memory():
    with open("/proc/meminfo") as file:
        for line in file:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def test_decoding_holds_the_picture_once(tmp_path):
    # 4000 x 3000 at 15 bits, the stream missing: 36 MB of RGB, every byte
    # written. Before, the library's buffer and its copy were held at once.
    path = tmp_path / "cut.yrv"
    path.write_bytes(_header(2, 4000, 3000)[:32])
    probe = textwrap.dedent(f"""
        import resource, yrv
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        picture = yrv.decode({str(path)!r}, mode="RGB")
        grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
        print(grown / len(picture.bytes))
    """)
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert float(run.stdout) < 1.3


@pytest.mark.parametrize("mode, channels", [("RGB", 3), ("BGR", 3), ("RGBA", 4), ("BGRA", 4), ("P", 1)])
def test_pixels_that_are_not_width_x_height_are_refused(mode, channels):
    palette = [(0, 0, 0)] if mode == "P" else None
    arguments = {"palette": palette} if mode == "P" else {"mode": mode}
    assert yrv.decode(yrv.encode(bytes(channels * 6), 3, 2, **arguments)).width == 3
    for size in (channels * 6 - 1, channels * 6 + 1, channels * 6 + channels, 0):
        with pytest.raises(yrv.PixelCountMismatchError) as caught:
            yrv.encode(bytes(size), 3, 2, **arguments)
        assert (caught.value.status, caught.value.offset) == (yrv.Status.PIXEL_COUNT_MISMATCH, size)
        assert isinstance(caught.value, yrv.EncodeError) and caught.value.name == "PIXEL_COUNT_MISMATCH"


def test_pixels_are_encoded_by_the_librarys_one_rule():
    two = numpy.zeros((6, 5, 3), numpy.uint8)
    two[2:, 1:] = (200, 40, 7)
    back = yrv.decode(yrv.encode(two))  # two colours: 8-bit, the table in the order they appear
    assert (back.depth, back.palette_count) == (8, 2)
    assert back.palette[:6] == bytes([0, 0, 0, 200, 40, 0])
    assert (yrv.decode(yrv.encode(two), mode="RGB").array() == (two & 0xF8)).all()
    assert yrv.decode(yrv.encode(two, depth=15)).depth == 15
    for mode, order in (("BGR", [2, 1, 0]), ("RGBA", [0, 1, 2, 3]), ("BGRA", [2, 1, 0, 3])):
        pixels = numpy.concatenate([two, numpy.full((6, 5, 1), 255, numpy.uint8)], axis=2)[..., order]
        assert yrv.encode(pixels, mode=mode) == yrv.encode(two), mode

    # Alpha goes onto white, or the background given: c a + b (255 - a),
    # rounded, over 255.
    rgba = numpy.zeros((1, 4, 4), numpy.uint8)
    rgba[0, :, :3] = (255, 0, 100)
    rgba[0, :, 3] = (255, 128, 1, 0)
    expected = [[round((c * a + 255 * (255 - a)) / 255) for c in (255, 0, 100)] for a in (255, 128, 1, 0)]
    got = yrv.decode(yrv.encode(rgba), mode="RGB").array()[0]
    assert (got == (numpy.array(expected, numpy.uint8) & 0xF8)).all()
    on_black = yrv.decode(yrv.encode(rgba, background=(0, 0, 0)), mode="RGB").array()[0]
    assert (on_black[-1] == 0).all() and (on_black[0] == (248, 0, 96)).all()

    picture = yrv.decode(VALID[0].parent / "c15-w07-checker.yrv")  # 15-bit, few colours
    assert yrv.decode(yrv.encode(picture)).depth == 15  # written back as it was
    assert yrv.decode(yrv.encode(picture.bytes, picture.width, picture.height)).depth == 8


def test_the_type_checkers_tables_are_the_librarys():
    # The classes and statuses made from the library's table at run time
    # are declared for type checkers by hand: the same names and numbers.
    tree = ast.parse(pathlib.Path(yrv.__file__).read_text())
    declared = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and ast.unparse(node.test) == "TYPE_CHECKING":
            for statement in node.body:
                if isinstance(statement, ast.ClassDef):
                    declared[statement.name] = [(target.targets[0].id, target.value.value)
                                                for target in statement.body if isinstance(target, ast.Assign)]
    assert declared.pop("Status") == [(status.name, status.value) for status in yrv.Status]
    made = [name for name in yrv.__all__ if name.endswith("Error") and name not in (
        "YrvError", "FormatError", "EncodeError", "ArgumentError", "YrvMemoryError")]
    assert sorted(declared) == sorted(made) and len(made) == len(yrv.Status) - 1


@pytest.mark.parametrize("public", [yrv.info, yrv.decode, yrv.encode, yrv.Info, yrv.Picture, yrv.YrvError,
                                    yrv.YrvError.__init__])
def test_the_public_interface_has_type_hints(public):
    hints = typing.get_type_hints(public)
    if callable(public) and not isinstance(public, type):
        assert "return" in hints and set(inspect.signature(public).parameters) - {"self"} <= set(hints)
    else:
        assert hints
    assert (pathlib.Path(yrv.__file__).parent / "py.typed").exists()
