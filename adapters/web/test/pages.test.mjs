// SPDX-License-Identifier: MIT
// The package as web developers use it, in headless Chromium: installed
// from its `npm pack` tarball into a fresh project (offline: it depends on
// nothing), then imported by a module worker that decodes a fixture off the
// main thread, and by a page that esbuild bundles from `import ... from
// 'yrv'` as any app would. Each gives the fixture's pixels exactly. The
// project is served by a static server that is not ours.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as esbuild from 'esbuild';

import { launch, pythonServer } from './support/browser.mjs';
import { packageDir, sha256, validFixtures } from './support/fixtures.mjs';

const fixtures = new Map(validFixtures().map((fixture) => [fixture.name, fixture]));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'yrv-pages-'));
const project = path.join(work, 'project');

function npm(args, cwd) {
  return execFileSync('npm', [...args, '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
}

// The files of the project, as a developer would write them.
const files = {
  'package.json': JSON.stringify({ name: 'app', private: true, type: 'module' }),
  // A module worker, unbundled: it imports the package's browser entry,
  // which fetches dist/yrv.wasm from beside itself, and decodes the file
  // its address names (?src=) as it downloads, then once more from its
  // bytes. (A message sent to it at once could come before its top-level
  // await is over, and so before it listens.)
  'worker.html': '<!doctype html><meta charset="utf-8"><title>worker</title>',
  'worker.js': `
    import { decode, decodeAsync, decodeToImageData } from './node_modules/yrv/src/browser.js';
    const url = new URL(location.href).searchParams.get('src');
    (async () => {
      try {
        const picture = await decodeAsync(fetch(url));
        const again = decode(new Uint8Array(await (await fetch(url)).arrayBuffer()));
        const image = decodeToImageData(new Uint8Array(await (await fetch(url)).arrayBuffer()));
        const same = image instanceof ImageData && again.data.every((value, k) => value === picture.data[k] && value === image.data[k]);
        postMessage({ width: picture.width, height: picture.height, same, data: picture.data }, [picture.data.buffer]);
      } catch (error) {
        postMessage({ error: String(error) });
      }
    })();`,
  // A page bundled by esbuild from the package's name. esbuild keeps
  // new URL('../dist/yrv.wasm', import.meta.url) as it is, so the module
  // goes one folder up from the bundle, in dist/.
  'app.js': `
    import { decode, decodeAsync, version } from 'yrv';
    window.decodeHere = async (url) => {
      const picture = await decodeAsync(fetch(url));
      const again = decode(new Uint8Array(await (await fetch(url)).arrayBuffer()));
      return { version: version(), picture, again };
    };`,
  // The other way for esbuild: yrv/core's init with the module as a file
  // that esbuild copies and names.
  'app-init.js': `
    import { init } from 'yrv/core';
    import wasm from 'yrv/yrv.wasm';
    const yrv = await init(new URL(wasm, import.meta.url));
    window.decodeHere = async (url) => ({ version: yrv.version(), picture: await yrv.decodeAsync(await fetch(url)) });`,
  'app.html': '<!doctype html><meta charset="utf-8"><title>app</title><script type="module" src="out/app.js"></script>',
  'app-init.html': '<!doctype html><meta charset="utf-8"><title>app</title><script type="module" src="out/app-init.js"></script>',
};

let browser;
let server;
let version;
before(async () => {
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], packageDir));
  version = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).version;
  fs.mkdirSync(project);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(project, name), text);
  npm(['install', '--offline', path.join(work, packed.filename)], project);
  for (const name of ['c15-640x480-gradient', 't8-640x480-landscape'])
    fs.copyFileSync(fixtures.get(name).path, path.join(project, `${name}.yrv`));

  await esbuild.build({
    absWorkingDir: project, entryPoints: ['app.js', 'app-init.js'], outdir: 'out', bundle: true, format: 'esm',
    platform: 'browser', target: 'es2022', loader: { '.wasm': 'file' }, logLevel: 'silent',
  });
  fs.mkdirSync(path.join(project, 'dist'));
  fs.copyFileSync(path.join(project, 'node_modules/yrv/dist/yrv.wasm'), path.join(project, 'dist/yrv.wasm'));

  browser = await launch();
  server = await pythonServer(project);
});
after(async () => {
  await browser?.close();
  server?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

async function newPage() {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && !message.location().url.endsWith('/favicon.ico') &&
    page.errors.push(message.text()));
  // The pixels' SHA-256, to compare with the fixture's in Node.
  await page.addInitScript(() => {
    window.sha256 = async (data) =>
      [...new Uint8Array(await crypto.subtle.digest('SHA-256', data))].map((b) => b.toString(16).padStart(2, '0')).join('');
  });
  return page;
}

test('a module worker imports the package, decodes a fixture and posts its pixels back', async () => {
  const page = await newPage();
  await page.goto(`${server.url}/worker.html`);
  const result = await page.evaluate(async (url) => {
    const worker = new Worker(`./worker.js?src=${encodeURIComponent(url)}`, { type: 'module' });
    const reply = await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.onerror = (event) => reject(new Error(`the worker failed: ${event.message}`));
    });
    worker.terminate();
    if (reply.error) return reply;
    return { width: reply.width, height: reply.height, same: reply.same, digest: await window.sha256(reply.data) };
  }, './c15-640x480-gradient.yrv');
  const { expected } = fixtures.get('c15-640x480-gradient');
  assert.deepEqual(result, { width: expected.width, height: expected.height, same: true, digest: sha256(expected.rgba) });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('pages esbuild bundles from the installed package decode a fixture exactly', async () => {
  const { expected } = fixtures.get('t8-640x480-landscape');
  for (const name of ['app.html', 'app-init.html']) {
    const page = await newPage();
    await page.goto(`${server.url}/${name}`);
    await page.waitForFunction(() => typeof window.decodeHere === 'function', null, { timeout: 30000 });
    const result = await page.evaluate(async (url) => {
      const { version, picture, again } = await window.decodeHere(url);
      return { version, width: picture.width, height: picture.height, digest: await window.sha256(picture.data),
        again: again ? await window.sha256(again.data) : null };
    }, './t8-640x480-landscape.yrv');
    assert.deepEqual(result, { version, width: expected.width, height: expected.height, digest: sha256(expected.rgba),
      again: name === 'app.html' ? sha256(expected.rgba) : null }, name);
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
  // The bundle holds the package's code, not an import of it.
  const bundle = fs.readFileSync(path.join(project, 'out/app.js'), 'utf8');
  assert.ok(!/from\s*["']yrv/.test(bundle) && bundle.includes('yrv_decoder_feed'));
});
