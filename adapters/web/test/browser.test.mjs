// SPDX-License-Identifier: MIT
// The viewer page and the package in headless Chromium: pictures given
// through the page's real file input, or dropped on it, show their exact
// pixels, a damaged file shows its message while the files after it still
// show, the size and density options change only how a canvas is shown,
// "Save as PNG" saves the same pixels, and the page asks for nothing over
// the network. Both from the file system and from a static server. At
// two window sizes a 640-pixel-wide picture shows whole at 1:1, ?src=
// opens a picture of the page's own site and refuses others, and the arrow
// keys go from card to card. Leaves screenshots of the page in the
// artefact folder (YRV_ARTEFACTS).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { canvasDigest, launch, pythonServer } from './support/browser.mjs';
import { artefactDir, dataDir, headerOnly, loadPackage, packageDir, sha256, validFixtures } from './support/fixtures.mjs';

const yrv = await loadPackage();
const fixtures = new Map(validFixtures().map((fixture) => [fixture.name, fixture]));
const viewer = path.join(packageDir, 'dist/viewer.html');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'yrv-browser-'));

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// A page that fails the test on any script error.
async function newPage(viewport = { width: 1280, height: 900 }) {
  const page = await browser.newPage({ viewport, acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // (A browser asks a server for /favicon.ico by itself, which is no error of the page.)
  page.on('console', (message) => message.type() === 'error' && !message.location().url.endsWith('/favicon.ico') &&
    errors.push(message.text()));
  page.errors = errors;
  return page;
}

// Opens the files through the page's file input and waits for every card.
async function openFiles(page, files) {
  const before = await page.locator('article').count();
  await page.setInputFiles('#files', files);
  await page.waitForFunction((count) =>
    document.querySelectorAll('article').length === count && !document.querySelector('article[data-state=loading]'),
  before + files.length, { timeout: 30000 });
}

function cards(page) {
  return page.$$eval('article', (nodes) => nodes.map((node) => ({
    state: node.dataset.state,
    title: node.querySelector('h2').textContent,
    error: node.querySelector('.error')?.textContent ?? null,
    warning: node.querySelector('.warning')?.textContent ?? null,
    shown: node.querySelector('.frame canvas')?.getBoundingClientRect().toJSON() ?? null,
    frameWidth: node.querySelector('.frame')?.clientWidth ?? null,
  })));
}

test('the viewer page from the file system shows each file, or why it cannot', async () => {
  const page = await newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const url = pathToFileURL(viewer).href;
  await page.goto(url);

  // A large picture cut short: it shows as far as its data goes, and says so.
  const whole = fixtures.get('c15-640x480-gradient').bytes;
  const cut = path.join(work, 'gradient-cut.yrv');
  fs.writeFileSync(cut, whole.subarray(0, Math.floor(whole.length * 0.6)));
  const cutPicture = yrv.decode(fs.readFileSync(cut));
  assert.ok(cutPicture.truncated);

  const valid = (name) => fixtures.get(name).path;
  const files = [valid('t8-640x480-landscape'), path.join(dataDir, 'invalid/bad-signature.yrv'), valid('c15-w17-gradient'),
    path.join(dataDir, 'invalid/colour-table-cut-short.yrv'), cut, valid('t8-w03-noise')];
  await openFiles(page, files);

  const shown = await cards(page);
  assert.deepEqual(shown.map((card) => card.state), ['ready', 'failed', 'ready', 'failed', 'ready', 'ready']);
  assert.deepEqual(shown.map((card) => card.title), files.map((file) => path.basename(file)));
  assert.equal(shown[1].error, 'Cannot show this file: not a YRV picture (no 83 A1 signature at byte 0).');
  assert.equal(shown[3].error, 'This file is damaged: data ends inside the header or colour table, which need 42 bytes.');
  const missing = cutPicture.firstMissingPixel;
  assert.match(shown[4].warning, new RegExp(`^The file ends early: from row ${Math.floor(missing / 640) + 1}, column ${missing % 640 + 1} on`));

  // The canvases hold the decoded pixels exactly.
  const expected = [fixtures.get('t8-640x480-landscape').expected.rgba, null, fixtures.get('c15-w17-gradient').expected.rgba,
    null, cutPicture.data, fixtures.get('t8-w03-noise').expected.rgba];
  for (const [k, rgba] of expected.entries()) {
    if (rgba) assert.equal(await canvasDigest(page, `article:nth-child(${k + 1}) .frame canvas`), sha256(rgba), shown[k].title);
  }

  // 1:1 at first; the density option doubles the height of 15-bit pictures
  // only; zoom to fit makes the small ones fill their frame.
  const sizes = (list) => list.filter((card) => card.shown).map((card) => [card.shown.width, card.shown.height]);
  assert.deepEqual(sizes(shown), [[640, 480], [17, 20], [640, 480], [3, 21]]);
  await page.check('#density');
  assert.deepEqual(sizes(await cards(page)), [[640, 480], [17, 40], [640, 960], [3, 21]]);
  await page.uncheck('#density');
  await page.check('#fit');
  for (const card of (await cards(page)).filter((c) => c.shown)) {
    assert.ok(card.shown.width <= card.frameWidth + 0.5, `${card.title} fits its frame`);
    assert.ok(Math.abs(card.shown.width / card.shown.height - (card.title.startsWith('t8-w03') ? 3 / 21 : card.title.includes('w17') ? 17 / 20 : 4 / 3)) < 0.01);
  }
  assert.ok((await cards(page))[5].shown.width > 3 * 10, 'a 3-pixel-wide picture is zoomed in');

  // "Save as PNG" saves exactly the canvas's pixels.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('article:nth-child(1) .save')]);
  assert.equal(download.suggestedFilename(), 't8-640x480-landscape.png');
  const png = fs.readFileSync(await download.path());
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const pngDigest = await page.evaluate(async (base64) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return [...new Uint8Array(await crypto.subtle.digest('SHA-256', pixels))].map((b) => b.toString(16).padStart(2, '0')).join('');
  }, png.toString('base64'));
  assert.equal(pngDigest, sha256(fixtures.get('t8-640x480-landscape').expected.rgba));

  // A file dropped on the page joins the gallery the same way.
  const dropped = fixtures.get('t8-w32-xor');
  await page.evaluate(([name, bytes]) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(bytes)], name));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, ['t8-w32-xor.yrv', [...dropped.bytes]]);
  await page.waitForFunction(() => document.querySelector('article:nth-child(7)')?.dataset.state === 'ready');
  assert.equal(await canvasDigest(page, 'article:nth-child(7) .frame canvas'), sha256(dropped.expected.rgba));

  fs.mkdirSync(artefactDir, { recursive: true });
  await page.screenshot({ path: path.join(artefactDir, 'viewer.png'), fullPage: true });

  assert.deepEqual(requests.filter((request) => request !== url && !request.startsWith('blob:')), [], 'requests of its own');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the page and the package from a static server', async (t) => {
  const server = await pythonServer(packageDir);
  t.after(() => server.stop());

  const page = await newPage();
  await page.goto(`${server.url}/dist/viewer.html`);
  const { path: file, expected } = fixtures.get('c15-w33-bricks');
  // A 32-byte file that claims the largest picture the format allows.
  const claim = path.join(work, 'claims-65535x32768.yrv');
  fs.writeFileSync(claim, headerOnly({ format: 1, width: 65535, height: 32768 }));
  await openFiles(page, [file, claim]);
  assert.equal(await canvasDigest(page, 'article .frame canvas'), sha256(expected.rgba));
  const shown = await cards(page);
  assert.equal(shown[1].state, 'failed');
  assert.match(shown[1].error, /^This picture is too large to show here: .*2147450880/);

  // The package's browser entry, imported as an ES module: it fetches and
  // compiles dist/yrv.wasm beside itself.
  await page.goto(`${server.url}/`);
  const result = await page.evaluate(async ([good, bad]) => {
    const yrv = await import('/src/browser.js');
    const image = yrv.decodeToImageData(Uint8Array.from(good));
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', image.data));
    const errors = [];
    for (const [bytes, limits] of [[bad, {}], [good, { maxPixels: 10 }]]) {
      try {
        yrv.decode(Uint8Array.from(bytes), limits);
      } catch (caught) {
        errors.push({ isYrvError: caught instanceof yrv.YrvError, kind: caught.kind, offset: caught.offset });
      }
    }
    return {
      isImageData: image instanceof ImageData, width: image.width, height: image.height, errors,
      digest: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''),
    };
  }, [[...fixtures.get('t8-w17-rings').bytes], [...fs.readFileSync(path.join(dataDir, 'invalid/zero-height.yrv'))]]);
  const rings = fixtures.get('t8-w17-rings').expected;
  assert.deepEqual(result, {
    isImageData: true, width: rings.width, height: rings.height, digest: sha256(rings.rgba),
    errors: [{ isYrvError: true, kind: 'ZERO_HEIGHT', offset: 0x1e },
      { isYrvError: true, kind: 'LIMIT_EXCEEDED', offset: rings.width * rings.height }],
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The pixels of a PNG, as the page decodes it: their SHA-256.
function pngDigest(page, png) {
  return page.evaluate(async (base64) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return [...new Uint8Array(await crypto.subtle.digest('SHA-256', pixels))].map((b) => b.toString(16).padStart(2, '0')).join('');
  }, png.toString('base64'));
}

test('at 1280 x 800 and 800 x 600 a picture shows whole at 1:1; ?src= and the arrow keys', async (t) => {
  // The page and its pictures on one site.
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  fs.copyFileSync(viewer, path.join(site, 'viewer.html'));
  const names = ['t8-640x480-landscape', 'c15-w33-bricks', 'c15-640x480-gradient'];
  for (const name of names) fs.copyFileSync(fixtures.get(name).path, path.join(site, `${name}.yrv`));
  const server = await pythonServer(site);
  t.after(() => server.stop());
  const landscape = fixtures.get('t8-640x480-landscape').expected;
  fs.mkdirSync(artefactDir, { recursive: true });

  for (const [width, height] of [[1280, 800], [800, 600]]) {
    const what = `${width} x ${height}`;
    const page = await newPage({ width, height });
    await page.goto(`${server.url}/viewer.html?src=${names[0]}.yrv`);
    await page.waitForFunction(() => document.querySelector('article')?.dataset.state === 'ready', null, { timeout: 30000 });
    await openFiles(page, names.slice(1).map((name) => fixtures.get(name).path));
    assert.deepEqual((await cards(page)).map((card) => [card.title, card.state]),
      [['t8-640x480-landscape.yrv', 'ready'], ['c15-w33-bricks.yrv', 'ready'], ['c15-640x480-gradient.yrv', 'ready']], what);

    // The 640 x 480 picture: 640 x 480 on screen, inside the window, its
    // frame not cut, and its pixels on screen the decoded ones.
    // (Scrolled, where the window is low, to just below the page's header,
    // which stays at the top.)
    const shown = await page.$eval('article:nth-child(1) .frame', (frame) => {
      const canvas = frame.querySelector('canvas');
      scrollBy(0, canvas.getBoundingClientRect().top - Math.ceil(document.querySelector('header').getBoundingClientRect().bottom) - 8);
      const box = canvas.getBoundingClientRect();
      return { box: [box.x, box.y, box.width, box.height], inside: box.x >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        cut: frame.scrollWidth > frame.clientWidth || frame.scrollHeight > frame.clientHeight };
    });
    assert.deepEqual([shown.box.slice(2), shown.inside, shown.cut], [[640, 480], true, false], what);
    assert.ok(shown.box.every(Number.isInteger), `${what}: on whole pixels (${shown.box})`);
    assert.equal(await canvasDigest(page, 'article:nth-child(1) .frame canvas'), sha256(landscape.rgba), what);
    const [x, y] = shown.box;
    const onScreen = await page.screenshot({ clip: { x, y, width: 640, height: 480 } });
    assert.equal(await pngDigest(page, onScreen), sha256(landscape.rgba), `${what}: the pixels on screen`);
    // The other 640-wide picture too, at whatever height the window has.
    const second = await page.$eval('article:nth-child(3) .frame', (frame) =>
      [frame.querySelector('canvas').getBoundingClientRect().width, frame.scrollWidth > frame.clientWidth]);
    assert.deepEqual(second, [640, false], what);

    // The arrow keys go from card to card, and the focus shows.
    await page.focus('article:nth-child(1)');
    const focused = () => page.evaluate(() => {
      const node = document.activeElement;
      return [[...document.querySelectorAll('article')].indexOf(node), getComputedStyle(node).outlineStyle];
    });
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await focused(), [1, 'solid'], what);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await focused(), [2, 'solid'], `${what}: the last stays`);
    await page.keyboard.press('Home');
    assert.deepEqual(await focused(), [0, 'solid'], what);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await focused(), [1, 'solid'], what);
    await page.evaluate(() => scrollTo(0, 0));
    await page.screenshot({ path: path.join(artefactDir, `viewer-${width}x${height}.png`) });
    assert.deepEqual(page.errors, [], what);
    await page.close();
  }

  // ?src= of another site is refused before anything is asked of it; a
  // picture the site lacks gives the server's answer.
  const page = await newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const elsewhere = server.url.replace('127.0.0.1', 'localhost');
  await page.goto(`${server.url}/viewer.html?src=${encodeURIComponent(`${elsewhere}/${names[0]}.yrv`)}`);
  await page.waitForFunction(() => document.querySelector('article')?.dataset.state === 'failed', null, { timeout: 30000 });
  assert.deepEqual((await cards(page))[0].error, `Cannot show this file: ?src= opens pictures of this page's own site (${server.url}) ` +
    `only, and ${elsewhere} is another; download the picture and open it with the button instead.`);
  assert.deepEqual(requests.filter((url) => !url.startsWith(server.url)), []);
  await page.goto(`${server.url}/viewer.html?src=missing.yrv`);
  await page.waitForFunction(() => document.querySelector('article')?.dataset.state === 'failed', null, { timeout: 30000 });
  assert.match((await cards(page))[0].error, /^Cannot show this file: the server answered 404 .* for \/missing\.yrv\.$/);
  await page.close();
});
