// SPDX-License-Identifier: MIT
// The yrv package's types: decoding and encoding YRV pictures through libyrv
// compiled to WebAssembly.

/** The library's reasons, by the names of its yrv_status values. */
export type YrvErrorKind =
  | 'TRUNCATED_HEADER'
  | 'BAD_SIGNATURE'
  | 'ZERO_WIDTH'
  | 'ZERO_HEIGHT'
  | 'BAD_PIXEL_FORMAT'
  | 'TOO_LARGE'
  | 'BAD_DEPTH'
  | 'BAD_SIZE'
  | 'PIXEL_COUNT_MISMATCH'
  | 'PALETTE_TOO_LONG'
  | 'PALETTE_ON_COLOUR_PICTURE'
  | 'PIXEL_OUT_OF_RANGE'
  | 'NO_MEMORY'
  | 'INTERNAL'
  | 'INVALID_ARGUMENT'
  | 'BUFFER_TOO_SMALL'
  | 'LIMIT_EXCEEDED';

/** A call the library refused. Bad arguments of the wrong type throw TypeError instead. */
export class YrvError extends Error {
  readonly name: 'YrvError';
  /** Why, e.g. 'BAD_SIGNATURE' for a file that is no YRV picture. */
  readonly kind: YrvErrorKind;
  /** The same as the C interface's yrv_status number. */
  readonly status: number;
  /**
   * The byte at fault (reading), the pixel or count at fault (writing), or
   * for TRUNCATED_HEADER the size the header and colour table need.
   */
  readonly offset: number;
  constructor(status: number, offset: number, message: string);
}

/** The bytes of a file: a Uint8Array (a Node Buffer too), an ArrayBuffer or any other view. */
export type Bytes = ArrayBuffer | SharedArrayBuffer | ArrayBufferView;

/**
 * What a picture may take, checked from its header before anything is
 * allocated for it; a picture past them throws a YrvError of kind
 * LIMIT_EXCEEDED. Each is a whole number of at least 1, or Infinity for no
 * limit; left out, the library's default (defaultLimits).
 */
export interface Limits {
  /** width x height; by default 2^28 (268 million: 16384 x 16384). */
  maxPixels?: number;
  /** The bytes of the RGBA pixels decode() gives, width x height x 4; by default 2^30 (1 GiB). */
  maxBytes?: number;
}

/** What the header says; the keys and their order up to streamSize are `yrv info --json`'s. */
export interface Info {
  width: number;
  height: number;
  /** 8: palette indices; 15: 15-bit colour. */
  depth: 8 | 15;
  /** 8 or 24: the depth of the bitmap a Susie viewer gets. */
  bitmapDepth: 8 | 24;
  /** Always 1. */
  horizontalDensity: number;
  /** 1 for 8-bit pictures, 2 for 15-bit ones. */
  verticalDensity: number;
  /** Whether the file has a colour table. */
  colourTable: boolean;
  /** Entries as stored; only the first 256 name colours, and indices past the end show black. */
  colourTableEntries: number;
  /** Where the compressed stream starts. */
  dataOffset: number;
  /** Bytes from there to the end of the data. */
  streamSize: number;
  /** False when the picture is past the format's size limit (decode() then throws TOO_LARGE). */
  decodable: boolean;
  /** False when it is past the limits given to info() (or their defaults): decode() with them throws LIMIT_EXCEEDED. */
  withinLimits: boolean;
  /** width x height. */
  pixelCount: number;
  /** The bytes of its RGBA pixels, width x height x 4. */
  rgbaBytes: number;
  /** 8-bit pictures: the colour table entries that name colours (at most 256); 15-bit pictures: 0. */
  paletteCount: number;
  /** Those entries as the viewer shows them: red, green, blue, 255 each (paletteCount x 4 bytes). */
  palette: Uint8Array;
  /**
   * The same as colourTable (not enumerated, so not in JSON).
   * @deprecated the name of 1.0.0, kept for one release: use colourTable, as `yrv info --json` does.
   */
  readonly hasColourTable: boolean;
}

/** A decoded picture; it can be passed to new ImageData(data, width, height). */
export interface Picture {
  width: number;
  height: number;
  depth: 8 | 15;
  /** width x height pixels, top row first, red, green, blue and 255 each. */
  data: Uint8ClampedArray;
  /**
   * True when the file ended before the picture did: from firstMissingPixel
   * on, the pixels are what zero bytes decode to, as a viewer shows them.
   */
  truncated: boolean;
  /** -1, or the first pixel (counted row by row from the top left) that came from data past the end. */
  firstMissingPixel: number;
  /** 8-bit pictures: the colour table as 256 RGBA entries (1,024 bytes); entries past what the file stores are black. */
  palette?: Uint8Array;
  /** 8-bit pictures: the entries the file stores, at most 256. */
  paletteCount?: number;
  /** 8-bit pictures decoded with { indices: true }: one palette index a pixel. */
  indices?: Uint8Array;
}

export interface DecodeOptions extends Limits {
  /** Also give the palette indices of an 8-bit picture (which the library then decodes; its RGBA is their colours). */
  indices?: boolean;
  /**
   * An array to write the RGBA into, from its start (rows of width x 4
   * bytes), such as the data of an ImageData of the picture's size; the
   * picture's data is then a view of its first width x height x 4 bytes.
   * Decoding many pictures into one array saves a new array each time,
   * which costs browsers more than the decode of a small picture. Too short
   * an array throws a YrvError of kind BUFFER_TOO_SMALL whose offset is the
   * bytes needed, before anything is written.
   */
  into?: Uint8ClampedArray | Uint8Array;
}

/** An 8-bit picture to encode: indices into a palette of RGBA entries (alpha is ignored). */
export interface IndexedPicture {
  width: number;
  height: number;
  indices: Bytes;
  /** Up to 256 entries of 4 bytes; indices past the end show black. */
  palette?: Bytes;
  /** How many of the palette's entries to store; by default all of it. */
  paletteCount?: number;
}

/**
 * A picture to encode from RGBA pixels, such as an ImageData: 8-bit when it
 * has at most 256 colours as the format keeps them (five bits a channel),
 * its colour table in the order they first appear, else 15-bit; pixels
 * that are not opaque are put on the background.
 */
export interface RgbaPicture {
  width: number;
  height: number;
  data: Bytes;
  indices?: undefined;
}

export interface EncodeOptions {
  /** 'optimal' (the default) writes the smallest files; 'greedy' is several times faster. */
  parse?: 'optimal' | 'lazy' | 'greedy';
  /** RGBA pictures: 8 or 15 to force that depth (8 with more than 256 colours throws PALETTE_TOO_LONG); by default automatic. */
  depth?: 8 | 15;
  /** RGBA pictures: [red, green, blue] that alpha composites onto; by default white. Each channel becomes (c x a + b x (255 - a) + 127) / 255. */
  background?: readonly [number, number, number];
}

/** What decodeAsync() reads: the file's bytes, or a Blob (a File), a Response or a stream of its bytes. */
export type Source = Bytes | Blob | Response | ReadableStream<ArrayBufferView>;

export interface Yrv {
  /** Reads the header and the colour table only; withinLimits is decided by the limits given. Throws YrvError. */
  info(bytes: Bytes, limits?: Limits): Info;
  /** Decodes the whole picture. A file cut short still decodes, and says so. Throws YrvError. */
  decode(bytes: Bytes, options?: DecodeOptions): Picture;
  /**
   * The same from a file that arrives in pieces: each piece goes to the
   * library's row decoder as it comes, so the whole file is never held. A
   * promise of a source (as fetch() gives) is awaited. A Response that is
   * not ok throws an Error naming its HTTP status. Throws YrvError as
   * decode() does, for the same bytes.
   */
  decodeAsync(source: Source | PromiseLike<Source>, options?: DecodeOptions): Promise<Picture>;
  /** decode(bytes) as an ImageData in browsers and workers; where there is no ImageData (Node.js), its fields. */
  decodeToImageData(bytes: Bytes, limits?: Limits): ImageData;
  /** decodeAsync(source) as an ImageData, or where there is none its fields. */
  decodeToImageDataAsync(source: Source | PromiseLike<Source>, limits?: Limits): Promise<ImageData>;
  /**
   * Writes a YRV file: 8-bit from indices and a palette; from RGBA by the
   * library's rule (see RgbaPicture), each channel keeping its top five
   * bits. Throws YrvError.
   */
  encode(picture: IndexedPicture | RgbaPicture, options?: EncodeOptions): Uint8Array;
  /** The version of the library inside, "major.minor.patch". */
  version(): string;
  /** The library's limits, which apply where a call gives none. */
  readonly defaultLimits: Readonly<Required<Limits>>;
}

/** The library's limits, which apply where a call gives none. */
export declare const defaultLimits: Readonly<Required<Limits>>;

/** What init() loads dist/yrv.wasm from. */
export type ModuleSource = WebAssembly.Module | BufferSource | URL | string | Response;

/**
 * The package's functions over dist/yrv.wasm loaded by the caller: a
 * compiled module, the file's bytes, a URL or an address to fetch, or a
 * Response (or a promise of one, as fetch() gives it).
 */
export function init(source: ModuleSource | PromiseLike<ModuleSource>): Promise<Yrv>;

/**
 * The package's functions over a compiled module.
 * @deprecated the name of 1.x, kept for one release: use init(), which takes the module too.
 */
export function bind(module: WebAssembly.Module): Yrv;
