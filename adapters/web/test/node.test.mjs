// SPDX-License-Identifier: MIT
// The package in Node: every fixture decodes to the pixels of its bitmap,
// every bad or cut file gives the library's reason or says it was cut, no
// input makes the module trap, and pictures encode back to themselves.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { corpusDir, dataDir, headerNeeds, headerOnly, loadPackage, packageDir, sha256, validFixtures } from './support/fixtures.mjs';

// The module's memory, seen through every instance the package makes.
const instances = [];
const Instance = WebAssembly.Instance;
WebAssembly.Instance = function (module, imports) {
  const instance = new Instance(module, imports);
  instances.push(instance);
  return instance;
};
const memorySize = () => instances.at(-1).exports.memory.buffer.byteLength;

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
      assert.equal(info.colourTable, bytes[0x11] !== 0);
      assert.equal(info.hasColourTable, info.colourTable, 'the old name, for one more release');
      assert.equal(info.dataOffset + info.streamSize, bytes.length);
      assert.deepEqual([info.decodable, info.withinLimits, info.pixelCount, info.rgbaBytes],
        [true, true, expected.width * expected.height, picture.data.length]);
      if (depth === 8) {
        assertPixels(picture.palette, expected.palette, `${name} palette`);
        assert.equal(picture.paletteCount, Math.min(info.colourTableEntries, 256));
        assert.equal(info.paletteCount, picture.paletteCount);
        assertPixels(info.palette, expected.palette.subarray(0, 4 * info.paletteCount), `${name} palette from info`);
        const fromIndices = new Uint8Array(picture.data.length);
        picture.indices.forEach((index, k) => fromIndices.set(picture.palette.subarray(4 * index, 4 * index + 4), 4 * k));
        assertPixels(fromIndices, expected.rgba, `${name} through its indices`);
      } else {
        assert.equal(picture.palette, undefined);
        assert.equal(picture.indices, undefined);
        assert.deepEqual([info.paletteCount, info.palette.length], [0, 0]);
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

test('info() has the keys of `yrv info --json`, in its order, and no more of the header', () => {
  // The tool's keys, as cli/info.cpp writes them, less those about the file
  // and the --check decode; withinLimits, its last, comes with the package's
  // own keys after them.
  const tool = fs.readFileSync(path.join(dataDir, '../../cli/info.cpp'), 'utf8');
  const keys = [...tool.matchAll(/line\["(\w+)"\]/g)].map((m) => m[1])
    .filter((key, k, all) => all.indexOf(key) === k &&
      !['file', 'fileBytes', 'complete', 'firstMissingPixel', 'withinLimits'].includes(key));
  assert.ok(keys.length >= 10, keys.join());
  const info = yrv.info(byName('t8-w03-noise').bytes);
  assert.deepEqual(Object.keys(info).slice(0, keys.length), keys);
  assert.deepEqual(Object.keys(info).slice(keys.length),
    ['decodable', 'withinLimits', 'pixelCount', 'rgbaBytes', 'paletteCount', 'palette']);
  assert.ok(!Object.keys(info).includes('hasColourTable') && !('hasColourTable' in JSON.parse(JSON.stringify(info))));
  // The Python package's JSON names of its info are the same keys, in the
  // same order.
  const python = fs.readFileSync(path.join(dataDir, '../../adapters/python/yrv/__init__.py'), 'utf8');
  const table = /_JSON = \(([^]*?)\)\n\n/.exec(python)[1];
  const names = [...table.matchAll(/\("(\w+)", "\w+"\)/g)].map((m) => m[1]);
  assert.ok(names.length >= 12, names.join());
  assert.deepEqual(Object.keys(info).filter((key) => names.includes(key)), names);
});

test('pictures past the format or the limits are refused from the header, with nothing allocated', () => {
  yrv.version();
  const before = memorySize();
  // The largest picture the format allows, claimed by a 32-byte file, and
  // one row more, which it does not.
  const largest = headerOnly({ format: 1, width: 65535, height: 32768 });
  const pixels = 65535 * 32768;
  assert.deepEqual(yrv.info(largest).decodable, true);
  assert.deepEqual(yrv.info(largest).withinLimits, false);
  const start = performance.now();
  assert.throws(() => yrv.decode(largest), (error) => {
    assert.ok(error instanceof yrv.YrvError);
    assert.deepEqual([error.kind, error.status, error.offset], ['LIMIT_EXCEEDED', 17, pixels]);
    assert.match(error.message, new RegExp(`${pixels}`));
    return true;
  });
  const elapsed = performance.now() - start;
  assert.ok(elapsed < 2000, `refused in ${elapsed} ms`); // a bound for a bomb, not a speed goal
  assert.throws(() => yrv.decode(largest, { indices: true }), { kind: 'LIMIT_EXCEEDED', offset: pixels });
  assert.throws(() => yrv.decode(headerOnly({ format: 1, width: 65535, height: 32769 })), { kind: 'TOO_LARGE', offset: 0x1c });
  assert.throws(() => yrv.decode(headerOnly({ format: 2, width: 65535, height: 65535 })), { kind: 'TOO_LARGE', offset: 0x1c });
  assert.equal(yrv.info(headerOnly({ format: 2, width: 65535, height: 65535 })).decodable, false);
  // With no limits, its 8.6 GB of RGBA are more than the module's memory
  // holds: refused before the module grows.
  const none = { maxPixels: Infinity, maxBytes: Infinity };
  assert.equal(yrv.info(largest, none).withinLimits, true);
  assert.throws(() => yrv.decode(largest, none), { name: 'YrvError', kind: 'NO_MEMORY' });
  assert.throws(() => yrv.decode(largest, { ...none, indices: true }), { name: 'YrvError', kind: 'NO_MEMORY' });
  assert.equal(memorySize(), before, 'the module\'s memory did not grow');
  assert.throws(() => yrv.info(new Uint8Array(0)), { kind: 'TRUNCATED_HEADER', offset: 2 });
  assert.deepEqual(yrv.defaultLimits, { maxPixels: 2 ** 28, maxBytes: 2 ** 30 });
});

test('the caller\'s limits hold the pixels and the RGBA bytes decode() makes', () => {
  for (const name of ['t8-640x480-landscape', 'c15-640x480-gradient']) {
    const { bytes, expected } = byName(name);
    const count = expected.width * expected.height;
    const cases = [
      [{ maxPixels: count }, null],
      [{ maxPixels: count - 1 }, count],
      [{ maxBytes: 4 * count }, null],
      [{ maxBytes: 4 * count - 1 }, 4 * count],
      [{ maxPixels: Infinity, maxBytes: Infinity }, null],
    ];
    for (const [limits, refused] of cases) {
      const what = `${name} with ${JSON.stringify(limits)}`;
      assert.equal(yrv.info(bytes, limits).withinLimits, refused === null, what);
      for (const indices of [false, true]) {
        if (refused === null) {
          assertPixels(yrv.decode(bytes, { ...limits, indices }).data, expected.rgba, what);
        } else {
          assert.throws(() => yrv.decode(bytes, { ...limits, indices }), { name: 'YrvError', kind: 'LIMIT_EXCEEDED', offset: refused },
            `${what}, indices ${indices}`);
        }
      }
    }
  }
  for (const wrong of [0, -1, 1.5, '100', null, NaN, 2 ** 60])
    assert.throws(() => yrv.decode(byName('t8-w03-noise').bytes, { maxPixels: wrong }), TypeError, String(wrong));
});

test('repeated calls free what they take: the module\'s memory stays as the first round left it', () => {
  const pictures = ['t8-640x480-landscape', 'c15-640x480-gradient'].map((name) => byName(name).bytes);
  const into = new Uint8ClampedArray(640 * 480 * 4);
  const round = () => {
    for (const bytes of pictures) {
      yrv.info(bytes);
      yrv.decode(bytes);
      yrv.decode(bytes, { indices: true });
      yrv.decode(bytes, { into });
      yrv.encode(yrv.decode(bytes), { parse: 'greedy' });
      assert.throws(() => yrv.decode(bytes.subarray(0, 20)), yrv.YrvError);
    }
    assert.throws(() => yrv.decode(headerOnly({ format: 1, width: 65535, height: 32768 })), { kind: 'LIMIT_EXCEEDED' });
  };
  round();
  const made = instances.length;
  const after = memorySize();
  for (let k = 0; k < 20; ++k) round();
  assert.equal(instances.length, made, 'one instance throughout');
  assert.equal(memorySize(), after);
});

test('a memory cap gives NO_MEMORY, never a RangeError, and the next call goes on', () => {
  // Child processes under caps of their own (ulimit -v): under the lower
  // ones the engine cannot reserve a module's memory at all; a little
  // higher it can, but cannot grow it, or make JavaScript's copy, for a
  // 16000 x 16000 picture (1 GB of RGBA); higher still it can. Where the
  // steps fall is the engine's, so the caps go up in steps until it can.
  const script = `
    const yrv = await import(${JSON.stringify(pathToFileURL(path.join(packageDir, 'src/node.js')).href)});
    const header = (width, height) => {
      const bytes = new Uint8Array(32);
      bytes.set([0x83, 0xa1]);
      bytes[0x10] = 1;
      new DataView(bytes.buffer).setUint16(0x1c, width, true);
      new DataView(bytes.buffer).setUint16(0x1e, height, true);
      return bytes;
    };
    const outcomes = [];
    for (const [width, height] of [[4, 4], [16000, 16000], [16000, 16000], [4, 4]]) {
      // An instance that grew is dropped after its call; its memory's
      // reservation goes only when the engine collects it, and under a cap
      // the next instance may need that room: collect it first.
      gc();
      try {
        yrv.decode(header(width, height));
        outcomes.push('decoded');
      } catch (error) {
        outcomes.push(error instanceof yrv.YrvError ? error.kind : error.constructor.name + ': ' + error.message);
      }
    }
    console.log(JSON.stringify(outcomes));`;
  const runs = [];
  for (const gib of [4, 9, 9.5, 10, 10.5, 11, 11.5, 12, 12.5, 13, 14]) {
    const run = spawnSync('/bin/sh', ['-c', `ulimit -v ${gib * 1024 * 1024} && exec "$0" --expose-gc --input-type=module -e "$1"`, process.execPath, script],
      { encoding: 'utf8', timeout: 120000 });
    assert.equal(run.status, 0, `${gib} GiB: ${run.stderr}`);
    const outcomes = JSON.parse(run.stdout);
    runs.push(`${gib} GiB: ${outcomes.join(' ')}`);
    for (const outcome of outcomes) assert.ok(['decoded', 'NO_MEMORY'].includes(outcome), runs.at(-1));
    if (outcomes[0] === 'decoded') assert.equal(outcomes[3], 'decoded', runs.at(-1));
    if (outcomes[1] === 'decoded') break; // and so under every higher cap
  }
  const seen = runs.join('\n');
  assert.match(seen, /GiB: NO_MEMORY/, 'no module at all');
  assert.match(seen, /GiB: decoded NO_MEMORY/, 'a module that cannot grow');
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
  const shared = new Uint8Array(new SharedArrayBuffer(bytes.length));
  shared.set(bytes);
  for (const input of [bytes, copy, copy.buffer, new DataView(copy.buffer), shared.buffer])
    assertPixels(yrv.decode(input).data, expected.rgba, input.constructor.name);
  // Every kind of view reads its bytes, from where it starts in its buffer:
  // a file padded to a whole number of 8-byte elements, 8 bytes in.
  const padded = new Uint8Array(8 + Math.ceil(bytes.length / 8) * 8 + 8);
  padded.set(bytes, 8);
  const file = yrv.decode(padded.subarray(8, 8 + bytes.length));
  assertPixels(file.data, expected.rgba, 'a view into a larger buffer');
  const views = [Int8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array, Float32Array, Float64Array,
    BigInt64Array, BigUint64Array, DataView];
  for (const View of views) {
    const size = (padded.length - 16) / (View.BYTES_PER_ELEMENT ?? 1);
    // The bytes past the file are zero, which the decoder never reaches.
    assertPixels(yrv.decode(new View(padded.buffer, 8, size)).data, expected.rgba, View.name);
  }
  for (const wrong of ['x.yrv', null, undefined, 42, [0x83, 0xa1], new Blob([bytes])])
    assert.throws(() => yrv.decode(wrong), TypeError, String(wrong));
  // Node has no ImageData: decodeToImageData gives its fields.
  assert.equal(globalThis.ImageData, undefined);
  const image = yrv.decodeToImageData(bytes);
  assert.deepEqual(Object.keys(image), ['width', 'height', 'data', 'colorSpace']);
  assert.deepEqual([image.width, image.height, image.colorSpace], [expected.width, expected.height, 'srgb']);
  assert.ok(image.data instanceof Uint8ClampedArray);
  assertPixels(image.data, expected.rgba, 'decodeToImageData');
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

// A stream of the bytes in pieces of `size`, which records how far it was
// read and whether it was cancelled.
function piecewise(bytes, size) {
  let at = 0;
  const stream = new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(Uint8Array.from(bytes.subarray(at, at + size)));
      at += size;
    },
    cancel() {
      stream.cancelled = true;
    },
  }, { highWaterMark: 0 });
  stream.read = () => at;
  return stream;
}

// The outcome of a decode, to compare: its picture's fields, or its error's.
async function outcome(run) {
  try {
    const { data, indices, ...rest } = await run();
    return { ...rest, data: sha256(data), indices: indices && sha256(indices) };
  } catch (error) {
    if (!(error instanceof yrv.YrvError)) throw error;
    return { kind: error.kind, offset: error.offset, message: error.message };
  }
}

test('decodeAsync gives decode()\'s pictures and faults, whatever pieces the bytes come in', async () => {
  const invalid = fs.readdirSync(path.join(dataDir, 'invalid')).map((name) => fs.readFileSync(path.join(dataDir, 'invalid', name)));
  const landscape = byName('t8-640x480-landscape').bytes;
  const cases = [
    ...fixtures.map(({ name, bytes }) => [name, bytes, { indices: true }]),
    ...fixtures.filter(({ bytes }) => bytes.length > 200).map(({ name, bytes }) => [`${name} cut short`, bytes.subarray(0, 200), {}]),
    ...invalid.map((bytes, k) => [`invalid file ${k}`, bytes, {}]),
    ['an empty file', new Uint8Array(0), {}],
    ['the largest picture claimed', headerOnly({ format: 1, width: 65535, height: 32768 }), {}],
    ['past the format', headerOnly({ format: 2, width: 65535, height: 65535 }), {}],
    ['past maxPixels', landscape, { maxPixels: 1000 }],
    ['past maxBytes, its indices within', landscape, { maxBytes: 640 * 480 + 1, indices: true }],
    ['into too short an array', landscape, { into: new Uint8Array(100) }],
  ];
  for (const [name, bytes, options] of cases) {
    const expected = await outcome(() => yrv.decode(bytes, options));
    const sources = [['bytes', () => bytes], ['a Blob', () => new Blob([bytes])], ['a Response', () => new Response(bytes)],
      ['a promise of a Response', () => Promise.resolve(new Response(bytes))],
      ...[1, 7, 4096].map((size) => [`pieces of ${size}`, () => piecewise(bytes, size)])];
    for (const [how, source] of sources)
      assert.deepEqual(await outcome(() => yrv.decodeAsync(source(), options)), expected, `${name} from ${how}`);
  }
  const image = await yrv.decodeToImageDataAsync(new Blob([landscape]));
  assert.deepEqual([image.width, image.height, image.colorSpace, sha256(image.data)],
    [640, 480, 'srgb', sha256(byName('t8-640x480-landscape').expected.rgba)]);
});

test('decodeAsync stops reading at a fault, and passes on the stream\'s own', async () => {
  // A file refused from its header: the rest is never asked for.
  const bad = Uint8Array.from(byName('c15-640x480-gradient').bytes);
  bad[0] = 0;
  const stream = piecewise(bad, 64);
  await assert.rejects(yrv.decodeAsync(stream), { kind: 'BAD_SIGNATURE' });
  assert.ok(stream.cancelled && stream.read() < 1024, `${stream.read()} bytes read`);

  const failing = new ReadableStream({ pull: (controller) => controller.error(new Error('the network went away')) });
  await assert.rejects(yrv.decodeAsync(failing), { message: 'the network went away' });
  await assert.rejects(yrv.decodeAsync(new Response('gone', { status: 404 })), { name: 'Error', message: /HTTP 404/ });
  const used = new Response('x');
  await used.text();
  await assert.rejects(yrv.decodeAsync(used), TypeError);
  for (const wrong of ['x.yrv', null, 42, [0x83, 0xa1]])
    await assert.rejects(yrv.decodeAsync(wrong), TypeError, String(wrong));
  await assert.rejects(yrv.decodeAsync(new Blob([bad]), { maxPixels: 0 }), TypeError);
  // Each stream has an instance of its own: calls in the meantime go on.
  const slow = piecewise(byName('t8-w32-xor').bytes, 5);
  const pending = yrv.decodeAsync(slow);
  assert.equal(yrv.decode(byName('t8-w03-noise').bytes).width, 3);
  assert.equal(sha256((await pending).data), sha256(byName('t8-w32-xor').expected.rgba));
});

test('init loads the module from what the caller has; bind still takes a compiled one', async () => {
  const { init, bind } = await import(pathToFileURL(path.join(packageDir, 'src/core.js')).href);
  const wasm = fs.readFileSync(path.join(packageDir, 'dist/yrv.wasm'));
  const compiled = await WebAssembly.compile(wasm);
  const { bytes, expected } = byName('c15-w17-gradient');
  const typed = { headers: { 'Content-Type': 'application/wasm' } };
  const sources = [compiled, wasm, wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length), new Response(wasm),
    new Response(wasm, typed), fetchLike(new Response(wasm, typed))];
  for (const source of sources) {
    const own = await init(source);
    assert.equal(sha256(own.decode(bytes).data), sha256(expected.rgba), String(source));
    assert.equal(own.version(), yrv.version());
  }
  assert.equal(sha256(bind(compiled).decode(bytes).data), sha256(expected.rgba));
  await assert.rejects(init(new Response('missing', { status: 404 })), /HTTP 404/);
  await assert.rejects(init({}), TypeError);
  await assert.rejects(init(new Uint8Array(8)), WebAssembly.CompileError);
  assert.throws(() => bind(wasm), TypeError);
});

// What fetch() gives: a promise of its Response.
function fetchLike(response) {
  return Promise.resolve(response);
}

test('pictures encode back to themselves', () => {
  for (const name of ['t8-w03-noise', 'edge-table-3-entries', 'c15-w33-bricks', 't8-640x480-landscape']) {
    const picture = yrv.decode(byName(name).bytes, { indices: true });
    for (const parse of ['optimal', 'lazy', 'greedy']) {
      const file = yrv.encode(picture, { parse });
      assert.ok(file instanceof Uint8Array);
      const back = yrv.decode(file);
      assertPixels(back.data, picture.data, `${name}, ${parse} parse`);
      // Indices keep their table; RGBA gets the depth the library chooses.
      if (picture.indices) assert.equal(back.paletteCount, picture.paletteCount, name);
      // The same pixels as RGBA alone.
      const again = yrv.decode(yrv.encode({ width: picture.width, height: picture.height, data: picture.data }, { parse }));
      assertPixels(again.data, picture.data, `${name} from its RGBA, ${parse} parse`);
      assert.equal(again.depth, picture.depth === 8 || new Set(new Uint32Array(picture.data.buffer)).size <= 256 ? 8 : 15, name);
      if (name.startsWith('t8-640')) break; // the optimal parse of a large picture is enough
    }
  }
  // Indices past a short palette show black.
  const indexed = yrv.decode(yrv.encode({ width: 2, height: 1, indices: Uint8Array.of(0, 1), palette: Uint8Array.of(248, 8, 16, 255) }));
  assert.deepEqual([...indexed.data], [248, 8, 16, 255, 0, 0, 0, 255]);
  assert.equal(indexed.paletteCount, 1);
});

test('RGBA encodes by the library\'s rule: its depth, its colour order, its alpha on a background', () => {
  // Many colours: 15-bit, each channel cut to its top five bits.
  const data = Uint8ClampedArray.from({ length: 32 * 32 * 4 }, (_, k) => {
    const [x, y, channel] = [(k >> 2) % 32, k >> 7, k % 4];
    return [x * 8 + 3, y * 8 + 5, (x ^ y) * 8 + 7, 255][channel];
  });
  const many = yrv.decode(yrv.encode({ width: 32, height: 32, data }));
  assert.equal(many.depth, 15);
  assertPixels(many.data, data.map((value, k) => (k % 4 === 3 ? 255 : value & 0xf8)), 'RGBA to 15-bit');
  // Forced to 8 bits, too many colours are the caller's to reduce.
  assert.throws(() => yrv.encode({ width: 32, height: 32, data }, { depth: 8 }), { name: 'YrvError', kind: 'PALETTE_TOO_LONG' });
  // Three colours, one half transparent: 8-bit, its table in the order the
  // colours first appear, the half-transparent one put on white or on the
  // background given, by (c x a + b x (255 - a) + 127) / 255.
  const few = Uint8Array.of(16, 200, 96, 255, 248, 0, 0, 255, 16, 200, 96, 255, 80, 40, 240, 128);
  const onto = (c, b, a) => Math.floor((c * a + b * (255 - a) + 127) / 255) & 0xf8;
  for (const [background, b] of [[undefined, [255, 255, 255]], [[0, 64, 128], [0, 64, 128]]]) {
    const picture = yrv.decode(yrv.encode({ width: 2, height: 2, data: few }, { background }), { indices: true });
    assert.deepEqual([picture.depth, picture.paletteCount, [...picture.indices]], [8, 3, [0, 1, 0, 2]]);
    assert.deepEqual([...picture.data.subarray(12)], [onto(80, b[0], 128), onto(40, b[1], 128), onto(240, b[2], 128), 255]);
  }
  const fifteen = yrv.decode(yrv.encode({ width: 2, height: 2, data: few }, { depth: 15 }));
  assert.equal(fifteen.depth, 15);
  assert.deepEqual([...fifteen.data.subarray(0, 4)], [16, 200, 96, 255]);
  for (const wrong of [{ depth: 24 }, { background: [1, 2] }, { background: [0, 0, 256] }, { background: 'white' }])
    assert.throws(() => yrv.encode({ width: 2, height: 2, data: few }, wrong), TypeError, JSON.stringify(wrong));
  assert.throws(() => yrv.encode({ width: 1, height: 1, indices: Uint8Array.of(0) }, { depth: 15 }), TypeError);
});

test('encode() writes exactly the files every writer of the project is held to', () => {
  // tests/data/writers: the pixels (RGB or RGBA) and the file the library's
  // one rule makes of them, which the tool, the desktop modules and Pillow
  // write too.
  const writers = path.join(dataDir, 'writers');
  for (const [name, width, height, channels] of [['two-colours', 64, 48, 3], ['three-hundred-colours', 60, 50, 3],
    ['translucent', 32, 32, 4]]) {
    const raw = fs.readFileSync(path.join(writers, `${name}.${channels === 3 ? 'rgb' : 'rgba'}`));
    const data = new Uint8ClampedArray(width * height * 4);
    for (let k = 0; k < width * height; k += 1) {
      for (let c = 0; c < 4; c += 1) data[4 * k + c] = c < channels ? raw[channels * k + c] : 255;
    }
    assert.deepEqual(Buffer.from(yrv.encode({ width, height, data })), fs.readFileSync(path.join(writers, `${name}.yrv`)), name);
  }
});

test('pictures the format cannot hold are refused', () => {
  const cases = [
    [{ width: 0, height: 4, data: new Uint8Array(0) }, 'BAD_SIZE', 0],
    [{ width: 65536, height: 1, indices: new Uint8Array(65536) }, 'BAD_SIZE', 0],
    [{ width: 65535, height: 16385, data: new Uint8Array(16) }, 'PIXEL_COUNT_MISMATCH', 4],
    [{ width: 2, height: 2, indices: new Uint8Array(4), palette: new Uint8Array(4 * 257) }, 'PALETTE_TOO_LONG', 257],
    [{ width: 2, height: 2, indices: new Uint8Array(3) }, 'PIXEL_COUNT_MISMATCH', 3],
    [{ width: 2, height: 2, indices: new Uint8Array(5) }, 'PIXEL_COUNT_MISMATCH', 5],
    [{ width: 2, height: 2, data: new Uint8Array(17) }, 'PIXEL_COUNT_MISMATCH', 4],
    [{ width: 2, height: 2, data: new Uint8Array(15) }, 'PIXEL_COUNT_MISMATCH', 3],
  ];
  for (const [picture, kind, offset] of cases)
    assert.throws(() => yrv.encode(picture), { name: 'YrvError', kind, offset }, JSON.stringify({ ...picture, data: 0, indices: 0 }));
  assert.throws(() => yrv.encode({ width: 1, height: 1, data: new Uint8Array(4) }, { parse: 'fast' }), TypeError);
  assert.throws(() => yrv.encode({ width: 1.5, height: 1, data: new Uint8Array(4) }), TypeError);
  assert.throws(() => yrv.encode({ width: 1, height: 1 }), TypeError);
});
