// SPDX-License-Identifier: MIT
// Headless Chromium for the browser tests and the benchmark: the chromium
// found on PATH (Debian's, from scripts/setup.sh) or named by YRV_CHROMIUM,
// driven by playwright-core, which never downloads a browser of its own.
// There is no fallback: when the browser cannot start, the caller fails.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { chromium } from 'playwright-core';

export function findChromium() {
  if (process.env.YRV_CHROMIUM) return process.env.YRV_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error('no chromium on PATH (scripts/setup.sh installs Debian\'s), and YRV_CHROMIUM is not set');
}

// Playwright passes --no-sandbox itself; the rest keeps Chromium from
// reaching out to the network at start, which the test machines refuse.
export function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    timeout: 60000,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// SHA-256 of the pixels of the canvas that selector finds, in the page.
export function canvasDigest(page, selector) {
  return page.$eval(selector, async (canvas) => {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', pixels));
    return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  });
}

// A static server that is not ours: Python's http.server on a free port of
// the loopback address, serving dir. Resolves to its address and a stop().
export function pythonServer(dir) {
  return new Promise((resolve, reject) => {
    const server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', dir, '0'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    const timer = setTimeout(() => {
      server.kill();
      reject(new Error(`python3 -m http.server did not start: ${seen}`));
    }, 20000);
    server.on('error', reject);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /port (\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve({ url: `http://127.0.0.1:${match[1]}`, stop: () => server.kill() });
      }
    });
    server.stderr.on('data', (chunk) => {
      seen += chunk;
    });
  });
}
