// SPDX-License-Identifier: MIT
// The yrv package in Node.js: compiles dist/yrv.wasm from the package's own
// folder, once, when the module is first imported.
import { readFile } from 'node:fs/promises';

import { bind } from './core.js';

const module = await WebAssembly.compile(await readFile(new URL('../dist/yrv.wasm', import.meta.url)));

export const { info, decode, decodeToImageData, encode, version, defaultLimits } = bind(module);
export { YrvError } from './core.js';
