// SPDX-License-Identifier: MIT
// What the web tests share: where the package under test, the fixtures and
// the artefacts are, and each fixture's bitmap (the exact DIB the plug-in
// hands a host) read into the RGBA pixels decode must give.
//
// YRV_PACKAGE names the package tree under test (the test tree's staged
// one); by default it is adapters/web itself, after `npm run build`.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '../..');
export const repoRoot = path.resolve(webDir, '../..');
export const packageDir = path.resolve(process.env.YRV_PACKAGE ?? webDir);
export const dataDir = path.join(repoRoot, 'tests/data');
export const corpusDir = path.join(repoRoot, 'fuzz/corpus');
// Where the browser test leaves its screenshot for a person to look at.
export const artefactDir = path.resolve(process.env.YRV_ARTEFACTS ?? path.join(repoRoot, 'build/web-artefacts'));

export function loadPackage() {
  return import(pathToFileURL(path.join(packageDir, 'src/node.js')).href);
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// A BMP file as the plug-in's blocks make it: BITMAPINFOHEADER, for 8-bit
// pictures 256 blue-green-red-zero entries, rows bottom-up padded to 4.
export function readBmp(bmp) {
  const view = new DataView(bmp.buffer, bmp.byteOffset, bmp.byteLength);
  const bitsAt = view.getUint32(10, true);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const bitCount = view.getUint16(28, true);
  const rowBytes = width * (bitCount / 8);
  const stride = (rowBytes + 3) & ~3;
  let palette = null;
  if (bitCount === 8) {
    palette = new Uint8Array(1024);
    for (let k = 0; k < 256; ++k) {
      const at = 54 + 4 * k;
      palette.set([bmp[at + 2], bmp[at + 1], bmp[at], 255], 4 * k);
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = bitsAt + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const to = 4 * (y * width + x);
      if (bitCount === 8) {
        rgba.set(palette.subarray(4 * bmp[row + x], 4 * bmp[row + x] + 4), to);
      } else {
        const at = row + 3 * x;
        rgba.set([bmp[at + 2], bmp[at + 1], bmp[at], 255], to);
      }
    }
  }
  return { width, height, bitCount, palette, rgba };
}

// Every valid fixture: its name, path, bytes and the bitmap beside it.
export function validFixtures() {
  const dir = path.join(dataDir, 'valid');
  const names = fs.readdirSync(dir).filter((name) => name.endsWith('.yrv')).sort();
  if (names.length === 0) throw new Error(`no fixtures in ${dir}`);
  return names.map((name) => {
    const file = path.join(dir, name);
    return {
      name: name.slice(0, -4),
      path: file,
      bytes: fs.readFileSync(file),
      expected: readBmp(fs.readFileSync(file.replace(/\.yrv$/, '.bmp'))),
    };
  });
}

// Where the header and colour table of a file end, as its fields say, and
// the size the library reports missing for a file cut at n bytes before
// that: the signature, then the fixed header, then the table's fields, then
// the table. (headerNeeds(bytes, 0x24) is where they end.)
export function headerNeeds(bytes, n) {
  if (n < 2) return 2;
  if (n < 0x20) return 0x20;
  if (bytes[0x11] === 0) return 0x20;
  if (n < 0x23) return 0x23;
  // An empty table needs only its fields.
  const tableBytes = (bytes[0x20] | (bytes[0x21] << 8)) * bytes[0x22] * 2;
  return tableBytes === 0 ? 0x23 : 0x24 + tableBytes;
}

// A file of a header alone: the signature, a pixel format and a size.
export function headerOnly({ format = 1, width = 4, height = 4 } = {}) {
  const bytes = new Uint8Array(0x20);
  bytes.set([0x83, 0xa1]);
  bytes[0x10] = format;
  new DataView(bytes.buffer).setUint16(0x1c, width, true);
  new DataView(bytes.buffer).setUint16(0x1e, height, true);
  return bytes;
}
