// SPDX-License-Identifier: MIT
// The yrv package: the same functions in Node.js and in browsers, over the
// dist/yrv.wasm beside them, ready once the module is imported.
import type { Yrv } from './core.js';

export { YrvError } from './core.js';
export type {
  Bytes, DecodeOptions, EncodeOptions, IndexedPicture, Info, Limits, Picture, RgbaPicture, Source, Yrv, YrvErrorKind,
} from './core.js';

export declare const info: Yrv['info'];
export declare const decode: Yrv['decode'];
export declare const decodeAsync: Yrv['decodeAsync'];
export declare const decodeToImageData: Yrv['decodeToImageData'];
export declare const decodeToImageDataAsync: Yrv['decodeToImageDataAsync'];
export declare const encode: Yrv['encode'];
export declare const version: Yrv['version'];
export declare const defaultLimits: Yrv['defaultLimits'];
