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

function isBytes(input) {
  if (ArrayBuffer.isView(input)) return true;
  const tag = Object.prototype.toString.call(input);
  return tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]';
}

// A file's bytes as a Uint8Array over the same memory.
function bytesOf(input, what = 'the bytes of a file') {
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  if (isBytes(input)) return new Uint8Array(input);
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

// A new instance of the module, with its scratch block.
function instantiate(module) {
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
  return { x, scratch };
}

// What a trap or an abort in the module means to the caller; null for any
// other error, which is the caller's or ours and goes out as it is.
function stopped(error) {
  if (error instanceof Aborted) return fault('NO_MEMORY', 0, 'the decoder could not allocate what this picture needs');
  if (error instanceof WebAssembly.RuntimeError) return fault('INTERNAL', 0, `the decoder stopped (${error.message})`);
  return null;
}

// The calls on one instance's memory; what session.allocate takes is
// freed by session.release().
function sessionOf({ x, scratch }) {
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
    release() {
      for (const at of blocks.splice(0)) x.free(at);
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
  return session;
}

// The bytes of a file as they arrive, as a stream reader gives them: a
// Blob's, a ReadableStream's or a Response's, or the one chunk of bytes
// already in memory. (Bytes come first: Node.js loads its fetch() the first
// time anything looks at Response, which costs a module of its own.)
function chunksOf(source) {
  let stream = null;
  if (isBytes(source)) {
    const file = bytesOf(source);
    let given = false;
    return {
      read: async () => (given ? { done: true } : (given = true, { done: false, value: file })),
      cancel: async () => {},
    };
  }
  if (typeof Blob === 'function' && source instanceof Blob) {
    stream = source.stream();
  } else if (typeof source?.getReader === 'function') {
    stream = source;
  } else if (typeof Response === 'function' && source instanceof Response) {
    if (!source.ok) throw new Error(`yrv: ${source.url || 'the response'} answered HTTP ${source.status}`);
    if (source.bodyUsed) throw new TypeError('yrv: the body of this Response has been read already');
    stream = source.body;
    if (stream === null) return chunksOf(new Uint8Array(0));
  } else {
    throw new TypeError('yrv: expected the bytes of a file, a Blob, a Response or a ReadableStream');
  }
  return stream.getReader();
}

function concatenate(chunks) {
  if (chunks.length === 1) return chunks[0];
  const whole = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.length;
  }
  return whole;
}

/**
 * The package's functions over a compiled dist/yrv.wasm.
 * @param {WebAssembly.Module} module
 */
export function bind(module) {
  if (!(module instanceof WebAssembly.Module)) throw new TypeError('yrv: bind takes a compiled WebAssembly.Module');
  let live = null;

  // Runs body(session) on the live instance, made when there is none; what
  // it allocates through session.allocate is freed afterwards.
  function withInstance(body) {
    if (live === null) live = instantiate(module);
    const { x } = live;
    const session = sessionOf(live);
    let failed = null;
    try {
      return body(session);
    } catch (error) {
      failed = stopped(error);
      throw failed ?? error;
    } finally {
      if (failed !== null) {
        live = null; // a stopped instance is left as it stopped
      } else {
        session.release();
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

  function decodeOptions(options) {
    return {
      withIndices: options?.indices === true,
      into: options?.into === undefined ? null : bytesOf(options.into, 'an array to decode into'),
    };
  }

  // What a decode of the file whose header readInfo read takes: its layout,
  // whether it is allowed, and the block its pixels go to (data, untouched,
  // for a picture the library is to refuse from its header, as it does
  // before it looks at the pixels) and their RGBA array. Nothing is decoded
  // when they cannot be had.
  function plan(s, read, data, { withIndices, into }) {
    const { field, rgbaBytes, withinLimits } = read;
    // An 8-bit picture's indices are what the library decodes; its RGBA
    // is the library's palette of them.
    const indexed = withIndices && field('depth') === 8;
    const layout = indexed ? LAYOUT.INDEX8 : LAYOUT.RGBA32;
    const allowed = field('decodable') !== 0 && withinLimits;
    // The library holds the indices to maxBytes, not the RGBA made of them.
    if (indexed && !allowed && field('decodable') !== 0 && field('within_limits') !== 0)
      throw fault('LIMIT_EXCEEDED', rgbaBytes, `its RGBA takes ${rgbaBytes} bytes, more than maxBytes`);
    if (allowed && into !== null && into.length < rgbaBytes)
      throw fault('BUFFER_TOO_SMALL', rgbaBytes, `the array to decode into holds ${into.length} bytes; the picture needs ${rgbaBytes}`);
    const size = allowed ? field('layout_bytes', layout) : 0;
    const pixels = allowed ? s.allocate(size) : data;
    let target = null;
    if (allowed)
      target = into === null ? newArray(Uint8ClampedArray, rgbaBytes) : new Uint8ClampedArray(into.buffer, into.byteOffset, rgbaBytes);
    return { indexed, layout, allowed, size, pixels, target, rgbaBytes };
  }

  // The decoded picture, from the yrv_decode_result at `at` and the pixels
  // the plan had decoded.
  function picture(s, at, { indexed, size, pixels, target, rgbaBytes }) {
    const result = s.read(at, RESULT);
    const decoded = {
      width: result('width'),
      height: result('height'),
      depth: result('depth'),
      data: target,
      truncated: result('truncated') !== 0,
      firstMissingPixel: result('first_missing_pixel'),
    };
    if (decoded.depth === 8) {
      decoded.palette = s.copy(at + RESULT.fields.palette.offset, RESULT.fields.palette.count);
      decoded.paletteCount = result('palette_count');
    }
    if (indexed) {
      decoded.indices = s.copy(pixels, size);
      const { palette, indices } = decoded;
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
    return decoded;
  }

  /** The picture's pixels as RGBA, top row first (see core.d.ts). */
  function decode(bytes, options = {}) {
    const file = bytesOf(bytes);
    const wanted = decodeOptions(options);
    return withInstance((s) => {
      const data = s.input(file);
      const read = readInfo(s, data, file.length, options);
      const planned = plan(s, read, data, wanted);
      const at = s.struct('result', RESULT);
      if (s.x.yrv_decode_limited(data, file.length, planned.layout, read.limits, planned.pixels, planned.size, 0, at,
        s.error()) !== STATUS.OK)
        throw s.failure();
      return picture(s, at, planned);
    });
  }

  /**
   * The same from a file that arrives in pieces: a Blob, a Response, a
   * ReadableStream or bytes (see core.d.ts). Each piece goes to the
   * library's row decoder as it comes, on an instance of its own, so
   * nothing holds the whole file, and calls made meanwhile go on as ever;
   * the bytes are held here only until the header and colour table are in,
   * for the layout depends on the picture's depth.
   */
  async function decodeAsync(source, options = {}) {
    const wanted = decodeOptions(options);
    limitOf(options, 'maxPixels');
    limitOf(options, 'maxBytes');
    const chunks = chunksOf(await source);
    let done = false;
    try {
      const s = sessionOf(instantiate(module));
      const { x } = s;
      const head = [];
      let held = 0;
      let needed = 0;
      let planned = null;
      let feeder = 0;
      let feederSize = 0;
      let decoderAt = 0;
      // Copies a piece into the module and gives it to the decoder.
      const feed = (chunk) => {
        if (chunk.length > feederSize) {
          if (feeder !== 0) x.free(feeder);
          feeder = 0;
          if (chunk.length > LARGEST_BLOCK) throw outOfMemory(chunk.length);
          feeder = x.malloc(chunk.length) >>> 0;
          if (feeder === 0) throw outOfMemory(chunk.length);
          feederSize = chunk.length;
        }
        s.bytes().set(chunk, feeder);
        if (x.yrv_decoder_feed(decoderAt, feeder, chunk.length, s.error()) !== STATUS.OK) throw s.failure();
      };
      // The header and colour table are in: the decoder for its layout,
      // given what came so far, and its output. A picture the library
      // refuses from its header is refused by that first feed.
      const start = (file, read) => {
        planned = plan(s, read, 0, wanted);
        const out = s.struct('fileOut', { size: 4 });
        if (x.yrv_decoder_create(planned.layout, read.limits, out, s.error()) !== STATUS.OK) throw s.failure();
        decoderAt = s.view().getUint32(out, true);
        feed(file);
        if (x.yrv_decoder_set_output(decoderAt, planned.pixels, planned.size, 0, s.error()) !== STATUS.OK)
          throw s.failure();
      };
      // The header read from what has come, or null while it is still
      // coming; then at least `needed` bytes are wanted before another try.
      const header = (file, last) => {
        const data = s.input(file);
        try {
          return readInfo(s, data, file.length, options);
        } catch (error) {
          if (last || !(error instanceof YrvError) || error.kind !== 'TRUNCATED_HEADER') throw error;
          needed = error.offset;
          return null;
        } finally {
          s.release();
        }
      };
      for (;;) {
        const { done: ended, value } = await chunks.read();
        if (ended) break;
        const chunk = bytesOf(value, 'a piece of a file (a Uint8Array)');
        if (planned !== null) {
          feed(chunk);
          continue;
        }
        // Held across the wait for the next piece, which may reuse its buffer.
        head.push(chunk.slice());
        held += chunk.length;
        if (held < needed) continue;
        const file = concatenate(head.splice(0));
        const read = header(file, false);
        if (read === null) head.push(file);
        else start(file, read);
      }
      done = true;
      // A file that ends inside its header is refused as decode() refuses it.
      if (planned === null) start(concatenate(head), header(concatenate(head), true));
      const at = s.struct('result', RESULT);
      if (x.yrv_decoder_finish(decoderAt, at, s.error()) !== STATUS.OK) throw s.failure();
      return picture(s, at, planned);
    } catch (error) {
      throw stopped(error) ?? error;
    } finally {
      // The instance, the decoder and all their memory go with s.
      if (!done) await chunks.cancel().catch(() => {});
    }
  }

  // What a canvas takes: an ImageData where the platform has one, else
  // its fields.
  function imageData({ data, width, height }) {
    const ImageDataClass = globalThis.ImageData;
    if (typeof ImageDataClass === 'function') return new ImageDataClass(data, width, height);
    return { width, height, data, colorSpace: 'srgb' };
  }

  /** decode(bytes) as an ImageData, or where there is none its fields (see core.d.ts). */
  function decodeToImageData(bytes, options = {}) {
    return imageData(decode(bytes, { maxPixels: options?.maxPixels, maxBytes: options?.maxBytes }));
  }

  /** decodeAsync(source) as an ImageData, or where there is none its fields. */
  async function decodeToImageDataAsync(source, options = {}) {
    return imageData(await decodeAsync(source, { maxPixels: options?.maxPixels, maxBytes: options?.maxBytes }));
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

  return { info, decode, decodeAsync, decodeToImageData, decodeToImageDataAsync, encode, version, defaultLimits };
}

/**
 * The package's functions over dist/yrv.wasm loaded by the caller: a
 * compiled WebAssembly.Module, the file's bytes, a URL or its address to
 * fetch, or a Response (or a promise of one, as fetch() gives it).
 */
export async function init(source) {
  const given = await source;
  if (given instanceof WebAssembly.Module) return bind(given);
  if (isBytes(given)) return bind(await WebAssembly.compile(bytesOf(given)));
  if (typeof given === 'string' || (typeof URL === 'function' && given instanceof URL)) return init(fetch(given));
  if (typeof Response === 'function' && given instanceof Response) {
    if (!given.ok) throw new Error(`yrv: cannot load ${given.url || 'the module'}: HTTP ${given.status}`);
    // Streaming compilation needs the server to name the type; many static
    // servers do not.
    if (typeof WebAssembly.compileStreaming === 'function' &&
        (given.headers.get('Content-Type') ?? '').startsWith('application/wasm'))
      return bind(await WebAssembly.compileStreaming(given));
    return bind(await WebAssembly.compile(await given.arrayBuffer()));
  }
  throw new TypeError('yrv: init takes a WebAssembly.Module, the bytes of yrv.wasm, a URL or a Response');
}

/** The limits a picture is held to when the call names none: the library's. */
export const defaultLimits = Object.freeze({ maxPixels: ABI.default_max_pixels, maxBytes: ABI.default_max_bytes });
