// SPDX-License-Identifier: MIT
// The package in Node: every fixture decodes to the pixels of its bitmap,
// every bad or cut file gives the library's reason or says it was cut, no
// input makes the module trap, and pictures encode back to themselves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { corpusDir, dataDir, headerNeeds, headerOnly, loadPackage, validFixtures } from './support/fixtures.mjs';

const yrv = await loadPackage();
const fixtures = validFixtures();
const byName = (name) => fixtures.find((fixture) => fixture.name === name);

function assertPixels(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: byte count`);
  const at = actual.findIndex((value, k) => value !== expected[k]);
  if (at >= 0) assert.fail(`${what}: byte ${at} (pixel ${at >> 2}) is ${actual[at]}, not ${expected[at]}`);
}

// Decodes, and throws only YrvErrors other than INTERNAL.
function decodeOrRefuse(bytes, what) {
  try {
    return yrv.decode(bytes);
  } catch (error) {
    assert.ok(error instanceof yrv.YrvError, `${what}: ${error}`);
    assert.notEqual(error.kind, 'INTERNAL', `${what}: ${error.message}`);
    return null;
  }
}

describe('every fixture decodes to the pixels of its bitmap', () => {
  for (const { name, bytes, expected } of fixtures) {
    test(name, () => {
      const picture = yrv.decode(bytes, { indices: true });
      const depth = expected.bitCount === 8 ? 8 : 15;
      assert.deepEqual([picture.width, picture.height, picture.depth], [expected.width, expected.height, depth]);
      assert.ok(picture.data instanceof Uint8ClampedArray);
      assertPixels(picture.data, expected.rgba, name);
      assert.equal(picture.truncated, false);
      assert.equal(picture.firstMissingPixel, -1);

      const info = yrv.info(bytes);
      assert.deepEqual(
        [info.width, info.height, info.depth, info.bitmapDepth, info.horizontalDensity, info.verticalDensity],
        [expected.width, expected.height, depth, expected.bitCount, 1, depth === 8 ? 1 : 2]);
      assert.equal(info.hasColourTable, bytes[0x11] !== 0);
      assert.equal(info.dataOffset + info.streamSize, bytes.length);
      if (depth === 8) {
        assertPixels(picture.palette, expected.palette, `${name} palette`);
        assert.equal(picture.paletteCount, Math.min(info.colourTableEntries, 256));
        const fromIndices = new Uint8Array(picture.data.length);
        picture.indices.forEach((index, k) => fromIndices.set(picture.palette.subarray(4 * index, 4 * index + 4), 4 * k));
        assertPixels(fromIndices, expected.rgba, `${name} through its indices`);
      } else {
        assert.equal(picture.palette, undefined);
        assert.equal(picture.indices, undefined);
      }
    });
  }
});

test('every bad picture is refused with the library\'s reason', () => {
  const reasons = {
    'bad-signature': ['BAD_SIGNATURE', 0, 'not a YRV picture (no 83 A1 signature at byte 0)'],
    'colour-table-cut-short': ['TRUNCATED_HEADER', 42, 'data ends inside the header or colour table, which need 42 bytes'],
    'header-cut-at-31-bytes': ['TRUNCATED_HEADER', 32, 'data ends inside the header or colour table, which need 32 bytes'],
    'pixel-format-0': ['BAD_PIXEL_FORMAT', 0x10, 'pixel format (byte 0x10) is neither 1 (8-bit) nor 2 (15-bit)'],
    'pixel-format-3': ['BAD_PIXEL_FORMAT', 0x10, 'pixel format (byte 0x10) is neither 1 (8-bit) nor 2 (15-bit)'],
    'zero-height': ['ZERO_HEIGHT', 0x1e, 'height is zero (byte 0x1e)'],
    'zero-width': ['ZERO_WIDTH', 0x1c, 'width is zero (byte 0x1c)'],
  };
  const dir = path.join(dataDir, 'invalid');
  const names = fs.readdirSync(dir).filter((name) => name.endsWith('.yrv')).map((name) => name.slice(0, -4));
  assert.deepEqual(names.sort(), Object.keys(reasons).sort(), 'each invalid fixture has its reason here');
  for (const name of names) {
    const bytes = fs.readFileSync(path.join(dir, `${name}.yrv`));
    const [kind, offset, message] = reasons[name];
    for (const call of [yrv.info, yrv.decode]) {
      assert.throws(() => call(bytes), (error) => {
        assert.ok(error instanceof yrv.YrvError && error instanceof Error);
        assert.deepEqual([error.name, error.kind, error.offset, error.message], ['YrvError', kind, offset, message], name);
        assert.equal(error.status, ['TRUNCATED_HEADER', 'BAD_SIGNATURE', 'ZERO_WIDTH', 'ZERO_HEIGHT', 'BAD_PIXEL_FORMAT'].indexOf(kind) + 1);
        return true;
      }, `${name} through ${call.name}`);
    }
  }
});

test('pictures the decoder cannot hold are refused before any is decoded', () => {
  // Past the plug-in's limit of 2 GiB of decoded units: the library refuses.
  assert.throws(() => yrv.decode(headerOnly({ format: 2, width: 65535, height: 65535 })),
    { kind: 'TOO_LARGE', offset: 0x1c });
  // Within it, but 8 GiB as RGBA: more than the module's memory.
  assert.throws(() => yrv.decode(headerOnly({ format: 1, width: 65535, height: 32767 })), { kind: 'NO_MEMORY' });
  // 1.6 GB of RGBA can be had, its 0.8 GB work buffer then cannot: the
  // module aborts, the call says so, and the next call has a new instance.
  assert.throws(() => yrv.decode(headerOnly({ format: 2, width: 20000, height: 20000 })), { kind: 'NO_MEMORY' });
  const { bytes, expected } = byName('c15-w17-gradient');
  assertPixels(yrv.decode(bytes).data, expected.rgba, 'after running out of memory');
  assert.throws(() => yrv.info(new Uint8Array(0)), { kind: 'TRUNCATED_HEADER', offset: 2 });
});

test('a file cut anywhere says so, and decodes as far as it goes', () => {
  // Every cut inside the header and table, and past them up to 48 cuts
  // spread over the stream (all of them in small files).
  let cuts = 0;
  for (const { name, bytes } of fixtures) {
    const whole = yrv.decode(bytes).data;
    const tableEnd = headerNeeds(bytes, 0x24);
    const dataOffset = yrv.info(bytes).dataOffset;
    for (let n = 0; n < tableEnd; ++n) {
      assert.throws(() => yrv.decode(bytes.subarray(0, n)), { kind: 'TRUNCATED_HEADER', offset: headerNeeds(bytes, n) },
        `${name} cut at ${n}`);
    }
    const step = Math.max(1, Math.floor((bytes.length - tableEnd) / 48));
    for (let n = tableEnd; n <= bytes.length; n += step, ++cuts) {
      const picture = yrv.decode(bytes.subarray(0, n));
      const what = `${name} cut at ${n} of ${bytes.length}`;
      if (n <= dataOffset) assert.ok(picture.truncated && picture.firstMissingPixel === 0, what);
      if (n === bytes.length) assert.ok(!picture.truncated, what);
      if (picture.truncated) {
        const missing = picture.firstMissingPixel;
        assert.ok(missing >= 0 && missing < picture.width * picture.height, `${what}: first missing pixel ${missing}`);
        assertPixels(picture.data.subarray(0, 4 * missing), whole.subarray(0, 4 * missing), what);
      } else {
        assert.equal(picture.firstMissingPixel, -1);
        assertPixels(picture.data, whole, what);
      }
    }
  }
  assert.ok(cuts > 1000, `${cuts} cuts past the header`);
});

test('no damaged file and no fuzz input makes the decoder trap', () => {
  let inputs = 0;
  for (const target of fs.readdirSync(corpusDir)) {
    for (const name of fs.readdirSync(path.join(corpusDir, target))) {
      const bytes = fs.readFileSync(path.join(corpusDir, target, name));
      const picture = decodeOrRefuse(bytes, `${target}/${name}`);
      if (picture) assert.equal(picture.data.length, 4 * picture.width * picture.height);
      ++inputs;
    }
  }
  assert.ok(inputs >= 30, `${inputs} fuzz inputs`);
  // Every byte of two small pictures changed in turn.
  for (const name of ['t8-w03-noise', 'c15-w07-checker']) {
    const bytes = byName(name).bytes;
    for (let k = 0; k < bytes.length; ++k) {
      const damaged = Uint8Array.from(bytes);
      damaged[k] ^= 0xff;
      const picture = decodeOrRefuse(damaged, `${name} with byte ${k} changed`);
      if (picture) assert.equal(picture.data.length, 4 * picture.width * picture.height);
    }
  }
});

test('any kind of byte container is read, and other things refused', () => {
  const { bytes, expected } = byName('t8-w04-edges');
  const copy = Uint8Array.from(bytes);
  for (const input of [bytes, copy, copy.buffer, new DataView(copy.buffer)])
    assertPixels(yrv.decode(input).data, expected.rgba, input.constructor.name);
  const inside = new Uint8Array(bytes.length + 10);
  inside.set(bytes, 5);
  assertPixels(yrv.decode(inside.subarray(5, 5 + bytes.length)).data, expected.rgba, 'a view into a larger buffer');
  for (const wrong of ['x.yrv', null, undefined, 42, [0x83, 0xa1]])
    assert.throws(() => yrv.decode(wrong), TypeError, String(wrong));
  assert.throws(() => yrv.decodeToImageData(bytes), TypeError);
  assert.match(yrv.version(), /^\d+\.\d+\.\d+$/);
});

test('a picture decodes into the caller\'s array, or into none too short', () => {
  const { bytes, expected } = byName('c15-w31-rings');
  const array = new Uint8ClampedArray(expected.rgba.length + 8).fill(7);
  const picture = yrv.decode(bytes, { into: array });
  assert.equal(picture.data.buffer, array.buffer);
  assertPixels(picture.data, expected.rgba, 'into an array');
  assert.deepEqual([...array.subarray(expected.rgba.length)], [7, 7, 7, 7, 7, 7, 7, 7]);
  const short = new Uint8Array(expected.rgba.length - 1).fill(7);
  assert.throws(() => yrv.decode(bytes, { into: short }), { kind: 'BUFFER_TOO_SMALL', offset: expected.rgba.length });
  assert.ok(short.every((value) => value === 7), 'nothing written');
  assert.throws(() => yrv.decode(bytes, { into: [] }), TypeError);
});

test('pictures encode back to themselves', () => {
  for (const name of ['t8-w03-noise', 'edge-table-3-entries', 'c15-w33-bricks', 't8-640x480-landscape']) {
    const picture = yrv.decode(byName(name).bytes, { indices: true });
    for (const parse of ['optimal', 'lazy', 'greedy']) {
      const file = yrv.encode(picture, { parse });
      assert.ok(file instanceof Uint8Array);
      const back = yrv.decode(file);
      assertPixels(back.data, picture.data, `${name}, ${parse} parse`);
      assert.equal(back.paletteCount, picture.paletteCount, name);
      if (name.startsWith('t8-640')) break; // the optimal parse of a large picture is enough
    }
  }
  // An ImageData-like picture of any RGBA becomes 15-bit, each channel cut
  // to its top five bits; alpha is ignored.
  const data = Uint8ClampedArray.from({ length: 11 * 7 * 4 }, (_, k) => (k * 37 + (k >> 2)) & 0xff);
  const back = yrv.decode(yrv.encode({ width: 11, height: 7, data }));
  assert.equal(back.depth, 15);
  assertPixels(back.data, data.map((value, k) => (k % 4 === 3 ? 255 : value & 0xf8)), 'RGBA to 15-bit');
  // Indices past a short palette show black.
  const indexed = yrv.decode(yrv.encode({ width: 2, height: 1, indices: Uint8Array.of(0, 1), palette: Uint8Array.of(248, 8, 16, 255) }));
  assert.deepEqual([...indexed.data], [248, 8, 16, 255, 0, 0, 0, 255]);
  assert.equal(indexed.paletteCount, 1);
});

test('pictures the format cannot hold are refused', () => {
  const cases = [
    [{ width: 0, height: 4, data: new Uint8Array(0) }, 'BAD_SIZE', 0],
    [{ width: 65536, height: 1, indices: new Uint8Array(65536) }, 'BAD_SIZE', 0],
    [{ width: 65535, height: 16385, data: new Uint8Array(16) }, 'TOO_LARGE', 0],
    [{ width: 2, height: 2, indices: new Uint8Array(4), palette: new Uint8Array(4 * 257) }, 'PALETTE_TOO_LONG', 257],
    [{ width: 2, height: 2, indices: new Uint8Array(3) }, 'PIXEL_COUNT_MISMATCH', 3],
    [{ width: 2, height: 2, data: new Uint8Array(17) }, 'PIXEL_COUNT_MISMATCH', 4],
  ];
  for (const [picture, kind, offset] of cases)
    assert.throws(() => yrv.encode(picture), { name: 'YrvError', kind, offset }, JSON.stringify({ ...picture, data: 0, indices: 0 }));
  assert.throws(() => yrv.encode({ width: 1, height: 1, data: new Uint8Array(4) }, { parse: 'fast' }), TypeError);
  assert.throws(() => yrv.encode({ width: 1.5, height: 1, data: new Uint8Array(4) }), TypeError);
  assert.throws(() => yrv.encode({ width: 1, height: 1 }), TypeError);
});
