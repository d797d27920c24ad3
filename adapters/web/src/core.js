// SPDX-License-Identifier: MIT
// The yrv package over one compiled dist/yrv.wasm: libyrv's C interface
// (include/yrv/yrv.h) built for WebAssembly, called with its own structs laid
// out in the module's memory. This file imports nothing and does no I/O, so
// Node, browsers and the viewer page (which inlines it) share it; node.js and
// browser.js only find and compile the module.
//
// Safe: every picture goes through the library's own checks before anything
// is allocated for it, and its pixels through the library's own decoder and
// colour conversion, so they are the pixels a Susie host gets. Inputs are
// copied into the module's memory and results copied out, so nothing handed
// back aliases that memory, which moves when it grows. A module that cannot
// allocate (its memory is capped at 2 GiB) aborts instead of throwing, and a
// trap should never happen; either way the instance is dropped, the call
// throws a YrvError (NO_MEMORY or INTERNAL), and the next call starts a new
// instance. An instance whose memory grew past KEEP_MEMORY is dropped after
// its call too, so one large picture does not hold that memory for good.

// yrv_status, by value; kinds are these names.
const KINDS = [
  'OK', 'TRUNCATED_HEADER', 'BAD_SIGNATURE', 'ZERO_WIDTH', 'ZERO_HEIGHT', 'BAD_PIXEL_FORMAT', 'TOO_LARGE',
  'BAD_DEPTH', 'BAD_SIZE', 'PIXEL_COUNT_MISMATCH', 'PALETTE_TOO_LONG', 'PALETTE_ON_COLOUR_PICTURE',
  'PIXEL_OUT_OF_RANGE', 'NO_MEMORY', 'INTERNAL', 'INVALID_ARGUMENT', 'BUFFER_TOO_SMALL',
];
const BUFFER_TOO_SMALL = 16;
const NO_MEMORY = 13;
const INTERNAL = 14;
const PIXEL_COUNT_MISMATCH = 9;

// The structs of yrv.h, which are the same in every program (wasm32 included).
const ERROR_SIZE = 176; // struct_size, status, offset (u64 at 8), message[160] at 16
const INFO_SIZE = 48; // ten u32, then stream_size (u64 at 40)
const RESULT_SIZE = 1056; // six u32, first_missing_pixel (i64 at 24), palette[256][4] at 32
const OPTIONS_SIZE = 8; // struct_size, parse
// One block per instance for them: the error, then an info or decode result,
// the encoder's options, and the two words the encoders write back.
const ERROR_AT = 0;
const RESULT_AT = ERROR_SIZE;
const OPTIONS_AT = RESULT_AT + RESULT_SIZE;
const FILE_OUT_AT = OPTIONS_AT + OPTIONS_SIZE;
const FILE_SIZE_AT = FILE_OUT_AT + 4;
const SCRATCH_SIZE = FILE_SIZE_AT + 4;

const LAYOUT_INDEX8 = 1;
const LAYOUT_RGBA32 = 4;
const PARSE = { optimal: 0, lazy: 1, greedy: 2 };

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
    this.kind = KINDS[status] ?? 'INTERNAL';
    this.offset = offset;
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

function outOfMemory(bytes) {
  return new YrvError(NO_MEMORY, 0, bytes > LARGEST_BLOCK
    ? `out of memory: ${bytes} bytes are more than the decoder's memory holds (2 GiB)`
    : `out of memory: ${bytes} bytes cannot be had`);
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
      const x = new WebAssembly.Instance(module, imports).exports;
      x._initialize();
      const scratch = x.malloc(SCRATCH_SIZE) >>> 0;
      if (scratch === 0) throw outOfMemory(SCRATCH_SIZE);
      new DataView(x.memory.buffer).setUint32(scratch + ERROR_AT, ERROR_SIZE, true);
      live = { x, scratch };
    }
    return live;
  }

  // Runs body(session) on a live instance; what it allocates through
  // session.allocate is freed afterwards.
  function withInstance(body) {
    const instance = open();
    const blocks = [];
    const session = {
      x: instance.x,
      scratch: instance.scratch,
      view: () => new DataView(instance.x.memory.buffer),
      bytes: () => new Uint8Array(instance.x.memory.buffer),
      allocate(size) {
        if (size > LARGEST_BLOCK) throw outOfMemory(size);
        const at = instance.x.malloc(Math.max(size, 1)) >>> 0;
        if (at === 0) throw outOfMemory(size);
        blocks.push(at);
        return at;
      },
      // The C interface's report of the call that just failed.
      failure() {
        const view = session.view();
        const status = view.getUint32(instance.scratch + 4, true);
        const offset = Number(view.getBigUint64(instance.scratch + 8, true));
        const text = session.bytes().subarray(instance.scratch + 16, instance.scratch + ERROR_SIZE);
        const end = text.indexOf(0);
        return new YrvError(status, offset, decoder.decode(text.subarray(0, end < 0 ? text.length : end)));
      },
      // A copy of size bytes at `at`, as an array of the given type.
      copy(at, size, Type = Uint8Array) {
        try {
          return new Type(instance.x.memory.buffer, at, size).slice();
        } catch (error) {
          if (error instanceof RangeError) throw outOfMemory(size);
          throw error;
        }
      },
      // The same into the caller's array, as a view of its first size bytes.
      copyInto(target, at, size) {
        target.set(new Uint8Array(instance.x.memory.buffer, at, size));
        return new Uint8ClampedArray(target.buffer, target.byteOffset, size);
      },
      // The file's bytes, copied in: [at, at + size).
      input(file) {
        const at = session.allocate(file.length);
        session.bytes().set(file, at);
        return at;
      },
    };
    let fault = null;
    try {
      return body(session);
    } catch (error) {
      if (error instanceof Aborted) fault = new YrvError(NO_MEMORY, 0, 'out of memory: the decoder could not allocate what this picture needs');
      else if (error instanceof WebAssembly.RuntimeError) fault = new YrvError(INTERNAL, 0, `internal error: the decoder stopped (${error.message})`);
      else throw error;
      throw fault;
    } finally {
      if (fault !== null) {
        live = null; // a stopped instance is left as it stopped
      } else {
        for (const at of blocks) instance.x.free(at);
        if (instance.x.memory.buffer.byteLength > KEEP_MEMORY) live = null;
      }
    }
  }

  /** What the header says, without decoding. */
  function info(bytes) {
    const file = bytesOf(bytes);
    return withInstance((s) => {
      const data = s.input(file);
      const at = s.scratch + RESULT_AT;
      s.view().setUint32(at, INFO_SIZE, true);
      if (s.x.yrv_read_info(data, file.length, at, s.scratch) !== 0) throw s.failure();
      const view = s.view();
      const u32 = (offset) => view.getUint32(at + offset, true);
      return {
        width: u32(4),
        height: u32(8),
        depth: u32(12),
        bitmapDepth: u32(16),
        horizontalDensity: u32(20),
        verticalDensity: u32(24),
        hasColourTable: u32(28) !== 0,
        colourTableEntries: u32(32),
        dataOffset: u32(36),
        streamSize: Number(view.getBigUint64(at + 40, true)),
      };
    });
  }

  /** The picture's pixels as RGBA, top row first (see core.d.ts). */
  function decode(bytes, options = {}) {
    const file = bytesOf(bytes);
    const withIndices = options?.indices === true;
    const into = options?.into === undefined ? null : bytesOf(options.into, 'an array to decode into');
    return withInstance((s) => {
      const data = s.input(file);
      // With no room to write to, the library makes every check it makes
      // before decoding, in its order, and refuses a picture it can decode
      // only for want of room, saying how much it needs. (The pixels
      // pointer must not be null; nothing is written there.)
      if (s.x.yrv_decode(data, file.length, LAYOUT_RGBA32, data, 0, 0, 0, s.scratch) !== BUFFER_TOO_SMALL)
        throw s.failure();
      const needed = s.failure().offset;
      if (into !== null && into.length < needed)
        throw new YrvError(BUFFER_TOO_SMALL, needed, `the array to decode into holds ${into.length} bytes; the picture needs ${needed}`);
      const pixels = s.allocate(needed);
      const at = s.scratch + RESULT_AT;
      s.view().setUint32(at, RESULT_SIZE, true);
      if (s.x.yrv_decode(data, file.length, LAYOUT_RGBA32, pixels, needed, 0, at, s.scratch) !== 0) throw s.failure();

      const view = s.view();
      const u32 = (offset) => view.getUint32(at + offset, true);
      const depth = u32(12);
      const picture = {
        width: u32(4),
        height: u32(8),
        depth,
        data: into === null ? s.copy(pixels, needed, Uint8ClampedArray) : s.copyInto(into, pixels, needed),
        truncated: u32(16) !== 0,
        firstMissingPixel: Number(view.getBigInt64(at + 24, true)),
      };
      if (depth === 8) {
        picture.palette = s.copy(at + 32, 1024);
        picture.paletteCount = u32(20);
        if (withIndices) {
          // The same decode into one byte a pixel; the RGBA block has room.
          const count = picture.width * picture.height;
          if (s.x.yrv_decode(data, file.length, LAYOUT_INDEX8, pixels, count, 0, 0, s.scratch) !== 0)
            throw s.failure();
          picture.indices = s.copy(pixels, count);
        }
      }
      return picture;
    });
  }

  /** decode(bytes) as an ImageData, where the platform has ImageData. */
  function decodeToImageData(bytes) {
    const ImageDataClass = globalThis.ImageData;
    if (typeof ImageDataClass !== 'function')
      throw new TypeError('yrv: decodeToImageData needs ImageData, which browsers have; elsewhere use decode()');
    const picture = decode(bytes);
    return new ImageDataClass(picture.data, picture.width, picture.height);
  }

  // Whether the format holds a picture of this size: the library's own
  // size checks, so that a pixel count is compared only where they pass.
  function holds(width, height, unit) {
    return width >= 1 && width <= 65535 && height >= 1 && height <= 65535 && width * height * unit <= 2 ** 31 - 1;
  }

  /** A YRV file: 8-bit from indices and a palette, else 15-bit from RGBA. */
  function encode(picture, options = {}) {
    if (picture === null || typeof picture !== 'object') throw new TypeError('yrv: encode takes a picture object');
    const parse = PARSE[options?.parse ?? 'optimal'];
    if (parse === undefined) throw new TypeError(`yrv: parse is 'optimal', 'lazy' or 'greedy', not ${options.parse}`);
    const { width, height } = picture;
    if (!Number.isInteger(width) || !Number.isInteger(height)) throw new TypeError('yrv: width and height must be integers');
    // The library takes 32-bit sizes; 0 stands for any size outside them.
    const w = width >= 0 && width <= 0xffffffff ? width : 0;
    const h = height >= 0 && height <= 0xffffffff ? height : 0;
    const indexed = picture.indices !== undefined;
    const pixels = bytesOf(indexed ? picture.indices : picture.data, indexed ? 'indices' : 'RGBA data');
    const count = indexed ? pixels.length : Math.floor(pixels.length / 4);
    if (holds(w, h, indexed ? 1 : 2) && (count !== w * h || (!indexed && pixels.length % 4 !== 0)))
      throw new YrvError(PIXEL_COUNT_MISMATCH, count, `${count} pixel values given, but width x height is ${w * h}`);

    let palette = null;
    let entries = 0;
    if (indexed) {
      palette = picture.palette === undefined ? new Uint8Array(0) : bytesOf(picture.palette, 'a palette of RGBA entries');
      entries = picture.paletteCount ?? Math.floor(palette.length / 4);
      if (!Number.isInteger(entries) || entries < 0 || entries * 4 > palette.length)
        throw new TypeError(`yrv: paletteCount ${picture.paletteCount} does not fit the palette's ${palette.length} bytes`);
    }

    return withInstance((s) => {
      let status;
      const optionsAt = s.scratch + OPTIONS_AT;
      s.view().setUint32(optionsAt, OPTIONS_SIZE, true);
      s.view().setUint32(optionsAt + 4, parse, true);
      const fileOut = s.scratch + FILE_OUT_AT;
      const fileSize = s.scratch + FILE_SIZE_AT;
      if (indexed) {
        const at = s.input(pixels);
        // Red, green, blue a colour; more than 256 are refused before the
        // library reads any.
        const kept = Math.min(entries, 256);
        const rgb = s.allocate(3 * kept);
        const memory = s.bytes();
        for (let k = 0; k < kept; ++k) memory.set(palette.subarray(4 * k, 4 * k + 3), rgb + 3 * k);
        status = s.x.yrv_encode_indexed(w, h, at, pixels.length, 0, rgb, entries, optionsAt, fileOut, fileSize, s.scratch);
      } else {
        const rgb = s.allocate(3 * count);
        const memory = s.bytes();
        for (let k = 0, from = 0, to = rgb; k < count; ++k, from += 4, to += 3) {
          memory[to] = pixels[from];
          memory[to + 1] = pixels[from + 1];
          memory[to + 2] = pixels[from + 2];
        }
        status = s.x.yrv_encode_rgb(w, h, rgb, 3 * count, 0, optionsAt, fileOut, fileSize, s.scratch);
      }
      if (status !== 0) throw s.failure();
      const view = s.view();
      const at = view.getUint32(fileOut, true);
      try {
        return s.copy(at, view.getUint32(fileSize, true));
      } finally {
        s.x.yrv_free(at);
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

  return { info, decode, decodeToImageData, encode, version };
}
