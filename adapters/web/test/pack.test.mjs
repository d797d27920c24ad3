// SPDX-License-Identifier: MIT
// The package as a user gets it: `npm pack` makes a tarball of only what the
// package needs, and that tarball installs into a fresh folder (offline: it
// depends on nothing) where a program imports it by name and decodes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { packageDir, sha256, validFixtures } from './support/fixtures.mjs';

function npm(args, cwd) {
  // npm's own scripts are not run: the package tree is built already.
  return execFileSync('npm', [...args, '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
}

test('npm pack makes a tarball that installs and decodes in a fresh folder', (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'yrv-pack-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));

  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], packageDir));
  const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  const { version } = manifest;
  assert.equal(packed.filename, `yrv-${version}.tgz`);
  // The repository's own fields stay behind.
  for (const field of ['private', 'scripts', 'devDependencies']) assert.equal(manifest[field], undefined, field);
  assert.deepEqual(packed.files.map((file) => file.path).sort(), [
    'LICENSE', 'README.md', 'dist/yrv.wasm', 'package.json',
    'src/abi.js', 'src/browser.js', 'src/core.d.ts', 'src/core.js', 'src/index.d.ts', 'src/node.js',
  ]);

  const consumer = path.join(work, 'consumer');
  fs.mkdirSync(consumer);
  fs.writeFileSync(path.join(consumer, 'package.json'), JSON.stringify({ name: 'consumer', private: true, type: 'module' }));
  npm(['install', '--offline', path.join(work, packed.filename)], consumer);

  const { path: file, expected } = validFixtures().find((fixture) => fixture.name === 't8-w31-period17');
  fs.writeFileSync(path.join(consumer, 'check.mjs'), `
    import fs from 'node:fs';
    import { createHash } from 'node:crypto';
    import { decode, info, version } from 'yrv';
    import { bind } from 'yrv/core';
    const bytes = fs.readFileSync(process.argv[2]);
    const picture = decode(bytes);
    // The same through a module compiled here, from the installed file.
    const own = bind(await WebAssembly.compile(fs.readFileSync(new URL(import.meta.resolve('yrv/yrv.wasm')))));
    const again = own.decode(bytes);
    const digest = (data) => createHash('sha256').update(data).digest('hex');
    console.log(JSON.stringify({ version: version(), width: info(bytes).width, digest: digest(picture.data), again: digest(again.data) }));
  `);
  const output = JSON.parse(execFileSync(process.execPath, ['check.mjs', file], { cwd: consumer, encoding: 'utf8' }));
  assert.deepEqual(output, { version, width: expected.width, digest: sha256(expected.rgba), again: sha256(expected.rgba) });
});
