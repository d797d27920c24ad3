# SPDX-License-Identifier: MIT
"""The module from Python, through libvips' GObject introspection (Debian's
gir1.2-vips-8.0): the operations as any binding calls them, by name, with
their arguments as properties."""
import subprocess

import gi

gi.require_version("Vips", "8.0")
from gi.repository import GObject, Vips  # noqa: E402

import pytest  # noqa: E402

from conftest import DATA, TOOL, VALID, WRITERS, cut, info, rgb  # noqa: E402

assert Vips.init("yrv-tests") == 0


def call(name, **arguments):
    """Runs a libvips operation; its built operation, to read outputs from."""
    operation = Vips.Operation.new(name)
    for key, value in arguments.items():
        GObject.Object.set_property(operation, key.replace("_", "-"), value)
    built = Vips.cache_operation_build(operation)
    if built is None:
        message = Vips.error_buffer()
        Vips.error_clear()
        raise RuntimeError(message)
    return built


def output(operation, name="out"):
    return GObject.Object.get_property(operation, name)


def source_from(data=None, filename=None):
    source = GObject.new(GObject.type_from_name("VipsSource"),
                         **({"blob": Vips.Blob.copy(data)} if data is not None else {"filename": str(filename)}))
    assert source.build() == 0
    return source


def field(image, name):
    status, value = image.get_int(name)
    assert status == 0, name
    return value


def pixels(image):
    assert (image.get_bands(), image.get_format()) == (3, Vips.BandFormat.UCHAR)
    return (image.get_width(), image.get_height()), image.write_to_memory()


@pytest.mark.parametrize("picture", VALID[::5] + [DATA / "valid/t8-800x600-rings.yrv"], ids=lambda p: p.stem)
def test_file_buffer_and_source_load_the_viewers_pixels(picture):
    data = picture.read_bytes()
    expected = rgb(picture.with_suffix(".bmp"))
    assert Vips.Foreign.find_load(str(picture)) == "VipsForeignLoadYrvFile"
    assert Vips.Foreign.find_load_buffer(data) == "VipsForeignLoadYrvBuffer"
    loads = {
        "yrvload": {"filename": str(picture)},
        "yrvload_buffer": {"buffer": Vips.Blob.copy(data)},
        "yrvload_source": {"source": source_from(data)},
        "yrvload_source (file)": {"source": source_from(filename=picture)},
    }
    for name, arguments in loads.items():
        image = output(call(name.split()[0], **arguments))
        assert pixels(image) == expected, name
        assert field(image, "yrv-depth") == info(picture)["depth"]


def test_a_cut_file_says_where_its_data_ends(tmp_path):
    picture = DATA / "valid/c15-640x480-gradient.yrv"
    short = cut(picture, picture.stat().st_size * 2 // 3, tmp_path / "cut.yrv")
    missing = info(short, check=True)["firstMissingPixel"]
    for name, arguments in (("yrvload", {"filename": str(short)}),
                            ("yrvload_source", {"source": source_from(short.read_bytes())})):
        image = output(call(name, **arguments))
        image.write_to_memory()
        assert field(image, "yrv-truncated") == missing, name
    whole = output(call("yrvload", filename=str(picture)))
    whole.write_to_memory()
    assert "yrv-truncated" not in whole.get_fields()

    # libvips' own switch makes it an error (the binding gives no bytes).
    Vips.error_clear()
    failing = output(call("yrvload", filename=str(short), fail_on=Vips.FailOn.TRUNCATED))
    assert failing.write_to_memory() == b""
    assert "yrvload: the stream ends early" in Vips.error_buffer()
    Vips.error_clear()


@pytest.mark.parametrize("picture", sorted(DATA.glob("bombs/largest-*.yrv")), ids=lambda p: p.stem)
def test_a_bomb_is_refused_from_its_header(picture):
    with pytest.raises(RuntimeError, match="yrvload_buffer: picture past the limits"):
        call("yrvload_buffer", buffer=Vips.Blob.copy(picture.read_bytes()))


def test_unlimited_lifts_libyrvs_limits():
    # The largest pictures the format allows: their headers load.
    for name, size in (("largest-8bit", (65535, 32768)), ("largest-15bit", (65535, 16384))):
        image = output(call("yrvload", filename=str(DATA / "bombs" / f"{name}.yrv"), unlimited=True))
        assert (image.get_width(), image.get_height()) == size


@pytest.mark.parametrize("name", WRITERS)
def test_save_to_a_buffer_writes_what_every_writer_writes(name, tmp_path):
    image = output(call("pngload", filename=str(DATA / "writers" / f"{name}.png")))
    saved = output(call("yrvsave_buffer", **{"in": image}), "buffer").get()
    assert saved == (DATA / "writers" / f"{name}.yrv").read_bytes()
    # And the buffer loads back as the tool decodes it.
    back = tmp_path / "back.png"
    (tmp_path / "saved.yrv").write_bytes(saved)
    subprocess.run([TOOL, "decode", "-q", tmp_path / "saved.yrv", "-o", back], check=True)
    assert pixels(output(call("yrvload_buffer", buffer=Vips.Blob.copy(saved)))) == rgb(back)


def test_a_grey_image_saves_as_libvips_makes_it_srgb(tmp_path):
    # libvips hands the saver 3-band sRGB: a grey ramp of 64 levels is 32
    # colours at five bits a channel, so an 8-bit picture.
    grey = output(call("grey", width=64, height=8, uchar=True))
    saved = tmp_path / "grey.yrv"
    call("yrvsave", **{"in": grey, "filename": str(saved)})
    assert info(saved)["depth"] == 8
    size, loaded = pixels(output(call("yrvload", filename=str(saved))))
    assert size == (64, 8)
    ramp = bytes(c & 0xF8 for x in range(64) for c in [x * 255 // 63] * 3)
    assert loaded[:64 * 3] == ramp
