// SPDX-License-Identifier: MIT
// The yrv package in browsers (and bundlers): fetches and compiles
// dist/yrv.wasm from beside this file, once, when the module is first
// imported. Bundlers that understand new URL(..., import.meta.url) copy the
// module along with the script.
import { bind } from './core.js';

async function compile(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`yrv: cannot load ${url}: HTTP ${response.status}`);
  // Streaming compilation needs the server to name the type; many static
  // servers do not.
  if (typeof WebAssembly.compileStreaming === 'function' &&
      (response.headers.get('Content-Type') ?? '').startsWith('application/wasm'))
    return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

const module = await compile(new URL('../dist/yrv.wasm', import.meta.url));

export const { info, decode, decodeToImageData, encode, version, defaultLimits } = bind(module);
export { YrvError } from './core.js';
