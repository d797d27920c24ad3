// SPDX-License-Identifier: MIT
// The WebAssembly module as the web tree links it: the package ships it
// unchanged; it imports only what src/core.js supplies and exports the C
// interface's functions core.js calls; and, as `nm` would show it (its
// symbol map, yrv.wasm.symbols, names every function), nothing of the
// plug-in or the platform is in it. The description of the interface that
// core.js reads its layouts from is the library's own, for this version.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { test } from 'node:test';

import { packageDir, repoRoot } from './support/fixtures.mjs';

const modulePath = process.env.YRV_MODULE;
const abiPath = process.env.YRV_ABI;
if (!modulePath || !abiPath) throw new Error('YRV_MODULE and YRV_ABI name the web tree\'s module and description (ctest sets them)');
const bytes = fs.readFileSync(modulePath);
const module = new WebAssembly.Module(bytes);

// The symbol map's names, with the \xx escapes of their bytes undone.
function symbols() {
  return fs.readFileSync(`${modulePath}.symbols`, 'utf8').trim().split('\n').map((line) => {
    const name = line.slice(line.indexOf(':') + 1);
    return name.replace(/\\([0-9a-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  });
}

test('the package ships the module the tree linked', () => {
  assert.ok(fs.readFileSync(path.join(packageDir, 'dist/yrv.wasm')).equals(bytes));
});

test('the README gives the module\'s sizes as the build prints them', () => {
  // build.mjs prints the line as the README has it; gzip at its level 9.
  const readme = fs.readFileSync(path.join(packageDir, 'README.md'), 'utf8');
  const line = /`dist\/yrv\.wasm` is ([\d,]+) bytes, ([\d,]+) gzipped/.exec(readme);
  assert.ok(line, 'the README has the line');
  const figure = (n) => n.toLocaleString('en');
  assert.deepEqual([line[1], line[2]], [figure(bytes.length), figure(zlib.gzipSync(bytes, { level: 9 }).length)],
    'README.md: copy the figures of the line `scripts/build.sh web` prints');
});

test('it imports what core.js supplies and exports what core.js calls', () => {
  const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`).sort();
  assert.deepEqual(imports, ['env.emscripten_notify_memory_growth', 'wasi_snapshot_preview1.proc_exit']);
  const core = fs.readFileSync(path.join(packageDir, 'src/core.js'), 'utf8');
  const called = [...new Set([...core.matchAll(/\bx\.(\w+)\(/g)].map((m) => m[1]))].sort();
  const exported = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
  for (const name of [...called, 'memory']) assert.ok(exported.has(name), `the module exports ${name}`);
  // Of the C interface, exactly those.
  const own = [...exported].filter((name) => name.startsWith('yrv_')).sort();
  assert.deepEqual(own, called.filter((name) => name.startsWith('yrv_')));
});

test('nothing of the plug-in or the platform is linked in', () => {
  const names = symbols();
  assert.equal(names.length, WebAssembly.Module.imports(module).length +
    // Every function the module defines is in the map: count them from
    // the code section's vector length.
    functionCount(bytes), 'the map covers the module');
  for (const name of ['yrv_decode_limited', 'yrv_encode_pixels', 'yrv_read_info_limited'])
    assert.ok(names.includes(name), `${name} in the map`);
  assert.ok(names.some((name) => name.startsWith('yrv::internal::')), 'the library\'s own code in the map');

  // The plug-in's exports (its module definition file), its workers
  // (plugin/workers.h) and the platform's services (namespace host).
  const def = fs.readFileSync(path.join(repoRoot, 'plugin/exports.def'), 'utf8');
  const exports = [...def.matchAll(/^\s+(\w+) =/gm)].map((m) => m[1]);
  const workers = [...fs.readFileSync(path.join(repoRoot, 'plugin/workers.h'), 'utf8')
    .matchAll(/^[\w:<>]+[\s*]+(\w+)\(/gm)].map((m) => m[1]);
  assert.ok(exports.includes('GetPicture') && workers.includes('DecodePicture'), `${exports} / ${workers}`);
  const forbidden = new Set([...exports, ...workers]);
  const found = names.filter((name) => {
    const bare = name.replace(/\(.*$/, '').replace(/^.*\s/, '');
    return forbidden.has(bare) || /(^|[\s(<:])host::/.test(name);
  });
  assert.deepEqual(found, []);
});

// The number of functions in the module's code section.
function functionCount(wasm) {
  let at = 8;
  const leb = () => {
    let value = 0;
    for (let shift = 0; ; shift += 7) {
      const byte = wasm[at++];
      value |= (byte & 0x7f) << shift;
      if (byte < 0x80) return value >>> 0;
    }
  };
  while (at < wasm.length) {
    const id = wasm[at++];
    const size = leb();
    if (id === 10) return leb();
    at += size;
  }
  throw new Error('no code section');
}

test('the description is the library\'s, for this version, and the declarations name its statuses', () => {
  const abi = JSON.parse(fs.readFileSync(abiPath, 'utf8'));
  const version = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).version;
  assert.equal(abi.version, version);
  // The package's copy is the same description.
  const generated = fs.readFileSync(path.join(packageDir, 'src/abi.js'), 'utf8');
  assert.deepEqual(JSON.parse(generated.slice(generated.indexOf('{'), generated.lastIndexOf('}') + 1)), abi);
  // wasm32's layouts: the header says they are those of every program.
  assert.equal(abi.structs.yrv_info.size, 1160);
  assert.equal(abi.structs.yrv_info.fields.layout_bytes.offset % 8, 0);
  // The TypeScript kinds are the statuses, less OK.
  const declarations = fs.readFileSync(path.join(packageDir, 'src/core.d.ts'), 'utf8');
  const union = /export type YrvErrorKind =([^;]+);/.exec(declarations)[1];
  const kinds = [...union.matchAll(/'(\w+)'/g)].map((m) => m[1]);
  assert.deepEqual(kinds, abi.statuses.map((status) => status.name).filter((name) => name !== 'OK'));
});
