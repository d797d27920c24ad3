// SPDX-License-Identifier: MIT
// The viewer page's script. build.mjs places it in one inline module after
// YRV_WASM_BASE64 (dist/yrv.wasm) and `yrv` (src/core.js's exports), so the
// page needs no request of its own and runs from the file system too.
//
// Each file becomes a card in the gallery, in the order given: a file that
// is no YRV picture or is damaged gets its message on its card, and the
// others carry on. Canvases hold the decoded pixels exactly, 1:1; zoom and
// the 1:2 density of 15-bit pictures only change how large a canvas is
// shown, never its pixels, so "Save as PNG" writes what the decoder made.
//
// Each card is as wide as its picture at 1:1, so a picture is never cut
// while the window has room for it (viewer.css). The arrow keys move the
// focus from card to card, in the gallery's order. ?src= opens a picture by
// its address, from the page's own site only: the page's policy lets it
// fetch nothing else, and a picture from elsewhere is refused with a word
// of why before anything is asked for.
//
// The density option: 15-bit pictures store densities of 1 (horizontal)
// and 2 (vertical), the pixel's aspect as a host receives it. The page
// shows them 1:1 by default, as the Susie hosts that ignore densities do;
// with the option on, each pixel is drawn twice as tall as it is wide, which
// hides no row (halving the height instead would drop every other one).

const gallery = document.getElementById('gallery');
const hint = document.getElementById('hint');
const fitBox = document.getElementById('fit');
const densityBox = document.getElementById('density');
const input = document.getElementById('files');

let api = null;
const ready = (async () => {
  const bytes = Uint8Array.from(atob(YRV_WASM_BASE64), (c) => c.charCodeAt(0));
  api = await yrv.init(bytes);
  document.getElementById('footer').textContent = `Decoded in this page by libyrv ${api.version()} (WebAssembly).`;
})().catch((error) => {
  hint.textContent = `This browser cannot run the decoder: ${error.message}`;
  hint.className = 'error';
  throw error;
});

function element(tag, properties = {}, children = []) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

function explain(error) {
  if (!(error instanceof yrv.YrvError)) return `Cannot show this file: ${error.message}`;
  switch (error.kind) {
    case 'BAD_SIGNATURE': return `Cannot show this file: ${error.message}.`;
    case 'TOO_LARGE':
    case 'LIMIT_EXCEEDED':
    case 'NO_MEMORY': return `This picture is too large to show here: ${error.message}.`;
    default: return `This file is damaged: ${error.message}.`;
  }
}

// The canvas's shown size: 1:1 or fitted to its frame, and twice as tall
// for 15-bit pictures when the density option is on.
function layout(card) {
  const { canvas, frame, info } = card;
  const tall = densityBox.checked ? info.verticalDensity / info.horizontalDensity : 1;
  let scale = 1;
  if (fitBox.checked) {
    const height = Math.max(frame.clientWidth, 1) * 0.75;
    scale = Math.min(frame.clientWidth / info.width, Math.max(window.innerHeight * 0.65, height) / (info.height * tall));
  }
  canvas.style.width = `${info.width * scale}px`;
  canvas.style.height = `${info.height * tall * scale}px`;
  canvas.classList.toggle('crisp', scale >= 1);
}

const cards = new Set();
function relayout() {
  for (const card of cards) layout(card);
}
fitBox.addEventListener('change', () => {
  document.body.classList.toggle('fit', fitBox.checked);
  relayout();
});
densityBox.addEventListener('change', relayout);
new ResizeObserver(relayout).observe(gallery);

function paletteCanvas(info) {
  const columns = 16;
  const cell = 10;
  const count = info.paletteCount;
  const canvas = element('canvas', { className: 'palette', width: columns, height: Math.ceil(count / columns) });
  canvas.style.width = `${columns * cell}px`;
  canvas.style.height = `${canvas.height * cell}px`;
  const image = canvas.getContext('2d').createImageData(canvas.width, canvas.height);
  image.data.set(info.palette);
  canvas.getContext('2d').putImageData(image, 0, 0);
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', `colour table of ${count} entries`);
  canvas.addEventListener('mousemove', (event) => {
    const index = Math.floor(event.offsetY / cell) * columns + Math.floor(event.offsetX / cell);
    if (index >= count) return;
    const [r, g, b] = info.palette.subarray(4 * index, 4 * index + 3);
    canvas.title = `${index}: #${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  });
  return canvas;
}

function colourTable(info) {
  const stored = info.colourTableEntries;
  if (info.depth === 15)
    return [stored > 0 ? `${stored} entries stored, which 15-bit pictures do not use` : 'none (15-bit colour)'];
  if (!info.colourTable) return ['none: every pixel shows black'];
  const words = stored > 256 ? `${stored} entries, of which the first 256 are used` : `${stored} entries`;
  return stored > 0 ? [words, element('br'), paletteCanvas(info)] : [`${words}: every pixel shows black`];
}

function savePng(canvas, name) {
  canvas.toBlob((blob) => {
    const url = URL.createObjectURL(blob);
    const link = element('a', { href: url, download: name.replace(/\.yrv$/i, '') + '.png' });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }, 'image/png');
}

function show(card, bytes) {
  const info = api.info(bytes);
  const picture = api.decode(bytes);
  const canvas = element('canvas', { width: picture.width, height: picture.height });
  canvas.getContext('2d').putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', card.name);
  const frame = element('div', { className: 'frame' }, [canvas]);
  const rows = [
    ['Size', `${info.width} × ${info.height} pixels`],
    ['Depth', info.depth === 8 ? '8-bit, indexed colour' : '15-bit colour'],
    ['Densities', `${info.horizontalDensity}:${info.verticalDensity} (horizontal:vertical)`],
    ['Colour table', ...colourTable(info)],
    ['File', `${bytes.length.toLocaleString('en')} bytes`],
  ];
  const list = element('dl', {}, rows.flatMap(([term, ...value]) => [element('dt', { textContent: term }), element('dd', {}, value)]));
  const save = element('button', { type: 'button', className: 'save', textContent: 'Save as PNG' });
  save.addEventListener('click', () => savePng(canvas, card.name));
  card.node.append(frame, list);
  if (picture.truncated) {
    const at = picture.firstMissingPixel;
    card.node.append(element('p', {
      className: 'warning',
      textContent: `The file ends early: from row ${Math.floor(at / picture.width) + 1}, column ${at % picture.width + 1} on, ` +
        'the pixels are missing and show what the decoder fills in.',
    }));
  }
  card.node.append(save);
  Object.assign(card, { canvas, frame, info });
  cards.add(card);
  layout(card);
}

// A card for each source, in order; read(source) gives its bytes.
async function openAll(sources, read) {
  await ready;
  hint.remove();
  for (const source of sources) {
    const node = element('article', { tabIndex: 0 }, [element('h2', { textContent: source.name })]);
    node.dataset.state = 'loading';
    gallery.append(node);
    const card = { node, name: source.name };
    try {
      show(card, await read(source));
      node.dataset.state = 'ready';
    } catch (error) {
      node.append(element('p', { className: 'error', textContent: explain(error) }));
      node.dataset.state = 'failed';
    }
  }
}

function openFiles(files) {
  return openAll(files, async (file) => new Uint8Array(await file.arrayBuffer()));
}

// ?src=: a picture of this page's own site, by its address (relative to
// the page, or whole).
async function openAddress(address) {
  let url = null;
  try {
    url = new URL(address, location.href);
  } catch {}
  const name = url === null ? address : decodeURIComponent(url.pathname.split('/').pop() || url.host);
  const refuse = (why) => openAll([{ name }], () => {
    throw new Error(why);
  });
  if (url === null) return refuse(`"${address}" (the page's ?src=) is no address.`);
  if (location.origin === 'null' || url.origin !== location.origin) {
    return refuse(location.origin === 'null'
      ? 'this page, opened from a file, can open ?src= pictures only when a web server serves it; open the file with the button instead.'
      : `?src= opens pictures of this page's own site (${location.origin}) only, and ${url.origin} is another; ` +
        'download the picture and open it with the button instead.');
  }
  return openAll([{ name }], async () => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText} for ${url.pathname}.`);
    return new Uint8Array(await response.arrayBuffer());
  });
}

// The arrow keys from the focused card to the next or the previous one;
// Home and End to the first and the last. A card shows its focus.
addEventListener('keydown', (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const all = [...gallery.querySelectorAll('article')];
  // (Elsewhere the keys scroll the page, as ever; Tab reaches the cards.)
  const at = all.indexOf(document.activeElement);
  if (at < 0) return;
  const moves = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: all.length - 1 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  all[Math.min(Math.max(moves[event.key], 0), all.length - 1)].focus();
});

const address = new URLSearchParams(location.search).get('src');
if (address !== null) openAddress(address);

input.addEventListener('change', () => {
  openFiles([...input.files]).finally(() => {
    input.value = '';
  });
});
document.getElementById('clear').addEventListener('click', () => {
  cards.clear();
  gallery.replaceChildren();
});
addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  openFiles([...event.dataTransfer.files]);
});
