// SPDX-License-Identifier: MIT
// The web benchmark: the time to decode each picture to RGBA
//   native     libyrv's yrv_decode into a buffer it reuses (native_bench.c)
//   node       the package's decode() in Node: the same C interface built as
//              WebAssembly, with the copies of the file in and the pixels out
//              into a new array
//   node-into  the same into one array it reuses (decode's `into` option)
//   simd-into  the same with a -msimd128 build of the module (not shipped)
//   chromium, chromium-into, chr-simd-into  the same three in headless Chromium
//   png        Chromium's createImageBitmap on the same pixels as a PNG blob,
//              awaited (the browser's own decoder)
//   png+read   the same, then drawn and read back as ImageData, which is what
//              decode() hands over
// Every contestant's pixels are checked against the native ones (a digest of
// the RGBA) before anything is timed. Each time is the median of 15 batches
// of at least 10 ms, after a warm-up, so the browser's coarse clock does not
// matter. Prints a table of milliseconds and ratios to native; nothing in it
// passes or fails.
//
// Usage: node bench.mjs --native NATIVE_BENCH --pictures DIR
//   DIR holds NAME.yrv and the same pixels as png/NAME.png; YRV_PACKAGE names
//   the package tree (with dist/yrv-simd.wasm and dist/yrv-decode.wasm
//   beside dist/yrv.wasm). scripts/bench-web.sh makes all of it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { launch, pythonServer } from '../test/support/browser.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0 || at + 1 >= args.length) throw new Error(`usage: bench.mjs --native NATIVE_BENCH --pictures DIR (missing ${name})`);
  return path.resolve(args[at + 1]);
};
const nativeBench = option('--native');
const pictures = option('--pictures');
const packageDir = path.resolve(process.env.YRV_PACKAGE ?? fileURLToPath(new URL('..', import.meta.url)));

// The timing rule, the same text run in Node and in the page.
const timing = `
  const fnv = (bytes) => { let h = 2166136261; for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619) >>> 0; return h; };
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  async function measure(run) {
    for (const start = performance.now(); performance.now() - start < 50;) await run();
    const means = [];
    for (let b = 0; b < 15; ++b) {
      let count = 0;
      const start = performance.now();
      let elapsed;
      do { await run(); ++count; } while ((elapsed = performance.now() - start) < 10);
      means.push(elapsed / count);
    }
    return median(means);
  }`;
const { fnv, measure } = new Function(`${timing}; return { fnv, measure };`)();

const names = fs.readdirSync(pictures).filter((name) => name.endsWith('.yrv')).sort();
const files = names.map((name) => ({
  name: name.slice(0, -4),
  yrv: fs.readFileSync(path.join(pictures, name)),
  png: fs.readFileSync(path.join(pictures, 'png', name.replace(/\.yrv$/, '.png'))),
}));

const results = new Map(files.map((file) => [file.name, {}]));
const native = execFileSync(nativeBench, names.map((name) => path.join(pictures, name)), { encoding: 'utf8' })
  .trim().split('\n').map((line) => JSON.parse(line));
native.forEach((line, k) => Object.assign(results.get(files[k].name), { native: line.ms, digest: line.digest }));

function check(name, what, digest) {
  if (digest !== results.get(name).digest) throw new Error(`bench: ${what} decodes ${name} to other pixels than native`);
}

// Node: the package, and the SIMD build through the same bindings.
const yrv = await import(pathToFileURL(path.join(packageDir, 'src/node.js')).href);
const { bind } = await import(pathToFileURL(path.join(packageDir, 'src/core.js')).href);
const simd = bind(await WebAssembly.compile(fs.readFileSync(path.join(packageDir, 'dist/yrv-simd.wasm'))));
for (const file of files) {
  const into = new Uint8ClampedArray(yrv.decode(file.yrv).data.length);
  check(file.name, 'node', fnv(yrv.decode(file.yrv).data));
  check(file.name, 'simd', fnv(simd.decode(file.yrv, { into }).data));
  results.get(file.name).node = await measure(() => yrv.decode(file.yrv));
  results.get(file.name).nodeInto = await measure(() => yrv.decode(file.yrv, { into }));
  results.get(file.name).simdInto = await measure(() => simd.decode(file.yrv, { into }));
}

// Chromium: the package as an ES module from a static server, and the
// browser's PNG decoder on the same pixels.
const server = await pythonServer(packageDir);
const browser = await launch();
const chromiumVersion = browser.version();
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}/`);
  for (const file of files) {
    const result = await page.evaluate(async ([yrvBase64, pngBase64, timingText]) => {
      const { fnv, measure } = new Function(`${timingText}; return { fnv, measure };`)();
      const yrv = await import('/src/browser.js');
      const { bind } = await import('/src/core.js');
      const simd = bind(await WebAssembly.compile(await (await fetch('/dist/yrv-simd.wasm')).arrayBuffer()));
      const bytes = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const file = bytes(yrvBase64);
      const png = new Blob([bytes(pngBase64)], { type: 'image/png' });
      const read = async () => {
        const bitmap = await createImageBitmap(png);
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d', { willReadFrequently: true });
        context.drawImage(bitmap, 0, 0);
        bitmap.close();
        return context.getImageData(0, 0, canvas.width, canvas.height);
      };
      const into = new Uint8ClampedArray(yrv.decode(file).data.length);
      return {
        digest: fnv(yrv.decode(file).data),
        simdDigest: fnv(simd.decode(file, { into }).data),
        pngDigest: fnv((await read()).data),
        chromium: await measure(() => yrv.decode(file)),
        chromiumInto: await measure(() => yrv.decode(file, { into })),
        chromiumSimdInto: await measure(() => simd.decode(file, { into })),
        png: await measure(async () => (await createImageBitmap(png)).close()),
        pngRead: await measure(read),
      };
    }, [file.yrv.toString('base64'), file.png.toString('base64'), timing]);
    check(file.name, 'chromium', result.digest);
    check(file.name, 'chromium with SIMD', result.simdDigest);
    check(file.name, 'the PNG', result.pngDigest);
    Object.assign(results.get(file.name), result);
  }
} finally {
  await browser.close();
  server.stop();
}

// The table.
const columns = [['native', 'native'], ['node', 'node'], ['nodeInto', 'node-into'], ['simdInto', 'simd-into'],
  ['chromium', 'chromium'], ['chromiumInto', 'chromium-into'], ['chromiumSimdInto', 'chr-simd-into'], ['png', 'png'],
  ['pngRead', 'png+read']];
const geomean = (values) => Math.exp(values.reduce((sum, v) => sum + Math.log(v), 0) / values.length);
const cell = (ms, base) => (ms === base ? `${ms.toFixed(3)}` : `${ms.toFixed(3)} ${(ms / base).toFixed(2)}x`).padStart(15);
console.log(`Decode to RGBA, milliseconds (and times native), median of 15 batches; Node ${process.version}, Chromium ${chromiumVersion}`);
console.log('picture'.padEnd(22) + columns.map(([, title]) => title.padStart(15)).join(''));
for (const [name, r] of results) console.log(name.padEnd(22) + columns.map(([key]) => cell(r[key], r.native)).join(''));
const means = Object.fromEntries(columns.map(([key]) => [key, geomean([...results.values()].map((r) => r[key]))]));
console.log('geometric mean'.padEnd(22) + columns.map(([key]) => cell(means[key], means.native)).join(''));

for (const name of ['yrv.wasm', 'yrv-decode.wasm', 'yrv-simd.wasm']) {
  const bytes = fs.readFileSync(path.join(packageDir, 'dist', name));
  console.log(`${name.padEnd(16)} ${String(bytes.length).padStart(7)} bytes, ${String(zlib.gzipSync(bytes, { level: 9 }).length).padStart(6)} gzipped`);
}
