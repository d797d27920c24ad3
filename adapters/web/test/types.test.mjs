// SPDX-License-Identifier: MIT
// The TypeScript declarations: a strict program over the package under test
// (types/usage.ts) type-checks, and its misuses do not.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { packageDir } from './support/fixtures.mjs';

test('the declarations describe the package', (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'yrv-types-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const config = {
    compilerOptions: {
      strict: true, noEmit: true, target: 'es2022', module: 'esnext', moduleResolution: 'bundler',
      lib: ['es2022', 'dom'], types: [],
      paths: { yrv: [path.join(packageDir, 'src/index.d.ts')], 'yrv/core': [path.join(packageDir, 'src/core.d.ts')] },
    },
    files: [fileURLToPath(new URL('types/usage.ts', import.meta.url))],
  };
  fs.writeFileSync(path.join(work, 'tsconfig.json'), JSON.stringify(config));
  const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc');
  const run = spawnSync(process.execPath, [tsc, '-p', work], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
