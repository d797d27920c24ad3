# SPDX-License-Identifier: MIT
"""YRV pictures in Pillow: importing this module registers the format, and
so does register() (again is harmless), for code that says so.

    import yrv.pillow
    from PIL import Image
    Image.open("x.yrv").save("x.png")

Opening reads only the header and colour table: 8-bit pictures open as mode
"P" with their palette, 15-bit ones as "RGB". Image.MAX_IMAGE_PIXELS holds
as for Pillow's own formats (a warning past it, DecompressionBombError past
twice it, from Image.open), and the library is given the same bound. The
pixels are decoded on load(), by libyrv, exactly as the plug-in shows them,
straight into the image. A file cut short raises OSError on load, as
Pillow's own formats do, unless ImageFile.LOAD_TRUNCATED_IMAGES is set; the
missing part is then what zero bytes decode to.

Saving writes "P" images as 8-bit pictures (their palette, up to 256
colours; "PA" keeps its indices), and every other mode by the library's one
rule, as the yrv tool does: an 8-bit picture when the pixels hold at most
256 colours at five bits a channel, else a 15-bit one, with alpha ("RGBA",
"LA") put on white. Each colour channel keeps its top five bits. The
keywords: parse="optimal" (the default), "lazy" or "greedy" for the
encoder's speed; depth=8 or 15 to insist on one; background=(r, g, b) for
what alpha is put on.
"""

from typing import IO, Tuple

from PIL import Image, ImageFile, ImagePalette

import yrv

__all__ = ["FORMAT", "MIME_TYPE", "YrvImageFile", "register"]

FORMAT = "YRV"
MIME_TYPE = "image/x-yrv"
_SIGNATURE = b"\x83\xa1"


def _accept(prefix: bytes) -> bool:
    return prefix[:2] == _SIGNATURE


def _set_mode(image, mode):
    # Pillow 10.1 made mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class YrvImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "YRV picture"

    def _open(self) -> None:
        try:
            header = yrv.info(self.fp, max_pixels=yrv.UNLIMITED, max_bytes=yrv.UNLIMITED)
        except yrv.FormatError as error:
            # Pillow's way of saying "not this format", and "cannot identify"
            # to the caller of Image.open.
            raise SyntaxError(f"not a readable YRV picture: {error}") from error
        if not header.decodable:
            # Past the format's own size limit: no viewer shows it, and
            # Pillow would allocate its image before the decoder refused it.
            raise SyntaxError(f"not a readable YRV picture: {header.width} x {header.height} at {header.depth} "
                              "bits is past the format's size limit")
        # Image.open checks the size against Image.MAX_IMAGE_PIXELS next, as
        # for every format: the header alone has been read.
        self._size = (header.width, header.height)
        if header.depth == 8:
            _set_mode(self, "P")
            self.palette = ImagePalette.raw("RGB", header.palette)
        else:
            _set_mode(self, "RGB")
        self.info["yrv_depth"] = header.depth
        self.info["yrv_densities"] = (header.horizontal_density, header.vertical_density)
        self.tile = [("yrv", (0, 0) + self.size, 0, None)]


def _pillow_limits():
    """Pillow's decompression-bomb rule as the library's limit: past twice
    Image.MAX_IMAGE_PIXELS is Pillow's error, so that is the library's
    max_pixels, and the rule is Pillow's alone (no bound on bytes)."""
    if Image.MAX_IMAGE_PIXELS is None:
        return yrv.UNLIMITED
    return max(1, min(yrv.UNLIMITED, int(2 * Image.MAX_IMAGE_PIXELS)))


class _YrvDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        # The library decodes a window of rows at a time from the file as it
        # is read; Pillow's raw unpacker copies each run into the image's
        # own memory, the one copy.
        rawmode = self.mode
        unpacker = Image._getdecoder(self.mode, "raw", (rawmode, 0, 1))
        unpacker.setimage(self.im, self.state.extents())
        row_bytes = self.state.xsize * len(rawmode)
        types: dict = {}

        def rows(first, count, address, stride):
            if stride == row_bytes:
                runs = [(address, row_bytes * count)]
            else:
                runs = [(address + k * stride, row_bytes) for k in range(count)]
            for at, size in runs:
                # Bytes taken, or -1 once the image is full; status below 0
                # is a fault.
                consumed, status = unpacker.decode(yrv._lent(at, size, types))
                if status < 0 or consumed not in (size, -1):
                    raise OSError(f"cannot unpack YRV rows from row {first} (status {status})")

        try:
            _, _, result = yrv._decode(yrv._FileReader(self.fd), self.mode,
                                       yrv._limits(_pillow_limits(), yrv.UNLIMITED), rows)
        except yrv.LimitExceededError as error:
            raise Image.DecompressionBombError(f"YRV picture past Image.MAX_IMAGE_PIXELS: {error}") from error
        except yrv.YrvError as error:
            raise OSError(f"cannot decode YRV picture: {error}") from error
        finally:
            unpacker.cleanup()
        if result.truncated and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError(f"image file is truncated (the data ends at pixel {result.first_missing_pixel} of "
                          f"{result.width * result.height})")
        return -1, 0


def _save(image: Image.Image, file: IO[bytes], filename: str) -> None:
    options = {"parse": image.encoderinfo.get("parse", "optimal"), "depth": image.encoderinfo.get("depth"),
               "background": image.encoderinfo.get("background")}
    width, height = image.size
    if image.mode in ("P", "PA"):
        indices = image.getchannel(0) if image.mode == "PA" else image
        palette = image.getpalette("RGB") or []
        data = yrv.encode(indices.tobytes(), width, height, palette=palette[:768], parse=options["parse"])
    elif image.mode in ("RGBA", "RGBa", "LA", "La"):
        # The format has no alpha: the library puts the pixels on the
        # background (white unless given), as every writer of the project.
        rgba = image if image.mode == "RGBA" else image.convert("RGBA")
        data = yrv.encode(rgba.tobytes(), width, height, mode="RGBA", **options)
    else:
        rgb = image if image.mode == "RGB" else image.convert("RGB")
        data = yrv.encode(rgb.tobytes(), width, height, mode="RGB", **options)
    file.write(data)


def register() -> None:
    """Makes the format known to Pillow's Image.open and save; a second call
    changes nothing."""
    # Pillow's register_open appends to its list of formats to try each
    # time it is called: once is enough.
    if FORMAT not in Image.ID:
        Image.register_open(FORMAT, YrvImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".yrv")
    Image.register_mime(FORMAT, MIME_TYPE)
    Image.register_decoder("yrv", _YrvDecoder)


register()
