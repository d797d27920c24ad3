// SPDX-License-Identifier: MIT
// A program that uses the package as its declarations say, in strict mode:
// it must type-check, and each line marked @ts-expect-error must not.
import {
  decode, decodeAsync, decodeToImageData, decodeToImageDataAsync, defaultLimits, encode, info, version, YrvError, type Info,
  type Picture, type Source, type YrvErrorKind,
} from 'yrv';
import { bind, init, type Yrv } from 'yrv/core';

declare const bytes: Uint8Array;

const picture: Picture = decode(bytes, { indices: true });
const pixels: Uint8ClampedArray = picture.data;
decode(bytes, { into: new ImageData(picture.width, picture.height).data });
const image: ImageData = decodeToImageData(bytes.buffer);
const depth: 8 | 15 = info(bytes).depth;
const header: Info = info(bytes, { maxPixels: defaultLimits.maxPixels * 2, maxBytes: Infinity });
const table: boolean = header.colourTable && header.withinLimits && header.decodable;
const colours: Uint8Array = header.palette.subarray(0, 4 * header.paletteCount);
decode(bytes, { maxPixels: 1 << 20 });
const missing: number = picture.truncated ? picture.firstMissingPixel : -1;
const file: Uint8Array = encode({ width: image.width, height: image.height, data: image.data }, { parse: 'greedy' });
encode({ width: image.width, height: image.height, data: image.data }, { depth: 15, background: [0, 0, 0] });
if (picture.indices && picture.palette)
  encode({ width: picture.width, height: picture.height, indices: picture.indices, palette: picture.palette,
    paletteCount: picture.paletteCount });
try {
  decode(file);
} catch (error) {
  if (error instanceof YrvError) {
    const kind: YrvErrorKind = error.kind;
    const at: number = error.offset;
    console.log(kind, at, error.message, error.status);
  }
}
const own: Yrv = bind(new WebAssembly.Module(new Uint8Array(8)));
const loaded: Promise<Yrv> = init(fetch('/yrv.wasm'));
init(new URL('https://example.org/yrv.wasm'));
init(new Uint8Array(8));
init(new WebAssembly.Module(new Uint8Array(8)));
declare const blob: Blob;
const sources: Source[] = [blob, new Response(blob), blob.stream(), bytes, bytes.buffer, new DataView(bytes.buffer)];
const streamed: Promise<Picture> = decodeAsync(sources[0], { indices: true, maxPixels: 1 << 20 });
decodeAsync(fetch('/picture.yrv'));
const later: Promise<ImageData> = decodeToImageDataAsync(blob);
console.log(loaded, streamed, later);
const text: string = version() + own.version();
console.log(pixels, depth, missing, text, table, colours);

// @ts-expect-error: the parse modes have names
encode({ width: 1, height: 1, data: bytes }, { parse: 'fast' });
// @ts-expect-error: a picture has its size
encode({ data: bytes });
// @ts-expect-error: the depths are the format's
encode({ width: 1, height: 1, data: bytes }, { depth: 24 });
// @ts-expect-error: limits are numbers
decode(bytes, { maxPixels: '1000' });
// @ts-expect-error: kinds are the library's
const wrong: YrvErrorKind = 'NOT_A_KIND';
// @ts-expect-error: only 8-bit pictures have a palette, so it may be missing
const palette: Uint8Array = picture.palette;
// @ts-expect-error: init() is asynchronous
const notYet: Yrv = init(bytes);
// @ts-expect-error: decodeAsync() gives a promise
const notAPicture: Picture = decodeAsync(blob);
// @ts-expect-error: a file name is no source
decodeAsync('picture.yrv');
console.log(wrong, palette, notYet, notAPicture);
