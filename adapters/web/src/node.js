// SPDX-License-Identifier: MIT
// The yrv package in Node.js: compiles dist/yrv.wasm from the package's own
// folder, once, when the module is first imported.
import { readFile } from 'node:fs/promises';

import { init } from './core.js';

export const {
  info, decode, decodeAsync, decodeToImageData, decodeToImageDataAsync, encode, version, defaultLimits,
} = await init(await readFile(new URL('../dist/yrv.wasm', import.meta.url)));
export { YrvError } from './core.js';
