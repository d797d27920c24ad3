# SPDX-License-Identifier: MIT
"""The module in libvips' own programs: vips, vipsheader, vipsthumbnail."""
import subprocess

import numpy
import pytest
from PIL import Image

from conftest import (DATA, REFUSED, SAMPLES, TOOL, VALID, VIPS, VIPSHEADER, VIPSTHUMBNAIL, WRITERS, cut, info,
                      rgb, run, run_measured)


@pytest.mark.parametrize("picture", VALID, ids=lambda p: p.stem)
def test_every_valid_picture_copies_to_png_with_the_viewers_pixels(picture, tmp_path):
    out = tmp_path / "out.png"
    result = run(VIPS, "copy", picture, out)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert rgb(out) == rgb(picture.with_suffix(".bmp"))


def test_the_header_is_read_without_decoding(tmp_path):
    # Only the header and colour table: a decode would warn that the stream
    # ends early; vipsheader must not.
    for picture, depth in ((DATA / "valid/t8-800x600-rings.yrv", 8), (SAMPLES / "gradient.yrv", 15)):
        about = info(picture)
        header = cut(picture, about["dataOffset"], tmp_path / picture.name)
        result = run(VIPSHEADER, header)
        assert result.returncode == 0 and result.stderr == "", result.stderr
        assert result.stdout.strip() == f"{header}: {about['width']}x{about['height']} uchar, 3 bands, srgb, yrvload"
        fields = run(VIPSHEADER, "-a", header).stdout
        assert f"yrv-depth: {depth}\n" in fields and "yrv-truncated" not in fields


def test_pixels_are_square_whatever_the_depth():
    # libyrv gives 15-bit pictures densities 1:2 from the pixel format
    # alone; a Susie viewer shows square pixels, as libvips must.
    for picture in (SAMPLES / "gradient.yrv", SAMPLES / "palette.yrv"):
        assert run(VIPSHEADER, "-f", "xres", picture).stdout.strip() == "1"
        assert run(VIPSHEADER, "-f", "yres", picture).stdout.strip() == "1"


@pytest.mark.parametrize("picture", [DATA / "valid/t8-640x480-landscape.yrv", DATA / "valid/c15-640x480-gradient.yrv"],
                         ids=lambda p: p.stem)
def test_a_cut_file_loads_as_the_plugin_shows_it(picture, tmp_path):
    about = info(picture)
    short = cut(picture, about["dataOffset"] + (picture.stat().st_size - about["dataOffset"]) // 2,
                tmp_path / "cut.yrv")
    missing = info(short, check=True)["firstMissingPixel"]
    assert missing is not None and missing > 0
    shown = tmp_path / "tool.png"
    subprocess.run([TOOL, "decode", "-q", short, "-o", shown], check=True)

    out = tmp_path / "out.png"
    result = run(VIPS, "copy", short, out)
    assert result.returncode == 0, result.stderr
    missing_rows = about["height"] - missing // about["width"]
    assert f"yrvload: the stream ends early; the last {missing_rows} rows are missing" in result.stderr
    assert rgb(out) == rgb(shown)

    # libvips' own switch for truncated files makes it an error.
    refused = tmp_path / "refused.png"
    result = run(VIPS, "copy", f"{short}[fail_on=truncated]", refused)
    assert result.returncode == 1 and "yrvload: the stream ends early" in result.stderr, result.stderr


@pytest.mark.parametrize("picture", REFUSED, ids=lambda p: f"{p.parent.name}/{p.stem}")
def test_malformed_and_hostile_files_get_vips_error(picture, tmp_path):
    about = subprocess.run([TOOL, "info", "--json", picture], capture_output=True, text=True)
    out = tmp_path / "out.png"
    for command in ([VIPS, "copy", picture, out], [VIPSHEADER, picture], [VIPSTHUMBNAIL, picture, "-o", out]):
        result = run_measured(*command)
        if about.returncode == 0 and '"withinLimits":true' in about.stdout:
            # Hostile but within the limits (a repeated header, a long fill):
            # it loads as a file cut short does.
            assert result.returncode == 0, result.stderr
            continue
        # An error exit (vipsthumbnail's is 255), not a signal.
        assert result.returncode > 0, (command, result.returncode, result.stderr)
        assert "yrvload: " in result.stderr or "is not a known file format" in result.stderr, result.stderr
        if "bombs" in str(picture) and "limit" in result.stderr:
            # Refused from the header: libvips never held a picture.
            assert result.peak_rss < 64 << 20, result.peak_rss
    if about.returncode != 0 or '"withinLimits":false' in about.stdout:
        assert not out.exists()


@pytest.mark.parametrize("name", WRITERS)
def test_vips_writes_exactly_what_every_writer_writes(name, tmp_path):
    source = DATA / "writers" / f"{name}.png"
    out = tmp_path / f"{name}.yrv"
    result = run(VIPS, "copy", source, out)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert out.read_bytes() == (DATA / "writers" / f"{name}.yrv").read_bytes()

    # And back, through the tool and through libvips alike.
    by_tool, by_vips = tmp_path / "tool.png", tmp_path / "vips.png"
    subprocess.run([TOOL, "decode", "-q", out, "-o", by_tool], check=True)
    assert run(VIPS, "copy", out, by_vips).returncode == 0
    assert rgb(by_vips) == rgb(by_tool)
    assert rgb(by_tool)[0] == rgb(source)[0]


def test_a_picture_too_wide_for_the_format_leaves_no_file(tmp_path):
    out = tmp_path / "wide.yrv"
    result = run(VIPS, "black", out, 65536, 1)
    assert result.returncode == 1 and "yrvsave: " in result.stderr, result.stderr
    assert not out.exists()


def test_a_large_picture_thumbnails_in_little_memory(tmp_path, capsys):
    # 8000 x 6000, 144 MB decoded: ramps and a checkerboard, written by the
    # module itself (yrvsave, from the raw pixels).
    width, height = 8000, 6000
    x = numpy.arange(width)
    y = numpy.arange(height)[:, None]
    pixels = numpy.empty((height, width, 3), numpy.uint8)
    pixels[..., 0] = (x * 255 // width).astype(numpy.uint8)
    pixels[..., 1] = (y * 255 // height).astype(numpy.uint8)
    pixels[..., 2] = ((x // 40 + y // 40) % 2 * 200).astype(numpy.uint8)
    raw = tmp_path / "big.raw"
    pixels.tofile(raw)
    del pixels
    big = tmp_path / "big.yrv"
    made = run_measured(VIPS, "rawload", raw, big, width, height, 3)
    assert made.returncode == 0, made.stdout
    raw.unlink()
    assert info(big)["depth"] == 15

    thumbnail = tmp_path / "thumb.png"
    result = run_measured(VIPSTHUMBNAIL, big, "--size", "400", "-o", thumbnail)
    assert result.returncode == 0, result.stdout
    assert Image.open(thumbnail).size == (400, 300)
    decoded = width * height * 3
    with capsys.disabled():
        print(f"\nvips: {width}x{height} ({decoded >> 20} MiB decoded, {big.stat().st_size >> 10} KiB file) "
              f"thumbnailed in {result.peak_rss >> 20} MiB peak RSS; written in {made.peak_rss >> 20} MiB")
    # It streams: the whole decoded picture is never held.
    assert result.peak_rss < decoded


def test_a_few_bytes_that_make_a_great_many_rows_still_stream(tmp_path, capsys):
    # long-fill: a 9-byte stream that fills 16384 x 16384 pixels, 768 MiB
    # decoded, within the limits: the decoding thread waits for the strips.
    picture = DATA / "bombs/long-fill.yrv"
    thumbnail = tmp_path / "thumb.png"
    result = run_measured(VIPSTHUMBNAIL, picture, "--size", "256", "-o", thumbnail)
    assert result.returncode == 0, result.stdout
    assert Image.open(thumbnail).size == (256, 256)
    decoded = 16384 * 16384 * 3
    with capsys.disabled():
        print(f"\nvips: long-fill ({decoded >> 20} MiB decoded) thumbnailed in {result.peak_rss >> 20} MiB peak RSS")
    assert result.peak_rss < decoded // 4
