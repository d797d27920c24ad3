// SPDX-License-Identifier: MIT
// The yrv package in browsers, web workers and bundlers: fetches and
// compiles dist/yrv.wasm from beside this file, once, when the module is
// first imported. Bundlers that understand new URL(..., import.meta.url)
// copy the module along with the script.
import { init } from './core.js';

export const {
  info, decode, decodeAsync, decodeToImageData, decodeToImageDataAsync, encode, version, defaultLimits,
} = await init(new URL('../dist/yrv.wasm', import.meta.url));
export { YrvError } from './core.js';
