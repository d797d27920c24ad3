# SPDX-License-Identifier: MIT
"""YRV pictures in Pillow: importing this module registers the format.

    import yrv.pillow
    from PIL import Image
    Image.open("x.yrv").save("x.png")

Opening reads only the header and colour table: 8-bit pictures open as mode
"P" with their palette, 15-bit ones as "RGB". The pixels are decoded on
load(), by libyrv, exactly as the plug-in shows them. A file cut short
raises OSError on load, as Pillow's own formats do, unless
ImageFile.LOAD_TRUNCATED_IMAGES is set; the missing part is then what zero
bytes decode to.

Saving writes "P" images as 8-bit pictures (their palette, up to 256
colours) and "RGB" ones as 15-bit pictures; "1", "L", "LA", "I" and "F"
become 8-bit grey, "PA" keeps its indices, and every other mode is converted
to "RGB". Each colour channel keeps its top five bits. The keyword
parse="optimal" (the default), "lazy" or "greedy" picks the encoder's speed.
"""

from PIL import Image, ImageFile, ImagePalette

import yrv

FORMAT = "YRV"
_SIGNATURE = b"\x83\xa1"


def _accept(prefix):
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

    def _open(self):
        try:
            header = yrv._info_of_file(self.fp)
        except yrv.FormatError as error:
            # Pillow's way of saying "not this format", and "cannot identify"
            # to the caller of Image.open.
            raise SyntaxError(f"not a readable YRV picture: {error}") from error
        self._size = (header.width, header.height)
        if header.depth == 8:
            _set_mode(self, "P")
            self.palette = ImagePalette.raw("RGB", header.palette)
        else:
            _set_mode(self, "RGB")
        self.info["yrv_depth"] = header.depth
        self.info["yrv_densities"] = (header.horizontal_density, header.vertical_density)
        self.tile = [("yrv", (0, 0) + self.size, 0, None)]


class _YrvDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        data = self.fd.read()
        try:
            picture = yrv.decode(data, mode=self.mode)
        except yrv.YrvError as error:
            raise OSError(f"cannot decode YRV picture: {error}") from error
        if picture.truncated and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError(f"image file is truncated (the data ends at pixel {picture.first_missing_pixel} of "
                          f"{picture.width * picture.height})")
        self.set_as_raw(picture.bytes)
        return -1, 0


def _grey_palette():
    return bytes(level for level in range(256) for _ in range(3))


def _save(image, file, filename):
    parse = image.encoderinfo.get("parse", "optimal")
    width, height = image.size
    if image.mode in ("P", "PA"):
        indices = image.getchannel(0) if image.mode == "PA" else image
        palette = image.getpalette("RGB") or []
        data = yrv.encode(indices.tobytes(), width, height, palette=palette[:768], parse=parse)
    elif image.mode in ("1", "L", "LA", "I", "I;16", "F"):
        grey = image.convert("L")
        data = yrv.encode(grey.tobytes(), width, height, palette=_grey_palette(), parse=parse)
    else:
        rgb = image if image.mode == "RGB" else image.convert("RGB")
        data = yrv.encode(rgb.tobytes(), width, height, parse=parse)
    file.write(data)


Image.register_open(FORMAT, YrvImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".yrv")
Image.register_decoder("yrv", _YrvDecoder)
