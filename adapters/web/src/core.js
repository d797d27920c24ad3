// SPDX-License-Identifier: MIT
// The yrv package over one compiled dist/yrv.wasm: libyrv's C interface
// (include/yrv/yrv.h) built for WebAssembly, called with its own structs laid
// out in the module's memory. Every offset, size, enum value and status name
// comes from abi.js, the description of that interface which the build
// generates from the header itself (lib/abi_description.c, compiled for
// wasm32). This file and abi.js do no I/O, so Node, browsers and the viewer
// page (which inlines both) share them; node.js and browser.js only find and
// compile the module.
//
// Safe: every picture goes through the library's own checks, its limits
// among them, before anything is allocated for it, and its pixels through
// the library's own decoder and colour conversion, so they are the pixels a
// Susie host gets. Inputs are copied into the module's memory and results
// copied out, so nothing handed back aliases that memory, which moves when
// it grows. Every block a call allocates is freed when it returns, so the
// memory one picture made the module grow serves the next.
//
// Memory that cannot be had, in the module (its memory is capped at 2 GiB,
// and an engine under a memory cap of its own may refuse less) or in
// JavaScript, throws a YrvError of kind NO_MEMORY, never a RangeError. A
// module that cannot allocate aborts instead of returning, and a trap should
// never happen; either way the instance is dropped, the call throws a
// YrvError (NO_MEMORY or INTERNAL), and the next call starts a new instance.
// An instance whose memory grew past KEEP_MEMORY is dropped after its call
// too, so one large picture does not hold that memory for good.
import ABI from './abi.js';

// The statuses, by number: their names are the kinds of YrvError.
const STATUSES = ABI.statuses;
const STATUS = Object.fromEntries(STATUSES.map(({ name, number }) => [name, number]));
const LAYOUT = ABI.layouts;
const PARSE = { optimal: ABI.parse.OPTIMAL, lazy: ABI.parse.LAZY, greedy: ABI.parse.GREEDY };
const UINT64_MAX = 2n ** 64n - 1n;

// A struct of the description: its size and, by name, each field's offset
// and type.
function struct(name) {
  const described = ABI.structs[name];
  if (described === undefined) throw new Error(`yrv: abi.js does not describe ${name}`);
  return described;
}
const ERROR = struct('yrv_error');
const INFO = struct('yrv_info');
const LIMITS = struct('yrv_limits');
const RESULT = struct('yrv_decode_result');
const OPTIONS = struct('yrv_encode_options');

// One block per instance for the structs a call passes: the error, an info,
// a decode result, the limits, the encoder's options, then the
// two words (a pointer and a size_t, 4 bytes each in wasm32) the encoders
// write back. Each at a multiple of 8, for its 64-bit fields.
const SCRATCH = {};
let scratchSize = 0;
for (const [name, size] of [['error', ERROR.size], ['info', INFO.size], ['result', RESULT.size],
  ['limits', LIMITS.size], ['options', OPTIONS.size], ['fileOut', 4], ['fileSize', 4]]) {
  SCRATCH[name] = scratchSize;
  scratchSize += (size + 7) & ~7;
}

const KEEP_MEMORY = 64 * 1024 * 1024;
// The module's memory is at most 2 GiB, so no larger block can be had.
const LARGEST_BLOCK = 2 ** 31 - 1;

export class YrvError extends Error {
  /**
   * @param {number} status the library's yrv_status
   * @param {number} offset the byte or count at fault, as the status says
   * @param {string} message the library's words
   */
  constructor(status, offset, message) {
    super(message);
    this.name = 'YrvError';
    this.status = status;
    this.kind = STATUSES[status]?.name ?? 'INTERNAL';
    this.offset = offset;
  }
}

// A fault found here rather than by the library: its kind and short message
// are the library's, and the details follow.
function fault(name, offset, details) {
  const status = STATUS[name];
  return new YrvError(status, offset, `${STATUSES[status].message}: ${details}`);
}

function outOfMemory(bytes) {
  return fault('NO_MEMORY', 0, bytes > LARGEST_BLOCK
    ? `${bytes} bytes are more than the decoder's memory holds (2 GiB)`
    : `${bytes} bytes cannot be had`);
}

// An array for a result, or NO_MEMORY where the engine has no memory for
// it (which it says with a RangeError).
function newArray(Type, size) {
  try {
    return new Type(size);
  } catch (error) {
    if (error instanceof RangeError) throw fault('NO_MEMORY', 0, `no memory for ${size} bytes of pixels (${error.message})`);
    throw error;
  }
}

// What abort() calls in a standalone module: the allocator has failed (the
// code has no other way to abort), and the instance cannot go on.
class Aborted extends Error {}

const imports = {
  // Views are made afresh after every call, so growth needs no notice.
  env: { emscripten_notify_memory_growth() {} },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new Aborted(`exit ${code}`);
    },
  },
};

const decoder = new TextDecoder();

// A file's bytes as a Uint8Array over the same memory.
function bytesOf(input, what = 'the bytes of a file') {
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  const tag = Object.prototype.toString.call(input);
  if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') return new Uint8Array(input);
  throw new TypeError(`yrv: expected ${what} (a Uint8Array, an ArrayBuffer or another ArrayBufferView)`);
}

// maxPixels and maxBytes as yrv_limits takes them: 0 for the library's
// default, UINT64_MAX for Infinity (no limit).
function limitOf(options, name) {
  const value = options?.[name];
  if (value === undefined) return 0n;
  if (value === Infinity) return UINT64_MAX;
  if (!Number.isSafeInteger(value) || value < 1)
    throw new TypeError(`yrv: ${name} is a whole number of at least 1, or Infinity, not ${value}`);
  return BigInt(value);
}

// A struct's fields in a DataView of the module's memory.
function reader(view, base, described) {
  return (name, index = 0) => {
    const { offset, type } = described.fields[name];
    switch (type) {
      case 'u32': return view.getUint32(base + offset + 4 * index, true);
      case 'u64': return Number(view.getBigUint64(base + offset + 8 * index, true));
      case 'i64': return Number(view.getBigInt64(base + offset + 8 * index, true));
      default: throw new Error(`yrv: no reader for ${type}`);
    }
  };
}

function writer(view, base, described) {
  return (name, value) => {
    const { offset, type } = described.fields[name];
    if (type === 'u32') view.setUint32(base + offset, value, true);
    else if (type === 'u64') view.setBigUint64(base + offset, BigInt(value), true);
    else throw new Error(`yrv: no writer for ${type}`);
  };
}

/**
 * The package's functions over a compiled dist/yrv.wasm.
 * @param {WebAssembly.Module} module
 */
export function bind(module) {
  if (!(module instanceof WebAssembly.Module)) throw new TypeError('yrv: bind takes a compiled WebAssembly.Module');
  let live = null;

  function open() {
    if (live === null) {
      let x;
      try {
        x = new WebAssembly.Instance(module, imports).exports;
      } catch (error) {
        // An engine that cannot reserve an instance's memory says so with
        // a RangeError.
        if (error instanceof RangeError) throw fault('NO_MEMORY', 0, `no memory for the decoder (${error.message})`);
        throw error;
      }
      x._initialize();
      const scratch = x.malloc(scratchSize) >>> 0;
      if (scratch === 0) throw outOfMemory(scratchSize);
      live = { x, scratch };
    }
    return live;
  }

  // Runs body(session) on a live instance; what it allocates through
  // session.allocate is freed afterwards.
  function withInstance(body) {
    const instance = open();
    const { x, scratch } = instance;
    const blocks = [];
    const session = {
      x,
      view: () => new DataView(x.memory.buffer),
      bytes: () => new Uint8Array(x.memory.buffer),
      // The address of a struct of the scratch block, its struct_size set
      // and the rest zero.
      struct(name, described) {
        const at = scratch + SCRATCH[name];
        session.bytes().fill(0, at, at + described.size);
        session.view().setUint32(at, described.size, true);
        return at;
      },
      read: (at, described) => reader(session.view(), at, described),
      write: (at, described) => writer(session.view(), at, described),
      allocate(size) {
        if (size > LARGEST_BLOCK) throw outOfMemory(size);
        const at = x.malloc(Math.max(size, 1)) >>> 0;
        if (at === 0) throw outOfMemory(size);
        blocks.push(at);
        return at;
      },
      error: () => session.struct('error', ERROR),
      // The C interface's report of the call that just failed.
      failure() {
        const at = scratch + SCRATCH.error;
        const field = reader(session.view(), at, ERROR);
        const { offset, count } = ERROR.fields.message;
        const text = session.bytes().subarray(at + offset, at + offset + count);
        const end = text.indexOf(0);
        return new YrvError(field('status'), field('offset'), decoder.decode(text.subarray(0, end < 0 ? text.length : end)));
      },
      // A copy of size bytes at `at`, as an array of the given type.
      copy(at, size, Type = Uint8Array) {
        const copy = newArray(Type, size);
        copy.set(new Type(x.memory.buffer, at, size));
        return copy;
      },
      // The file's bytes, copied in: [at, at + size).
      input(file) {
        const at = session.allocate(file.length);
        session.bytes().set(file, at);
        return at;
      },
      // The caller's limits, as a yrv_limits.
      limits(options) {
        const at = session.struct('limits', LIMITS);
        const set = session.write(at, LIMITS);
        set('max_pixels', limitOf(options, 'maxPixels'));
        set('max_bytes', limitOf(options, 'maxBytes'));
        return at;
      },
    };
    let stopped = null;
    try {
      return body(session);
    } catch (error) {
      if (error instanceof Aborted) stopped = fault('NO_MEMORY', 0, 'the decoder could not allocate what this picture needs');
      else if (error instanceof WebAssembly.RuntimeError) stopped = fault('INTERNAL', 0, `the decoder stopped (${error.message})`);
      else throw error;
      throw stopped;
    } finally {
      if (stopped !== null) {
        live = null; // a stopped instance is left as it stopped
      } else {
        for (const at of blocks) x.free(at);
        if (x.memory.buffer.byteLength > KEEP_MEMORY) live = null;
      }
    }
  }

  // The header's information, read with the caller's limits. Every
  // picture is handed over as RGBA, so maxBytes holds its RGBA: within
  // them is what the library says of the picture in its own layout (the
  // pixel count, and the bytes of its indices or RGB), and its RGBA bytes
  // not over maxBytes, by the library's rule for a layout's bytes.
  function readInfo(s, data, size, options) {
    const limits = s.limits(options);
    const at = s.struct('info', INFO);
    if (s.x.yrv_read_info_limited(data, size, limits, at, s.error()) !== STATUS.OK) throw s.failure();
    const field = s.read(at, INFO);
    const maxBytes = limitOf(options, 'maxBytes');
    const rgbaBytes = field('layout_bytes', LAYOUT.RGBA32);
    const withinLimits = field('within_limits') !== 0 &&
      BigInt(rgbaBytes) <= (maxBytes === 0n ? BigInt(ABI.default_max_bytes) : maxBytes);
    return { at, field, limits, rgbaBytes, withinLimits };
  }

  /** What the header says, without decoding (see core.d.ts). */
  function info(bytes, options = {}) {
    const file = bytesOf(bytes);
    return withInstance((s) => {
      const data = s.input(file);
      const { at, field, rgbaBytes, withinLimits } = readInfo(s, data, file.length, options);
      const paletteCount = field('palette_count');
      const colourTable = field('has_colour_table') !== 0;
      // The keys and their order are `yrv info --json`'s.
      const result = {
        width: field('width'),
        height: field('height'),
        depth: field('depth'),
        bitmapDepth: field('bitmap_depth'),
        horizontalDensity: field('horizontal_density'),
        verticalDensity: field('vertical_density'),
        colourTable,
        colourTableEntries: field('colour_table_entries'),
        dataOffset: field('data_offset'),
        streamSize: field('stream_size'),
        decodable: field('decodable') !== 0,
        withinLimits,
        pixelCount: field('pixel_count'),
        rgbaBytes,
        paletteCount,
        palette: s.copy(at + INFO.fields.palette.offset, 4 * paletteCount),
      };
      // The name of 1.0.0, for one more release.
      Object.defineProperty(result, 'hasColourTable', { value: colourTable, enumerable: false });
      return result;
    });
  }

  /** The picture's pixels as RGBA, top row first (see core.d.ts). */
  function decode(bytes, options = {}) {
    const file = bytesOf(bytes);
    const withIndices = options?.indices === true;
    const into = options?.into === undefined ? null : bytesOf(options.into, 'an array to decode into');
    return withInstance((s) => {
      const data = s.input(file);
      const { field, limits, rgbaBytes, withinLimits } = readInfo(s, data, file.length, options);
      // An 8-bit picture's indices are what the library decodes; its RGBA
      // is the library's palette of them.
      const indexed = withIndices && field('depth') === 8;
      const layout = indexed ? LAYOUT.INDEX8 : LAYOUT.RGBA32;
      const allowed = field('decodable') !== 0 && withinLimits;
      // The library holds the indices to maxBytes, not the RGBA made of them.
      if (indexed && !allowed && field('decodable') !== 0 && field('within_limits') !== 0)
        throw fault('LIMIT_EXCEEDED', rgbaBytes, `its RGBA takes ${rgbaBytes} bytes, more than maxBytes`);
      // A picture past the format's limit or the caller's is refused by
      // the decode from its header, before it looks at the pixels, which
      // get nothing.
      if (allowed && into !== null && into.length < rgbaBytes)
        throw fault('BUFFER_TOO_SMALL', rgbaBytes, `the array to decode into holds ${into.length} bytes; the picture needs ${rgbaBytes}`);
      // The blocks first: a picture that cannot have them is not decoded.
      const size = allowed ? field('layout_bytes', layout) : 0;
      const pixels = allowed ? s.allocate(size) : data;
      let target = null;
      if (allowed)
        target = into === null ? newArray(Uint8ClampedArray, rgbaBytes) : new Uint8ClampedArray(into.buffer, into.byteOffset, rgbaBytes);
      const at = s.struct('result', RESULT);
      if (s.x.yrv_decode_limited(data, file.length, layout, limits, pixels, size, 0, at, s.error()) !== STATUS.OK)
        throw s.failure();

      const result = s.read(at, RESULT);
      const picture = {
        width: result('width'),
        height: result('height'),
        depth: result('depth'),
        data: target,
        truncated: result('truncated') !== 0,
        firstMissingPixel: result('first_missing_pixel'),
      };
      if (picture.depth === 8) {
        picture.palette = s.copy(at + RESULT.fields.palette.offset, RESULT.fields.palette.count);
        picture.paletteCount = result('palette_count');
      }
      if (indexed) {
        picture.indices = s.copy(pixels, size);
        const { palette, indices } = picture;
        for (let k = 0, to = 0; k < indices.length; ++k, to += 4) {
          const from = 4 * indices[k];
          target[to] = palette[from];
          target[to + 1] = palette[from + 1];
          target[to + 2] = palette[from + 2];
          target[to + 3] = palette[from + 3];
        }
      } else {
        target.set(new Uint8Array(s.x.memory.buffer, pixels, rgbaBytes));
      }
      return picture;
    });
  }

  /** decode(bytes) as an ImageData, where the platform has ImageData. */
  function decodeToImageData(bytes, options = {}) {
    const ImageDataClass = globalThis.ImageData;
    if (typeof ImageDataClass !== 'function')
      throw new TypeError('yrv: decodeToImageData needs ImageData, which browsers have; elsewhere use decode()');
    const picture = decode(bytes, { maxPixels: options?.maxPixels, maxBytes: options?.maxBytes });
    return new ImageDataClass(picture.data, picture.width, picture.height);
  }

  // background as YRV_BACKGROUND(r, g, b) makes it; 0 for the default, white.
  function backgroundOf(background) {
    if (background === undefined) return 0;
    const channels = Array.isArray(background) || ArrayBuffer.isView(background) ? [...background] : null;
    if (channels === null || channels.length !== 3 || !channels.every((c) => Number.isInteger(c) && c >= 0 && c <= 255))
      throw new TypeError(`yrv: background is [red, green, blue], each 0 to 255, not ${background}`);
    return ((1 << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2]) >>> 0;
  }

  /** A YRV file: 8-bit from indices and a palette, else from RGBA by the library's rule (see core.d.ts). */
  function encode(picture, options = {}) {
    if (picture === null || typeof picture !== 'object') throw new TypeError('yrv: encode takes a picture object');
    const parse = PARSE[options?.parse ?? 'optimal'];
    if (parse === undefined) throw new TypeError(`yrv: parse is 'optimal', 'lazy' or 'greedy', not ${options.parse}`);
    const depth = options?.depth ?? 0;
    if (depth !== 0 && depth !== 8 && depth !== 15) throw new TypeError(`yrv: depth is 8 or 15, or left out, not ${depth}`);
    const background = backgroundOf(options?.background);
    const { width, height } = picture;
    if (!Number.isInteger(width) || !Number.isInteger(height)) throw new TypeError('yrv: width and height must be integers');
    // The library takes 32-bit sizes; 0 stands for any size outside them.
    const w = width >= 0 && width <= 0xffffffff ? width : 0;
    const h = height >= 0 && height <= 0xffffffff ? height : 0;
    const indexed = picture.indices !== undefined;
    if (indexed && (depth !== 0 || background !== 0))
      throw new TypeError('yrv: depth and background are for RGBA pictures; indices make an 8-bit one');
    const pixels = bytesOf(indexed ? picture.indices : picture.data, indexed ? 'indices' : 'RGBA data');
    // The library reads the rows it needs, and refuses too few bytes for
    // them; more than the picture has is a caller's mistake it cannot see.
    const unit = indexed ? 1 : 4;
    const expected = unit * w * h;
    if (expected > 0 && pixels.length !== expected) {
      const count = Math.floor(pixels.length / unit);
      throw fault('PIXEL_COUNT_MISMATCH', count, `${pixels.length} bytes given, ${count} pixels, but width x height is ${w * h}`);
    }

    let palette = null;
    let entries = 0;
    if (indexed) {
      palette = picture.palette === undefined ? new Uint8Array(0) : bytesOf(picture.palette, 'a palette of RGBA entries');
      entries = picture.paletteCount ?? Math.floor(palette.length / 4);
      if (!Number.isInteger(entries) || entries < 0 || entries * 4 > palette.length)
        throw new TypeError(`yrv: paletteCount ${picture.paletteCount} does not fit the palette's ${palette.length} bytes`);
    }

    return withInstance((s) => {
      const optionsAt = s.struct('options', OPTIONS);
      const set = s.write(optionsAt, OPTIONS);
      set('parse', parse);
      set('depth', depth);
      set('background', background);
      const fileOut = s.struct('fileOut', { size: 4 });
      const fileSize = s.struct('fileSize', { size: 4 });
      const at = s.input(pixels);
      let status;
      if (indexed) {
        // The colour table as the library takes it, red, green, blue an
        // entry; more than 256 are refused before the library reads any.
        const kept = Math.min(entries, 256);
        const rgb = s.allocate(3 * kept);
        const memory = s.bytes();
        for (let k = 0; k < kept; ++k) memory.set(palette.subarray(4 * k, 4 * k + 3), rgb + 3 * k);
        status = s.x.yrv_encode_indexed(w, h, at, pixels.length, 0, rgb, entries, optionsAt, fileOut, fileSize, s.error());
      } else {
        status = s.x.yrv_encode_pixels(w, h, LAYOUT.RGBA32, at, pixels.length, 0, optionsAt, fileOut, fileSize, 0, s.error());
      }
      if (status !== STATUS.OK) throw s.failure();
      const view = s.view();
      const file = view.getUint32(fileOut, true);
      try {
        return s.copy(file, view.getUint32(fileSize, true));
      } finally {
        s.x.yrv_free(file);
      }
    });
  }

  /** The version of the library inside, "major.minor.patch". */
  function version() {
    return withInstance((s) => {
      const memory = s.bytes();
      const at = s.x.yrv_version_string() >>> 0;
      return decoder.decode(memory.subarray(at, memory.indexOf(0, at)));
    });
  }

  return { info, decode, decodeToImageData, encode, version, defaultLimits };
}

/** The limits a picture is held to when the call names none: the library's. */
export const defaultLimits = Object.freeze({ maxPixels: ABI.default_max_pixels, maxBytes: ABI.default_max_bytes });
