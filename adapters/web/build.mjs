#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Builds the yrv package: libyrv's C interface, over the same header parser,
// stream decoder, colour conversion and encoder the Susie plug-in runs,
// compiled to one WebAssembly module with emscripten (dist/yrv.wasm); and the
// viewer page with its script, style and that module inlined, so that it
// works opened from the file system as well as from any server
// (dist/viewer.html, not part of the npm package).
//
// The module is plain WebAssembly (--no-entry -sSTANDALONE_WASM): no
// emscripten JavaScript, two imports that src/core.js supplies, and the C
// functions themselves as exports. Nothing is x86-specific there: the
// decoder's BMI2 build and the SSSE3 row conversion sit behind x86 guards,
// so this compiler gets their portable code.
//
// Usage: node build.mjs [--package DIR] [--simd | --decode-only] [--quiet]
//   (no option)    dist/ beside this file, and LICENSE: what `npm pack` takes
//   --package DIR  a whole package tree in DIR (package.json, README.md,
//                  LICENSE, src/, dist/), as it installs; the test tree builds one
//   --simd         dist/yrv-simd.wasm, with WebAssembly SIMD (-msimd128):
//                  the benchmark's comparison build, not shipped, since SIMD
//                  does not pay here (scripts/bench-web.sh)
//   --decode-only  dist/yrv-decode.wasm, without the encoder: the size of
//                  decoding alone, for the benchmark's report
// EMCC names the compiler, if not emcc on PATH.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

// What decoding, RGBA conversion and encoding need, and nothing above the
// library: the linker keeps only what the exports reach (the C++ library's
// DecodeDib, which drives the plug-in's code, is not among it).
const sources = [
  'format/header.cpp',
  'format/stream_decoder.cpp',
  'format/encoder.cpp',
  'bitmap/colour_convert.cpp',
  'bitmap/bitmap_builder.cpp',
  'lib/yrv.cpp',
  'lib/c_interface.cpp',
  'lib/pixel_rows.cpp',
];
// The C interface's functions that src/core.js calls, and the allocator
// for the memory it passes them.
const exported = [
  'yrv_version_string',
  'yrv_read_info',
  'yrv_decode',
  'yrv_encode_indexed',
  'yrv_encode_rgb',
  'yrv_free',
  'malloc',
  'free',
];
// What src/core.js supplies; the build fails if the module wants more.
const expectedImports = ['env.emscripten_notify_memory_growth', 'wasi_snapshot_preview1.proc_exit'];

function parseArguments(argv) {
  const options = { packageDir: null, variant: null, quiet: false };
  for (let k = 0; k < argv.length; ++k) {
    if (argv[k] === '--package' && k + 1 < argv.length) options.packageDir = path.resolve(argv[++k]);
    else if ((argv[k] === '--simd' || argv[k] === '--decode-only') && options.variant === null) options.variant = argv[k].slice(2);
    else if (argv[k] === '--quiet') options.quiet = true;
    else {
      console.error('usage: node build.mjs [--package DIR] [--simd | --decode-only] [--quiet]');
      process.exit(2);
    }
  }
  return options;
}

// The project's one version, from the top CMakeLists.txt; package.json must
// carry the same.
function projectVersion() {
  const cmake = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
  const match = /project\(\s*ifyrv\s+VERSION\s+(\d+)\.(\d+)\.(\d+)/.exec(cmake);
  if (!match) throw new Error('build: no project version in CMakeLists.txt');
  const [, major, minor, patch] = match;
  // npm reads the version from package.json before any script of ours
  // runs, so it is written there (and in the lock file), and held to the
  // project's here.
  for (const name of ['package.json', 'package-lock.json']) {
    const written = JSON.parse(fs.readFileSync(path.join(here, name), 'utf8')).version;
    if (written !== `${major}.${minor}.${patch}`)
      throw new Error(`build: ${name} has version ${written}, the project ${major}.${minor}.${patch}`);
  }
  return { major, minor, patch };
}

function run(command, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', (error) =>
      reject(error.code === 'ENOENT' ? new Error(`build: ${command} not found (scripts/setup.sh installs Debian's emscripten)`) : error));
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`build: ${command} ${args.at(-1)} failed`))));
  });
}

// Runs the jobs with at most `limit` at once.
async function inParallel(jobs, limit) {
  const queue = [...jobs];
  const workers = Array.from({ length: Math.min(limit, queue.length) }, async () => {
    while (queue.length > 0) await queue.shift()();
  });
  await Promise.all(workers);
}

async function buildWasm(output, options, version) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'yrv-wasm-'));
  try {
    fs.mkdirSync(path.join(work, 'yrv'));
    const header = fs
      .readFileSync(path.join(root, 'include/yrv/version.h.in'), 'utf8')
      .replaceAll('@PROJECT_VERSION_MAJOR@', version.major)
      .replaceAll('@PROJECT_VERSION_MINOR@', version.minor)
      .replaceAll('@PROJECT_VERSION_PATCH@', version.patch)
      .replaceAll('@PROJECT_VERSION@', `${version.major}.${version.minor}.${version.patch}`);
    fs.writeFileSync(path.join(work, 'yrv/version.h'), header);

    // Debian's emscripten runs its JavaScript tools with the machine's node,
    // which finds Debian's node-acorn only through this path when it is not
    // Debian's own node.
    const env = { ...process.env };
    if (fs.existsSync('/usr/share/nodejs'))
      env.NODE_PATH = [env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(path.delimiter);

    // The flags of the project's test trees: C++20, and every warning an
    // error. The layers are included as "folder/name.h" from the top.
    const compile = [
      '-std=c++20', '-O3', '-DNDEBUG',
      '-Wall', '-Wextra', '-Wpedantic', '-Wshadow', '-Wconversion', '-Wno-sign-conversion', '-Werror',
      `-I${root}`, `-I${path.join(root, 'include')}`, `-I${path.join(root, 'lib')}`, `-I${work}`,
      ...(options.variant === 'simd' ? ['-msimd128'] : []),
    ];
    const emcc = process.env.EMCC || 'emcc';
    const functions = options.variant === 'decode-only' ? exported.filter((name) => !name.startsWith('yrv_encode')) : exported;
    const objects = sources.map((source) => path.join(work, source.replaceAll('/', '_') + '.o'));
    await inParallel(
      sources.map((source, k) => () => run(emcc, [...compile, '-c', '-o', objects[k], path.join(root, source)], env)),
      os.availableParallelism?.() ?? os.cpus().length,
    );
    // Memory: 1 MiB at first, growing as pictures need it, up to 2 GiB;
    // the decoder needs little stack (its largest frame holds an 8 KiB
    // table). Every allocation that fails past that is reported by
    // src/core.js as out of memory.
    const link = [
      '-O3', '--no-entry', '-sSTANDALONE_WASM',
      `-sEXPORTED_FUNCTIONS=${functions.map((name) => '_' + name).join(',')}`,
      '-sALLOW_MEMORY_GROWTH', '-sINITIAL_MEMORY=1MB', '-sMAXIMUM_MEMORY=2GB', '-sTOTAL_STACK=256KB',
      ...objects, '-o', path.join(work, 'yrv.wasm'),
    ];
    await run(emcc, link, env);

    const bytes = fs.readFileSync(path.join(work, 'yrv.wasm'));
    const module = new WebAssembly.Module(bytes);
    const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`).sort();
    if (imports.join() !== [...expectedImports].sort().join())
      throw new Error(`build: the module imports ${imports.join(', ')}; src/core.js supplies ${expectedImports.join(', ')}`);
    const exports = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
    for (const name of [...functions, 'memory', '_initialize'])
      if (!exports.has(name)) throw new Error(`build: the module does not export ${name}`);
    fs.mkdirSync(path.dirname(output), { recursive: true });
    fs.writeFileSync(output, bytes);
    return bytes;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// src/core.js as a script-local object: its export keywords dropped, inside
// a function that returns what it exported. core.js imports nothing, so this
// is all it takes.
function coreAsObject() {
  const core = fs.readFileSync(path.join(here, 'src/core.js'), 'utf8');
  const names = [...core.matchAll(/^export (?:class|function|const) (\w+)/gm)].map((m) => m[1]);
  const body = core.replace(/^export (?=class |function |const )/gm, '');
  if (/^\s*(import|export)\b/m.test(body)) throw new Error('build: src/core.js must have no imports and only plain exports');
  return `const yrv = (() => {\n${body}\nreturn { ${names.join(', ')} };\n})();\n`;
}

function buildViewer(output, wasm) {
  const viewer = path.join(here, 'viewer');
  let page = fs.readFileSync(path.join(viewer, 'index.html'), 'utf8');
  const style = fs.readFileSync(path.join(viewer, 'viewer.css'), 'utf8');
  const script = [
    `const YRV_WASM_BASE64 = "${wasm.toString('base64')}";`,
    coreAsObject(),
    fs.readFileSync(path.join(viewer, 'viewer.js'), 'utf8'),
  ].join('\n');
  if (/<\/(script|style)/i.test(script + style)) throw new Error('build: the viewer would end its own script or style early');
  const styleTag = '<link rel="stylesheet" href="viewer.css">';
  const scriptTag = '<script type="module" src="viewer.js"></script>';
  if (!page.includes(styleTag) || !page.includes(scriptTag))
    throw new Error(`build: viewer/index.html must hold ${styleTag} and ${scriptTag}`);
  page = page.replace(styleTag, () => `<style>\n${style}</style>`);
  page = page.replace(scriptTag, () => `<script type="module">\n${script}</script>`);
  fs.writeFileSync(output, page);
}

// The package as npm pack takes it, into dir.
function stagePackage(dir) {
  fs.rmSync(path.join(dir, 'src'), { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, 'src'), { recursive: true });
  for (const name of fs.readdirSync(path.join(here, 'src')))
    fs.copyFileSync(path.join(here, 'src', name), path.join(dir, 'src', name));
  for (const name of ['package.json', 'README.md']) fs.copyFileSync(path.join(here, name), path.join(dir, name));
}

// The project's licence goes into every package tree, as npm pack takes it.
function copyLicence(dir) {
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(dir, 'LICENSE'));
}

const options = parseArguments(process.argv.slice(2));
const version = projectVersion();
const packageDir = options.packageDir ?? here;
if (options.packageDir) stagePackage(packageDir);
if (!options.variant) copyLicence(packageDir);
const dist = path.join(packageDir, 'dist');
const wasmName = options.variant ? `yrv-${options.variant.replace('-only', '')}.wasm` : 'yrv.wasm';
const wasm = await buildWasm(path.join(dist, wasmName), options, version);
if (!options.variant) buildViewer(path.join(dist, 'viewer.html'), wasm);
if (!options.quiet) {
  const gzipped = zlib.gzipSync(wasm, { level: 9 }).length;
  const digest = createHash('sha256').update(wasm).digest('hex').slice(0, 16);
  console.log(`build: ${path.relative(process.cwd(), path.join(dist, wasmName))}: ${wasm.length} bytes, ${gzipped} gzipped (sha256 ${digest})`);
}
