# SPDX-License-Identifier: MIT
"""YRV pictures in Python, through libyrv's C interface (ctypes).

    import yrv
    picture = yrv.decode("x.yrv")          # .width .height .mode .palette .bytes .array()
    data = yrv.encode(picture)             # back to a file's bytes
    yrv.info("x.yrv").depth                # the header alone

Sources are paths, bytes-like objects or binary files. Faults raise YrvError
(FormatError for data that is no readable picture, EncodeError for a picture
the format cannot hold), with the library's status, byte offset and message.
A file cut short still decodes, as a viewer shows it; the picture says so
(truncated, first_missing_pixel). `import yrv.pillow` registers the format
with Pillow.

The library is found through the YRV_LIBRARY environment variable (a path),
else beside this package, else by its name, libyrv.so.1.
"""

import ctypes
import enum
import os

__all__ = [
    "Status", "YrvError", "FormatError", "EncodeError", "ArgumentError", "YrvMemoryError",
    "Info", "Picture", "info", "decode", "encode", "library_version",
]

_SONAME = "libyrv.so.1"


def _load_library():
    given = os.environ.get("YRV_LIBRARY")
    if given:
        try:
            return ctypes.CDLL(given)
        except OSError as error:
            raise ImportError(f"yrv: cannot load YRV_LIBRARY={given}: {error}") from error
    here = os.path.dirname(os.path.abspath(__file__))
    for name in (_SONAME, "libyrv.so"):
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            return ctypes.CDLL(beside)
    try:
        return ctypes.CDLL(_SONAME)
    except OSError as error:
        raise ImportError(f"yrv: {_SONAME} not found: install libyrv, or set YRV_LIBRARY to its path") from error


class Status(enum.IntEnum):
    """yrv_status: the values are the C interface's."""
    OK = 0
    TRUNCATED_HEADER = 1
    BAD_SIGNATURE = 2
    ZERO_WIDTH = 3
    ZERO_HEIGHT = 4
    BAD_PIXEL_FORMAT = 5
    TOO_LARGE = 6
    BAD_DEPTH = 7
    BAD_SIZE = 8
    PIXEL_COUNT_MISMATCH = 9
    PALETTE_TOO_LONG = 10
    PALETTE_ON_COLOUR_PICTURE = 11
    PIXEL_OUT_OF_RANGE = 12
    NO_MEMORY = 13
    INTERNAL = 14
    INVALID_ARGUMENT = 15
    BUFFER_TOO_SMALL = 16


class YrvError(Exception):
    """A call the library refused: status (a Status), offset (the byte or
    count at fault, as the status says) and message (the library's words)."""

    def __init__(self, status, offset, message):
        super().__init__(message)
        self.status = Status(status)
        self.offset = offset
        self.message = message


class FormatError(YrvError, ValueError):
    """The data is no picture the library can read: a header fault, or a
    picture too large to decode."""


class EncodeError(YrvError, ValueError):
    """The picture cannot be written as YRV."""


class ArgumentError(YrvError, ValueError):
    """The arguments do not describe a picture (e.g. too few pixel bytes)."""


class YrvMemoryError(YrvError, MemoryError):
    """The library ran out of memory."""


# --- the C interface's structs, field for field -----------------------------

class _Error(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("status", ctypes.c_int), ("offset", ctypes.c_uint64),
                ("message", ctypes.c_char * 160)]


class _Info(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in (
        "struct_size", "width", "height", "depth", "bitmap_depth", "horizontal_density", "vertical_density",
        "has_colour_table", "colour_table_entries", "data_offset")] + [("stream_size", ctypes.c_uint64)]


class _DecodeResult(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in (
        "struct_size", "width", "height", "depth", "truncated", "palette_count")] + [
        ("first_missing_pixel", ctypes.c_int64), ("palette", (ctypes.c_uint8 * 4) * 256)]


class _EncodeOptions(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("parse", ctypes.c_int)]


_lib = _load_library()
_bytes_in = ctypes.c_void_p
_size = ctypes.c_size_t
_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))
for _name, _restype, _argtypes in (
    ("yrv_version", ctypes.c_uint32, []),
    ("yrv_version_string", ctypes.c_char_p, []),
    ("yrv_read_info", ctypes.c_int, [_bytes_in, _size, ctypes.POINTER(_Info), ctypes.POINTER(_Error)]),
    ("yrv_min_stride", _size, [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]),
    ("yrv_decode", ctypes.c_int, [_bytes_in, _size, ctypes.c_int, ctypes.c_void_p, _size, _size,
                                  ctypes.POINTER(_DecodeResult), ctypes.POINTER(_Error)]),
    ("yrv_decode_alloc", ctypes.c_int, [_bytes_in, _size, ctypes.c_int, _out, ctypes.POINTER(_size),
                                        ctypes.POINTER(_DecodeResult), ctypes.POINTER(_Error)]),
    ("yrv_dib_info", ctypes.c_int, [_bytes_in, _size, ctypes.c_void_p, _size, ctypes.POINTER(_size),
                                    ctypes.POINTER(_Error)]),
    ("yrv_encode_indexed", ctypes.c_int, [ctypes.c_uint32, ctypes.c_uint32, _bytes_in, _size, _size, _bytes_in,
                                          ctypes.c_uint32, ctypes.POINTER(_EncodeOptions), _out,
                                          ctypes.POINTER(_size), ctypes.POINTER(_Error)]),
    ("yrv_encode_rgb", ctypes.c_int, [ctypes.c_uint32, ctypes.c_uint32, _bytes_in, _size, _size,
                                      ctypes.POINTER(_EncodeOptions), _out, ctypes.POINTER(_size),
                                      ctypes.POINTER(_Error)]),
    ("yrv_free", None, [ctypes.c_void_p]),
):
    _function = getattr(_lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes

library_version = _lib.yrv_version_string().decode()
# The package is released with libyrv and carries its version.
__version__ = library_version

_LAYOUTS = {"P": 1, "RGB": 2, "BGR": 3, "RGBA": 4, "BGRA": 5}
_PARSES = {"optimal": 0, "lazy": 1, "greedy": 2}
_READING = {Status.TRUNCATED_HEADER, Status.BAD_SIGNATURE, Status.ZERO_WIDTH, Status.ZERO_HEIGHT,
            Status.BAD_PIXEL_FORMAT, Status.TOO_LARGE}


def _sized(struct):
    value = struct()
    value.struct_size = ctypes.sizeof(struct)
    return value


def _check(status, error, reading=True):
    if status == Status.OK:
        return
    status = Status(status)
    message = error.message.decode("utf-8", "replace")
    if status == Status.NO_MEMORY:
        kind = YrvMemoryError
    elif status in (Status.INVALID_ARGUMENT, Status.BUFFER_TOO_SMALL):
        kind = ArgumentError
    elif status == Status.INTERNAL:
        kind = YrvError
    else:
        kind = FormatError if reading and status in _READING else EncodeError
    raise kind(status, error.offset, message)


# --- sources ----------------------------------------------------------------

def _read_all(source):
    """The bytes of a path, a bytes-like object or a binary file."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as file:
            return file.read()
    if hasattr(source, "read"):
        return source.read()
    raise TypeError(f"yrv: a path, bytes or a binary file, not {type(source).__name__}")


def _read_info(data):
    info = _sized(_Info)
    error = _sized(_Error)
    status = _lib.yrv_read_info(data, len(data), ctypes.byref(info), ctypes.byref(error))
    return status, info, error


def _read_header(file):
    """Reads from a binary file only as far as the header and colour table
    go, asking the library how far that is. Returns the bytes and the
    header."""
    data = file.read(0x24)
    while True:
        status, info, error = _read_info(data)
        if status == Status.TRUNCATED_HEADER and error.offset > len(data):
            more = file.read(error.offset - len(data))
            if more:
                data += more
                continue
        _check(status, error)
        return data, info


class Info:
    """What a header says. palette: for 8-bit pictures the colour table as
    768 bytes (red, green, blue for each of 256 indices, as a viewer shows
    them), else None."""

    __slots__ = ("width", "height", "depth", "bitmap_depth", "horizontal_density", "vertical_density",
                 "has_colour_table", "colour_table_entries", "data_offset", "stream_size", "palette")

    def __init__(self, header, info, file_size):
        for name in self.__slots__[:-1]:
            setattr(self, name, getattr(info, name))
        self.has_colour_table = bool(info.has_colour_table)
        self.stream_size = max(0, file_size - info.data_offset)
        self.palette = _palette_of(header) if info.depth == 8 else None

    def __repr__(self):
        return f"yrv.Info({self.width}x{self.height}, {self.depth}-bit)"


def _palette_of(header):
    # The colour table of GetPicture's info block: blue, green, red, zero
    # for each entry after the 40-byte BITMAPINFOHEADER.
    block = ctypes.create_string_buffer(1068)
    written = _size()
    error = _sized(_Error)
    status = _lib.yrv_dib_info(header, len(header), block, len(block), ctypes.byref(written), ctypes.byref(error))
    if status != Status.OK:
        return bytes(768)  # a picture too large to decode: never shown
    quads = block.raw[40:40 + 1024]
    palette = bytearray(768)
    palette[0::3] = quads[2::4]
    palette[1::3] = quads[1::4]
    palette[2::3] = quads[0::4]
    return bytes(palette)


def info(source):
    """The header of a picture; from a path or a file only the header and
    colour table are read."""
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as file:
            return _info_of_file(file)
    if hasattr(source, "read") and not isinstance(source, (bytes, bytearray, memoryview)):
        return _info_of_file(source)
    data = _read_all(source)
    status, header, error = _read_info(data)
    _check(status, error)
    return Info(data, header, len(data))


def _info_of_file(file):
    start = file.tell()
    data, header = _read_header(file)
    end = file.seek(0, os.SEEK_END)
    file.seek(start + len(data))
    return Info(data, header, end - start)


class Picture:
    """A decoded picture: mode "P" (8-bit indices, palette: 768 bytes of red,
    green, blue) or "RGB" (and "BGR", "RGBA", "BGRA" when asked for); bytes:
    the rows, top row first, without padding. truncated: the data ended
    early, and from first_missing_pixel on the pixels are what zero bytes
    decode to."""

    __slots__ = ("width", "height", "depth", "mode", "palette", "palette_count", "bytes", "truncated",
                 "first_missing_pixel")

    def __repr__(self):
        cut = ", truncated" if self.truncated else ""
        return f"yrv.Picture({self.width}x{self.height}, {self.mode}, from {self.depth}-bit{cut})"

    def array(self):
        """The pixels as a NumPy array: (height, width) for "P", else
        (height, width, channels); shares the bytes."""
        import numpy

        shape = (self.height, self.width) if self.mode == "P" else (self.height, self.width, len(self.mode))
        return numpy.frombuffer(self.bytes, dtype=numpy.uint8).reshape(shape)


def decode(source, mode=None):
    """Decodes a picture, by default as "P" for 8-bit pictures and "RGB" for
    15-bit ones; mode may also be "RGB", "BGR", "RGBA" or "BGRA" for either
    depth."""
    data = _read_all(source)
    status, header, error = _read_info(data)
    _check(status, error)
    if mode is None:
        mode = "P" if header.depth == 8 else "RGB"
    if mode not in _LAYOUTS:
        raise ValueError(f"yrv: mode {mode!r} is none of {', '.join(_LAYOUTS)}")
    layout = _LAYOUTS[mode]
    if _lib.yrv_min_stride(header.width, header.depth, layout) == 0:
        raise ValueError(f"yrv: a {header.depth}-bit picture has no mode {mode!r}")
    # The library allocates only after every check, a picture too large
    # included.
    pixels = ctypes.POINTER(ctypes.c_uint8)()
    stride = _size()
    result = _sized(_DecodeResult)
    status = _lib.yrv_decode_alloc(data, len(data), layout, ctypes.byref(pixels), ctypes.byref(stride),
                                   ctypes.byref(result), ctypes.byref(error))
    _check(status, error)
    try:
        rows = ctypes.string_at(pixels, stride.value * result.height)
    finally:
        _lib.yrv_free(pixels)

    picture = Picture()
    picture.width = result.width
    picture.height = result.height
    picture.depth = result.depth
    picture.mode = mode
    picture.palette_count = result.palette_count
    picture.palette = None
    if result.depth == 8:
        rgba = bytes(bytearray(result.palette))
        palette = bytearray(768)
        for channel in range(3):
            palette[channel::3] = rgba[channel::4]
        picture.palette = bytes(palette)
    picture.bytes = rows
    picture.truncated = bool(result.truncated)
    picture.first_missing_pixel = result.first_missing_pixel
    return picture


def _palette_bytes(palette):
    if isinstance(palette, (bytes, bytearray, memoryview)):
        flat = bytes(palette)
    else:
        entries = list(palette)
        if entries and isinstance(entries[0], (tuple, list)):
            entries = [channel for entry in entries for channel in entry]
        flat = bytes(entries)
    if len(flat) % 3 != 0:
        raise ValueError(f"yrv: a palette is red, green, blue triples; {len(flat)} bytes are not")
    return flat


def encode(pixels, width=None, height=None, palette=None, parse="optimal"):
    """Writes a YRV file and returns its bytes.

    pixels: a Picture of mode "P" or "RGB" (its palette comes along); a
    NumPy array of uint8, (height, width) indices or (height, width, 3) RGB;
    or bytes-like rows, top row first, with width and height. With a palette
    (up to 256 red, green, blue triples: bytes, a flat list, or a list of
    triples) the pixels are indices and the picture is 8-bit; without one
    they are red, green, blue and it is 15-bit. Each colour channel keeps its
    top five bits, so a decoded picture encodes back to itself. parse:
    "optimal" (smallest), "lazy" or "greedy" (fastest)."""
    if isinstance(pixels, Picture):
        if pixels.mode == "P":
            palette = pixels.palette[:3 * pixels.palette_count] if palette is None else palette
        elif pixels.mode != "RGB":
            raise ValueError(f"yrv: encode takes pictures of mode P or RGB, not {pixels.mode}")
        width, height, pixels = pixels.width, pixels.height, pixels.bytes
    elif hasattr(pixels, "__array_interface__"):
        import numpy

        array = numpy.ascontiguousarray(pixels)
        if array.dtype != numpy.uint8:
            raise TypeError(f"yrv: pixels must be uint8, not {array.dtype}")
        if array.ndim == 2:
            if palette is None:
                raise ValueError("yrv: a 2-D array holds palette indices; give a palette")
        elif array.ndim != 3 or array.shape[2] != 3:
            raise ValueError(f"yrv: an array of shape {array.shape} is neither indices nor RGB")
        elif palette is not None:
            raise ValueError("yrv: an RGB array takes no palette")
        height, width = array.shape[:2]
        pixels = array.tobytes()
    elif width is None or height is None:
        raise TypeError("yrv: encoding bytes needs width and height")
    data = bytes(pixels)
    if parse not in _PARSES:
        raise ValueError(f"yrv: parse {parse!r} is none of {', '.join(_PARSES)}")
    options = _sized(_EncodeOptions)
    options.parse = _PARSES[parse]
    file_out = ctypes.POINTER(ctypes.c_uint8)()
    file_size = _size()
    error = _sized(_Error)
    if not (1 <= width <= 65535 and 1 <= height <= 65535):
        raise EncodeError(Status.BAD_SIZE, 0, "width or height is outside 1 to 65535")
    # The library refuses too few bytes (after a picture too large); too
    # many would be ignored, so they are refused here.
    expected = width * height * (1 if palette is not None else 3)
    mismatch = EncodeError(Status.PIXEL_COUNT_MISMATCH, len(data),
                           f"{len(data)} bytes of pixels given, but {width} x {height} takes {expected}")
    if len(data) > expected:
        raise mismatch
    if palette is not None:
        colours = _palette_bytes(palette)
        status = _lib.yrv_encode_indexed(width, height, data, len(data), 0, colours, len(colours) // 3,
                                         ctypes.byref(options), ctypes.byref(file_out), ctypes.byref(file_size),
                                         ctypes.byref(error))
    else:
        status = _lib.yrv_encode_rgb(width, height, data, len(data), 0, ctypes.byref(options),
                                     ctypes.byref(file_out), ctypes.byref(file_size), ctypes.byref(error))
    if status == Status.BUFFER_TOO_SMALL:
        raise mismatch
    _check(status, error, reading=False)
    try:
        return ctypes.string_at(file_out, file_size.value)
    finally:
        _lib.yrv_free(file_out)
