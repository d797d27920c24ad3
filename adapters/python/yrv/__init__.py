# SPDX-License-Identifier: MIT
"""YRV pictures in Python, through libyrv's C interface (ctypes).

    import yrv
    picture = yrv.decode("x.yrv")          # .width .height .mode .palette .bytes .array()
    data = yrv.encode(picture)             # back to a file's bytes
    yrv.info("x.yrv").depth                # the header alone

Sources are paths, bytes-like objects or binary files. Faults raise YrvError
with the library's status, its name, the byte offset and message; the class
raised is the status's own (ZeroWidthError, LimitExceededError, ...) and also
says what kind of fault it is: FormatError for data that is no readable
picture, EncodeError for a picture the format cannot hold, ArgumentError for
arguments that describe no picture, YrvMemoryError. A file cut short still
decodes, as a viewer shows it; the picture says so (truncated,
first_missing_pixel). `import yrv.pillow` registers the format with Pillow.

The library is found through the YRV_LIBRARY environment variable (a path),
else as the copy a wheel carries inside the package (yrv/_lib/libyrv.so.1),
else by its name, libyrv.so.1, as the system's loader finds it (the Debian
package's way); library_path says which was loaded. The layouts of its
structs come from yrv-abi.json, which the library's build writes: the one
in yrv/_lib/ beside the wheel's library, else the one installed beside this
file (YRV_ABI names another).
"""

import builtins
import ctypes
import enum
import json
import mmap
import os
from typing import TYPE_CHECKING, Any, BinaryIO, Dict, Optional, Protocol, Sequence, Tuple, Union

if TYPE_CHECKING:
    import numpy
    import numpy.typing

__all__ = [
    "Status", "YrvError", "FormatError", "EncodeError", "ArgumentError", "YrvMemoryError",
    "Info", "Picture", "info", "decode", "encode", "library_version", "library_path",
    "DEFAULT_MAX_PIXELS", "DEFAULT_MAX_BYTES", "UNLIMITED",
]

_SONAME = "libyrv.so.1"
_HERE = os.path.dirname(os.path.abspath(__file__))
# Where a wheel puts the library it carries, with its yrv-abi.json.
_CARRIED = os.path.join(_HERE, "_lib")


def _load_library():
    """The library, and whether it is the copy carried in the package."""
    given = os.environ.get("YRV_LIBRARY")
    if given:
        try:
            return ctypes.CDLL(given), False
        except OSError as error:
            raise ImportError(f"yrv: cannot load YRV_LIBRARY={given}: {error}") from error
    carried = os.path.join(_CARRIED, _SONAME)
    if os.path.exists(carried):
        return ctypes.CDLL(carried), True
    try:
        return ctypes.CDLL(_SONAME), False
    except OSError as error:
        raise ImportError(f"yrv: {_SONAME} not found: install libyrv, or set YRV_LIBRARY to its path") from error


def _loaded_from(library):
    """The file the dynamic loader took the library from: for a library
    found by name, the loader's own answer (dlinfo), not a guess."""

    class LinkMap(ctypes.Structure):
        _fields_ = [("l_addr", ctypes.c_void_p), ("l_name", ctypes.c_char_p)]

    RTLD_DI_LINKMAP = 2
    try:
        dlinfo = ctypes.CDLL(None).dlinfo
    except AttributeError:
        return library._name
    dlinfo.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    entry = ctypes.POINTER(LinkMap)()
    if dlinfo(library._handle, RTLD_DI_LINKMAP, ctypes.byref(entry)) != 0 or not entry.contents.l_name:
        return library._name
    return os.path.realpath(entry.contents.l_name.decode())


def _load_description(carried):
    # The description that came with the library comes first; a package
    # installed over the system's library has its own beside this file.
    places = [_CARRIED, _HERE] if carried else [_HERE, _CARRIED]
    found = [os.path.join(place, "yrv-abi.json") for place in places]
    path = os.environ.get("YRV_ABI") or next((name for name in found if os.path.exists(name)), found[0])
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError) as error:
        raise ImportError(f"yrv: cannot read the C interface's description {path}: {error}") from error


# --- the C interface's structs, as the library's build describes them ---------

_TYPES = {"u8": ctypes.c_uint8, "char": ctypes.c_char, "u32": ctypes.c_uint32, "i32": ctypes.c_int32,
          "u64": ctypes.c_uint64, "i64": ctypes.c_int64}


def _struct(name, described):
    """A ctypes Structure with the fields at exactly the offsets described:
    packed, with the gaps filled, so that no alignment rule of ctypes' own
    can move a field."""
    fields = []
    at = 0
    for field, spec in sorted(described["fields"].items(), key=lambda item: item[1]["offset"]):
        if spec["offset"] > at:
            fields.append((f"_gap_{at}", ctypes.c_uint8 * (spec["offset"] - at)))
        kind = _TYPES[spec["type"]]
        if spec["count"] != 1:
            kind = kind * spec["count"]
        fields.append((field, kind))
        at = spec["offset"] + ctypes.sizeof(kind)
    if described["size"] > at:
        fields.append(("_gap_end", ctypes.c_uint8 * (described["size"] - at)))
    made = type(name, (ctypes.Structure,), {"_pack_": 1, "_fields_": fields})
    moved = [field for field, spec in described["fields"].items() if getattr(made, field).offset != spec["offset"]]
    if ctypes.sizeof(made) != described["size"] or moved:
        raise ImportError(f"yrv: {name} in the description is not a layout ctypes can hold ({moved})")
    return made


_lib, _carried = _load_library()
#: The file libyrv was loaded from.
library_path: str = _loaded_from(_lib)
_abi = _load_description(_carried)
_structs = {name: _struct(name, described) for name, described in _abi["structs"].items()}
_Error = _structs["yrv_error"]
_Info = _structs["yrv_info"]
_Limits = _structs["yrv_limits"]
_DecodeResult = _structs["yrv_decode_result"]
_EncodeOptions = _structs["yrv_encode_options"]
_EncodeResult = _structs["yrv_encode_result"]
_LAYOUT = _abi["layouts"]
_PARSE = _abi["parse"]

#: The library's limits when none are given: pixels, and bytes of the
#: decoded picture.
DEFAULT_MAX_PIXELS: int = _abi["default_max_pixels"]
DEFAULT_MAX_BYTES: int = _abi["default_max_bytes"]
#: A limit that is no limit.
UNLIMITED: int = 2 ** 64 - 1

_p = ctypes.POINTER
_size = ctypes.c_size_t
_data = ctypes.c_void_p
_out = _p(_p(ctypes.c_uint8))
_ROWS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, _size)
for _name, _restype, _argtypes in (
    ("yrv_version", ctypes.c_uint32, []),
    ("yrv_version_string", ctypes.c_char_p, []),
    ("yrv_status_name", ctypes.c_char_p, [ctypes.c_int]),
    ("yrv_status_string", ctypes.c_char_p, [ctypes.c_int]),
    ("yrv_read_info_limited", ctypes.c_int, [_data, _size, _p(_Limits), _p(_Info), _p(_Error)]),
    ("yrv_decoder_create", ctypes.c_int, [ctypes.c_int, _p(_Limits), _p(ctypes.c_void_p), _p(_Error)]),
    ("yrv_decoder_destroy", None, [ctypes.c_void_p]),
    ("yrv_decoder_feed", ctypes.c_int, [ctypes.c_void_p, _data, _size, _p(_Error)]),
    ("yrv_decoder_info", ctypes.c_int, [ctypes.c_void_p, _p(_Info), _p(_Error)]),
    ("yrv_decoder_set_output", ctypes.c_int, [ctypes.c_void_p, _data, _size, _size, _p(_Error)]),
    ("yrv_decoder_set_callback", ctypes.c_int, [ctypes.c_void_p, _ROWS, ctypes.c_void_p, _p(_Error)]),
    ("yrv_decoder_finish", ctypes.c_int, [ctypes.c_void_p, _p(_DecodeResult), _p(_Error)]),
    ("yrv_encode_indexed", ctypes.c_int, [ctypes.c_uint32, ctypes.c_uint32, _data, _size, _size, _data,
                                          ctypes.c_uint32, _p(_EncodeOptions), _out, _p(_size), _p(_Error)]),
    ("yrv_encode_pixels", ctypes.c_int, [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, _data, _size, _size,
                                         _p(_EncodeOptions), _out, _p(_size), _p(_EncodeResult), _p(_Error)]),
    ("yrv_free", None, [ctypes.c_void_p]),
):
    _function = getattr(_lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes

# A view of memory the library lends for the length of a call, without
# copying it (ctypes' own string_at copies, and takes its size as a C int).
_memory_view = ctypes.pythonapi.PyMemoryView_FromMemory
_memory_view.restype = ctypes.py_object
_memory_view.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int]
_PYBUF_READ = 0x100

library_version: str = _lib.yrv_version_string().decode()
# The package is released with libyrv and carries its version.
__version__: str = library_version


def _version_tuple(text):
    return tuple(int(part) for part in text.split("."))


if _version_tuple(library_version) < _version_tuple(_abi["version"]):
    raise ImportError(f"yrv: libyrv {library_version} is older than the interface described ({_abi['version']})")


# --- statuses and exceptions, from the library's own table --------------------

def _statuses():
    table = []
    while True:
        name = _lib.yrv_status_name(len(table)).decode()
        if name == "UNKNOWN":
            return table
        table.append((name, _lib.yrv_status_string(len(table)).decode()))


_STATUS_TABLE = _statuses()
if TYPE_CHECKING:
    # What a type checker sees of the tables the library gives at run time;
    # the tests hold these declarations to the library's tables.
    class Status(enum.IntEnum):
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
        LIMIT_EXCEEDED = 17
else:
    Status = enum.IntEnum("Status", [(name, number) for number, (name, _) in enumerate(_STATUS_TABLE)],
                          module=__name__)
    Status.__doc__ = "yrv_status: the library's numbers and names."


class YrvError(Exception):
    """A call the library refused: status (a Status, or the number of one
    this package does not know), name (the status's, e.g. "ZERO_WIDTH"),
    offset (the byte or count at fault, as the status says) and message (the
    library's words)."""

    status: Union[Status, int]
    offset: int
    message: str

    def __init__(self, status: int, offset: int, message: str) -> None:
        super().__init__(message)
        try:
            self.status = Status(status)
        except ValueError:
            self.status = int(status)
        self.offset = offset
        self.message = message

    @property
    def name(self) -> str:
        return _lib.yrv_status_name(int(self.status)).decode()

    @property
    def summary(self) -> str:
        """The library's short, fixed words for the status."""
        return _lib.yrv_status_string(int(self.status)).decode()


class FormatError(YrvError, ValueError):
    """The data is no picture the library can read: a header fault, or a
    picture too large to decode (for the format, or for the limits)."""


class EncodeError(YrvError, ValueError):
    """The picture cannot be written as YRV."""


class ArgumentError(YrvError, ValueError):
    """The arguments do not describe a picture (e.g. a mode the picture has
    not)."""


class YrvMemoryError(YrvError, MemoryError):
    """The library ran out of memory."""


def _class_name(status_name):
    return "".join(word.capitalize() for word in status_name.split("_")) + "Error"


# One class for each status, named after it: yrv.ZeroWidthError for
# ZERO_WIDTH. What is raised is one of these that is also the kind of fault
# it is in the call that met it (TOO_LARGE is a FormatError when decoding and
# an EncodeError when encoding).
_STATUS_CLASSES = {}
for _number, (_name, _words) in enumerate(_STATUS_TABLE):
    if _number == Status.OK:
        continue
    _class = type(_class_name(_name), (YrvError,), {"__doc__": f"{_name}: {_words}.", "__module__": __name__})
    _STATUS_CLASSES[_number] = _class
    globals()[_class.__name__] = _class
    __all__.append(_class.__name__)
if TYPE_CHECKING:
    class TruncatedHeaderError(YrvError): ...
    class BadSignatureError(YrvError): ...
    class ZeroWidthError(YrvError): ...
    class ZeroHeightError(YrvError): ...
    class BadPixelFormatError(YrvError): ...
    class TooLargeError(YrvError): ...
    class BadDepthError(YrvError): ...
    class BadSizeError(YrvError): ...
    class PixelCountMismatchError(YrvError): ...
    class PaletteTooLongError(YrvError): ...
    class PaletteOnColourPictureError(YrvError): ...
    class PixelOutOfRangeError(YrvError): ...
    class NoMemoryError(YrvError): ...
    class InternalError(YrvError): ...
    class InvalidArgumentError(YrvError): ...
    class BufferTooSmallError(YrvError): ...
    class LimitExceededError(YrvError): ...
_KINDS = {Status.NO_MEMORY: YrvMemoryError, Status.INVALID_ARGUMENT: ArgumentError,
          Status.BUFFER_TOO_SMALL: ArgumentError, Status.INTERNAL: YrvError}
_RAISED = {}


def _error_class(status, kind):
    kind = _KINDS.get(status, kind)
    key = (status, kind)
    if key not in _RAISED:
        base = _STATUS_CLASSES.get(status)
        if base is None:
            _RAISED[key] = kind
        else:
            _RAISED[key] = type(base.__name__, (base, kind) if kind is not YrvError else (base,),
                                {"__module__": __name__, "__doc__": base.__doc__, "__qualname__": base.__name__})
    return _RAISED[key]


def _fault(status, offset, message, kind):
    return _error_class(status, kind)(status, offset, message)


def _check(status, error, kind=FormatError):
    if status != Status.OK:
        raise _fault(status, error.offset, error.message.decode("utf-8", "replace"), kind)


def _sized(struct):
    value = struct()
    value.struct_size = ctypes.sizeof(struct)
    return value


def _limits(max_pixels, max_bytes):
    """A yrv_limits: None (or 0) takes the library's default, UNLIMITED none."""
    limits = _sized(_Limits)
    for field, value in (("max_pixels", max_pixels), ("max_bytes", max_bytes)):
        value = 0 if value is None else int(value)
        if not 0 <= value <= UNLIMITED:
            raise ValueError(f"yrv: {field} {value} is outside 0 to UNLIMITED")
        setattr(limits, field, value)
    return limits


# --- memory handed to the library ------------------------------------------------

class _Memory:
    """The address and size of a bytes-like object, without copying it
    (bytes, and every writable contiguous buffer: bytearray, NumPy arrays,
    mmap); other read-only buffers are copied once. Keep it alive while the
    address is in use."""

    def __init__(self, source):
        if isinstance(source, bytes):
            self._keep = source
            self.size = len(source)
            self.address = ctypes.cast(source, ctypes.c_void_p).value
            return
        view = memoryview(source)
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        if view.ndim != 1 or view.itemsize != 1:
            view = view.cast("B")
        self.size = view.nbytes
        if view.readonly or self.size == 0:
            data = view.tobytes()
            self._keep = data
            self.address = ctypes.cast(data, ctypes.c_void_p).value
        else:
            anchor = ctypes.c_char.from_buffer(view)
            self._keep = (view, anchor)
            self.address = ctypes.addressof(anchor)


def _lent(address, size, types):
    """The size bytes at address as a ctypes array, which every reader of
    bytes-like objects takes, without a copy. Its type is made here, not
    by ctypes' `c_char * size`, which keeps every type it makes for good;
    types: a dict of those made so far, for the caller to drop."""
    kind = types.get(size)
    if kind is None:
        kind = types[size] = type("Lent", (ctypes.Array,), {"_type_": ctypes.c_char, "_length_": size})
    return kind.from_address(address)


def _buffer(size):
    """A zeroed bytearray of size bytes and its address."""
    buffer = bytearray(size)
    return buffer, _Memory(buffer)


# --- sources ----------------------------------------------------------------

#: What info and decode read: a path, a bytes-like object or a binary file.
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, mmap.mmap, BinaryIO]

_CHUNK = 1 << 20


def _opened(source):
    """(a reader, a file to close or None) for a path, a bytes-like object
    or a binary file."""
    if isinstance(source, (str, os.PathLike)):
        file = open(source, "rb")
        return _FileReader(file), file
    if hasattr(source, "read") and not isinstance(source, (bytes, bytearray, memoryview)):
        return _FileReader(source), None
    try:
        return _MemoryReader(_Memory(source)), None
    except TypeError:
        raise TypeError(f"yrv: a path, bytes or a binary file, not {type(source).__name__}") from None


class _MemoryReader:
    def __init__(self, memory):
        self.memory = memory
        self.at = 0

    def header(self, limits):
        """The header's information; the bytes up to the stream are then
        the next ones to feed."""
        info = _sized(_Info)
        error = _sized(_Error)
        _check(_lib.yrv_read_info_limited(self.memory.address, self.memory.size, limits, info, error), error)
        return info, min(info.data_offset, self.memory.size)

    def file_size(self):
        return self.memory.size

    def chunks(self, limit=None):
        """(address, size) pieces of the bytes not fed yet, up to limit."""
        end = self.memory.size if limit is None else min(self.memory.size, limit)
        while self.at < end:
            size = min(_CHUNK, end - self.at)
            yield self.memory.address + self.at, size
            self.at += size


class _FileReader:
    def __init__(self, file):
        self.file = file
        self.start = file.tell()
        self.kept = b""

    def header(self, limits):
        """Reads only as far as the header and colour table go, asking the
        library how far that is."""
        data = self.file.read(0x24)
        while True:
            info = _sized(_Info)
            error = _sized(_Error)
            status = _lib.yrv_read_info_limited(data, len(data), limits, info, error)
            if status == Status.TRUNCATED_HEADER and error.offset > len(data):
                more = self.file.read(error.offset - len(data))
                if more:
                    data += more
                    continue
            _check(status, error)
            self.kept = data
            return info, len(data)

    def file_size(self):
        here = self.file.tell()
        end = self.file.seek(0, os.SEEK_END)
        self.file.seek(here)
        return end - self.start

    def chunks(self, limit=None):
        if self.kept:
            kept, self.kept = self.kept, b""
            yield kept, len(kept)
        if limit is not None:
            return
        while True:
            chunk = self.file.read(_CHUNK)
            if not chunk:
                return
            yield chunk, len(chunk)


# --- the header -------------------------------------------------------------

_MODES = {"P": "INDEX8", "RGB": "RGB24", "BGR": "BGR24", "RGBA": "RGBA32", "BGRA": "BGRA32"}


def _rgb_palette(rgba):
    """768 bytes of red, green, blue from the library's red, green, blue,
    255 entries."""
    quads = bytes(rgba)
    palette = bytearray(768)
    for channel in range(3):
        palette[channel::3] = quads[channel::4]
    return bytes(palette)


class Info:
    """What a header says, in the words of `yrv info --json` (snake_case
    here; as_dict() gives the tool's own keys): width, height, depth (8 or
    15), bitmap_depth (8 or 24), horizontal_density, vertical_density,
    colour_table (whether there is one), colour_table_entries (as stored),
    data_offset, stream_size; and from the library: decodable (the format's
    size limit allows it), within_limits (the limits given allow it in its
    own mode), pixel_count, layout_bytes (for each mode the picture has, the
    bytes its pixels take), palette (for 8-bit pictures the colour table as
    768 bytes, red, green, blue for each of 256 indices, as a viewer shows
    them, else None) and palette_count (the entries that name colours)."""

    __slots__ = ("width", "height", "depth", "bitmap_depth", "horizontal_density", "vertical_density",
                 "colour_table", "colour_table_entries", "data_offset", "stream_size", "decodable",
                 "within_limits", "pixel_count", "layout_bytes", "palette", "palette_count")
    width: int
    height: int
    depth: int
    bitmap_depth: int
    horizontal_density: int
    vertical_density: int
    colour_table: bool
    colour_table_entries: int
    data_offset: int
    stream_size: int
    decodable: bool
    within_limits: bool
    pixel_count: int
    layout_bytes: Dict[str, int]
    palette: Optional[bytes]
    palette_count: int

    _JSON = (("width", "width"), ("height", "height"), ("depth", "depth"), ("bitmapDepth", "bitmap_depth"),
             ("horizontalDensity", "horizontal_density"), ("verticalDensity", "vertical_density"),
             ("colourTable", "colour_table"), ("colourTableEntries", "colour_table_entries"),
             ("dataOffset", "data_offset"), ("streamSize", "stream_size"), ("decodable", "decodable"),
             ("withinLimits", "within_limits"), ("pixelCount", "pixel_count"), ("paletteCount", "palette_count"))

    def __init__(self, info: Any, file_size: int) -> None:
        for name in ("width", "height", "depth", "bitmap_depth", "horizontal_density", "vertical_density",
                     "colour_table_entries", "data_offset", "pixel_count", "palette_count"):
            setattr(self, name, getattr(info, name))
        self.colour_table = bool(info.has_colour_table)
        self.decodable = bool(info.decodable)
        self.within_limits = bool(info.within_limits)
        self.stream_size = max(0, file_size - info.data_offset)
        self.layout_bytes = {mode: info.layout_bytes[_LAYOUT[layout]] for mode, layout in _MODES.items()
                             if info.layout_bytes[_LAYOUT[layout]]}
        self.palette = _rgb_palette(info.palette) if info.depth == 8 else None

    @property
    def has_colour_table(self) -> bool:
        """The earlier name of colour_table."""
        return self.colour_table

    def as_dict(self) -> Dict[str, Union[int, bool]]:
        """The header as `yrv info --json` names it (its keys from width to
        streamSize, in its order), then decodable, withinLimits, pixelCount
        and paletteCount."""
        return {key: getattr(self, name) for key, name in self._JSON}

    def __repr__(self) -> str:
        return f"yrv.Info({self.width}x{self.height}, {self.depth}-bit)"


def info(source: Source, max_pixels: Optional[int] = None, max_bytes: Optional[int] = None) -> Info:
    """The header of a picture; from a path or a file only the header and
    colour table are read. within_limits answers for the limits given (None:
    the library's defaults, DEFAULT_MAX_PIXELS and DEFAULT_MAX_BYTES)."""
    reader, opened = _opened(source)
    try:
        header, _ = reader.header(_limits(max_pixels, max_bytes))
        return Info(header, reader.file_size())
    finally:
        if opened is not None:
            opened.close()
        elif isinstance(reader, _FileReader):
            # A file is left just past the header, as a reader of it expects.
            reader.file.seek(reader.start + len(reader.kept))


# --- decoding ---------------------------------------------------------------

class _Decoder:
    """yrv_decoder: fed the source's bytes, the header first."""

    def __init__(self, layout, limits):
        self.handle = ctypes.c_void_p()
        self.error = _sized(_Error)
        self._check(_lib.yrv_decoder_create(layout, limits, ctypes.byref(self.handle), self.error))

    def _check(self, status):
        _check(status, self.error)

    def feed(self, data, size):
        self._check(_lib.yrv_decoder_feed(self.handle, data, size, self.error))

    def info(self):
        info = _sized(_Info)
        self._check(_lib.yrv_decoder_info(self.handle, info, self.error))
        return info

    def set_output(self, memory):
        self._check(_lib.yrv_decoder_set_output(self.handle, memory.address, memory.size, 0, self.error))

    def set_callback(self, callback):
        self._check(_lib.yrv_decoder_set_callback(self.handle, callback, None, self.error))

    def finish(self):
        result = _sized(_DecodeResult)
        self._check(_lib.yrv_decoder_finish(self.handle, result, self.error))
        return result

    def close(self):
        _lib.yrv_decoder_destroy(self.handle)
        self.handle = ctypes.c_void_p()


def _decode(reader, mode, limits, rows=None):
    """Decodes the source of reader in mode (None: "P" for 8-bit pictures,
    "RGB" for 15-bit ones). Without rows, into one bytearray of exactly the
    picture, returned with the decode result; with rows, a function of
    (first row, row count, the address of the rows, lent for the call,
    stride) given every run of rows as it is final."""
    header, header_size = reader.header(limits)
    if mode is None:
        mode = "P" if header.depth == 8 else "RGB"
    if mode not in _MODES:
        raise ValueError(f"yrv: mode {mode!r} is none of {', '.join(_MODES)}")
    decoder = _Decoder(_LAYOUT[_MODES[mode]], limits)
    try:
        # The header first: it alone decides whether the picture may be
        # decoded, and how large it is, before anything is allocated for it.
        for data, size in reader.chunks(header_size):
            decoder.feed(data, size)
        described = decoder.info()
        pixels = None
        if rows is None:
            pixels, memory = _buffer(described.layout_bytes[_LAYOUT[_MODES[mode]]])
            decoder.set_output(memory)
        else:
            failed = []

            def run(_, first, count, address, stride):
                if failed:
                    return
                try:
                    rows(first, count, address, stride)
                except BaseException as error:  # a callback cannot raise into C: kept for after the call
                    failed.append(error)

            callback = _ROWS(run)
            decoder.set_callback(callback)
        for data, size in reader.chunks():
            decoder.feed(data, size)
            if rows is not None and failed:
                raise failed[0]
        result = decoder.finish()
        if rows is not None and failed:
            raise failed[0]
        return mode, pixels, result
    finally:
        decoder.close()


class Picture:
    """A decoded picture: mode "P" (8-bit indices, palette: 768 bytes of red,
    green, blue) or "RGB" (and "BGR", "RGBA", "BGRA" when asked for); bytes:
    the rows, top row first, without padding, in a bytearray that is the
    picture's only copy (array() shares it). truncated: the data ended
    early, and from first_missing_pixel on the pixels are what zero bytes
    decode to."""

    __slots__ = ("width", "height", "depth", "mode", "palette", "palette_count", "bytes", "truncated",
                 "first_missing_pixel")
    width: int
    height: int
    depth: int
    mode: str
    palette: Optional[builtins.bytes]
    palette_count: int
    bytes: bytearray
    truncated: bool
    first_missing_pixel: int

    def __repr__(self) -> str:
        cut = ", truncated" if self.truncated else ""
        return f"yrv.Picture({self.width}x{self.height}, {self.mode}, from {self.depth}-bit{cut})"

    def array(self) -> "numpy.typing.NDArray[numpy.uint8]":
        """The pixels as a NumPy array: (height, width) for "P", else
        (height, width, channels); shares the bytes, no copy."""
        import numpy

        shape = (self.height, self.width) if self.mode == "P" else (self.height, self.width, len(self.mode))
        return numpy.frombuffer(self.bytes, dtype=numpy.uint8).reshape(shape)


def decode(source: Source, mode: Optional[str] = None, max_pixels: Optional[int] = None,
           max_bytes: Optional[int] = None) -> Picture:
    """Decodes a picture, by default as "P" for 8-bit pictures and "RGB" for
    15-bit ones; mode may also be "RGB", "BGR", "RGBA" or "BGRA" for either
    depth. max_pixels and max_bytes (the decoded picture's bytes in that
    mode) bound what the picture may take: None for the library's defaults
    (DEFAULT_MAX_PIXELS, DEFAULT_MAX_BYTES), UNLIMITED for no bound; a
    picture past them raises LimitExceededError before anything is
    allocated for it. A path or a file is read in pieces, never held whole."""
    reader, opened = _opened(source)
    try:
        decoded_mode, pixels, result = _decode(reader, mode, _limits(max_pixels, max_bytes))
    finally:
        if opened is not None:
            opened.close()
    picture = Picture()
    picture.width = result.width
    picture.height = result.height
    picture.depth = result.depth
    picture.mode = decoded_mode
    picture.palette_count = result.palette_count
    picture.palette = _rgb_palette(result.palette) if result.depth == 8 else None
    picture.bytes = pixels
    picture.truncated = bool(result.truncated)
    picture.first_missing_pixel = result.first_missing_pixel
    return picture


# --- encoding ---------------------------------------------------------------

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


def _background(colour):
    if colour is None:
        return 0
    red, green, blue = (int(channel) for channel in colour)
    if not all(0 <= channel <= 255 for channel in (red, green, blue)):
        raise ValueError(f"yrv: background {colour!r} is no red, green, blue of 0 to 255")
    return 0x1000000 | red << 16 | green << 8 | blue


class _ArrayLike(Protocol):
    """A NumPy array, or anything with its interface."""

    @property
    def __array_interface__(self) -> Dict[str, Any]: ...


#: A palette: bytes of red, green, blue; a flat list of them; or triples.
Palette = Union[bytes, bytearray, memoryview, Sequence[int], Sequence[Tuple[int, int, int]]]


def encode(pixels: Union[Picture, _ArrayLike, bytes, bytearray, memoryview, mmap.mmap],
           width: Optional[int] = None, height: Optional[int] = None, palette: Optional[Palette] = None,
           parse: str = "optimal", mode: Optional[str] = None, depth: Optional[int] = None,
           background: Optional[Tuple[int, int, int]] = None) -> bytes:
    """Writes a YRV file and returns its bytes.

    pixels: a Picture (its mode, palette and depth come along); a NumPy array of
    uint8, (height, width) indices, or (height, width, 3) or (height, width,
    4) pixels; or bytes-like rows, top row first, with width and height.
    With a palette (up to 256 red, green, blue triples: bytes, a flat list,
    or a list of triples) the pixels are indices and the picture is 8-bit.
    Without one they are in mode "RGB" (three bytes a pixel, the default),
    "BGR", "RGBA" or "BGRA" (a 4-channel array: "RGBA" unless told), and the
    library's one rule decides the depth: an 8-bit picture when they hold at
    most 256 colours as the format keeps them (five bits a channel), else a
    15-bit one; depth=8 or 15 insists. The format has no alpha: pixels that
    are not opaque are put on background, (red, green, blue), white unless
    given. Each colour channel keeps its top five bits, so a decoded picture
    encodes back to itself. parse: "optimal" (smallest), "lazy" or "greedy"
    (fastest). The pixels must be exactly width x height: more or fewer
    raise PixelCountMismatchError."""
    if isinstance(pixels, Picture):
        if pixels.mode == "P":
            palette = (pixels.palette or b"")[:3 * pixels.palette_count] if palette is None else palette
        else:
            # A decoded picture is written back at its own depth.
            mode = pixels.mode
            depth = pixels.depth if depth is None else depth
        width, height, pixels = pixels.width, pixels.height, pixels.bytes
    elif hasattr(pixels, "__array_interface__"):
        import numpy

        array = numpy.ascontiguousarray(pixels)
        if array.dtype != numpy.uint8:
            raise TypeError(f"yrv: pixels must be uint8, not {array.dtype}")
        if array.ndim == 2:
            if palette is None:
                raise ValueError("yrv: a 2-D array holds palette indices; give a palette")
        elif array.ndim != 3 or array.shape[2] not in (3, 4):
            raise ValueError(f"yrv: an array of shape {array.shape} is neither indices nor pixels")
        elif palette is not None:
            raise ValueError("yrv: an array of pixels takes no palette")
        else:
            mode = mode or ("RGB" if array.shape[2] == 3 else "RGBA")
            if len(mode) != array.shape[2]:
                raise ValueError(f"yrv: an array of {array.shape[2]} channels is not mode {mode}")
        height, width = array.shape[:2]
        pixels = array
    elif width is None or height is None:
        raise TypeError("yrv: encoding bytes needs width and height")
    if parse not in _PARSES:
        raise ValueError(f"yrv: parse {parse!r} is none of {', '.join(_PARSES)}")
    options = _sized(_EncodeOptions)
    options.parse = _PARSE[_PARSES[parse]]
    options.depth = 0 if depth is None else depth
    options.background = _background(background)
    if palette is not None:
        if mode not in (None, "P"):
            raise ValueError(f"yrv: a palette goes with indices, not mode {mode}")
        if depth not in (None, 0, 8):
            raise ValueError("yrv: indices make an 8-bit picture")
        channels = 1
    else:
        mode = mode or "RGB"
        if mode not in _MODES or mode == "P":
            raise ValueError(f"yrv: mode {mode!r} is none of RGB, BGR, RGBA and BGRA; indices need a palette")
        channels = len(mode)
    memory = _Memory(pixels)
    file_out = ctypes.POINTER(ctypes.c_uint8)()
    file_size = _size()
    error = _sized(_Error)

    def call(size):
        if palette is not None:
            colours = _palette_bytes(palette)
            return _lib.yrv_encode_indexed(width, height, memory.address, size, 0, colours, len(colours) // 3,
                                           options, ctypes.byref(file_out), ctypes.byref(file_size), error)
        return _lib.yrv_encode_pixels(width, height, _LAYOUT[_MODES[mode]], memory.address, size, 0, options,
                                      ctypes.byref(file_out), ctypes.byref(file_size), None, error)

    if not (0 <= width < 2 ** 32 and 0 <= height < 2 ** 32):
        raise _fault(Status.BAD_SIZE, 0, f"{width} x {height}: {_STATUS_TABLE[Status.BAD_SIZE][1]}", EncodeError)
    expected = width * height * channels
    if memory.size != expected:
        # The library reads only the rows a picture takes and refuses a
        # buffer too small for them; pixels that are not the picture's are
        # refused here, after the faults the library finds in the arguments
        # first (given no pixels, it stops at the first of them, or at the
        # pixels).
        status = call(0)
        if status not in (Status.BUFFER_TOO_SMALL, Status.OK):
            _check(status, error, EncodeError)
        _lib.yrv_free(file_out)
        raise _fault(Status.PIXEL_COUNT_MISMATCH, memory.size,
                     f"{memory.size} bytes of pixels given, but {width} x {height} in mode "
                     f"{'P' if palette is not None else mode} takes {expected}", EncodeError)
    _check(call(memory.size), error, EncodeError)
    try:
        return bytes(_memory_view(file_out, file_size.value, _PYBUF_READ))
    finally:
        _lib.yrv_free(file_out)


_PARSES = {"optimal": "OPTIMAL", "lazy": "LAZY", "greedy": "GREEDY"}
