// SPDX-License-Identifier: MIT
// The package in a consumer's bundle, run in headless Chromium: esbuild with
// the module's URL handed to init() (its file loader), esbuild with
// bifax.wasm copied next to the bundle, and Vite, which emits the module it
// finds through new URL('./bifax.wasm', import.meta.url).  In each, a worker
// that imports the package statically and is sent messages at once answers
// every one, the page decodes too, and no request fails.
//   BIFAX_NPM_DIR  the built package; CHROMIUM  the browser (/usr/bin/chromium)
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';
import puppeteer from 'puppeteer-core';
import { build as viteBuild } from 'vite';

import { packageDir } from '../support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

/** The consumer's sources with the package installed beside them; load.js replaced when given. */
function consumer(dir, load) {
  cpSync(join(here, 'consumer'), dir, { recursive: true });
  if (load) cpSync(join(dir, load), join(dir, 'load.js'));
  cpSync(packageDir, join(dir, 'node_modules/bifax'), { recursive: true });
  writeFileSync(join(dir, 'package.json'), '{ "private": true, "type": "module" }\n');
}

async function esbuildApp(dir, { load, copyWasm }) {
  consumer(dir, load);
  await esbuild.build({
    absWorkingDir: dir, entryPoints: ['main.js', 'worker.js'], outdir: 'dist', bundle: true, format: 'esm',
    platform: 'browser', loader: { '.wasm': 'file' }, logLevel: 'error',
  });
  cpSync(join(dir, 'index.html'), join(dir, 'dist/index.html'));
  if (copyWasm) cpSync(join(dir, 'node_modules/bifax/bifax.wasm'), join(dir, 'dist/bifax.wasm'));
  return join(dir, 'dist');
}

async function viteApp(dir) {
  consumer(dir);
  await viteBuild({
    root: dir, logLevel: 'error', configFile: false,
    build: { outDir: 'dist', emptyOutDir: true }, worker: { format: 'es' },
  });
  return join(dir, 'dist');
}

const BUNDLES = [
  { name: 'esbuild, the module\'s URL from its file loader handed to init()', make: (dir) => esbuildApp(dir, { load: 'load-esbuild.js' }) },
  { name: 'esbuild, bifax.wasm copied next to the bundle', make: (dir) => esbuildApp(dir, { copyWasm: true }) },
  { name: 'Vite', make: viteApp },
];

/** Serves a folder; records every request that failed. */
async function serve(root, failed) {
  const server = createServer((request, response) => {
    const path = normalize(join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!path.startsWith(root) || !existsSync(path) || !extname(path)) {
      failed.push(request.url);
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return server;
}

const skip = existsSync(chromium) && existsSync(join(packageDir, 'bifax.wasm'))
  ? false : `needs ${chromium} and the built package in ${packageDir}`;

describe('the package bundled, in Chromium', { skip }, () => {
  let browser;
  let scratch;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'bifax-bundlers-'));
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: join(scratch, 'profile'),
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  });

  after(async () => {
    await browser?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  for (const [i, { name, make }] of BUNDLES.entries()) {
    test(name, async () => {
      const dist = await make(join(scratch, `app${i}`));
      const failed = [];
      const server = await serve(dist, failed);
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
      try {
        await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
        await page.waitForFunction(() => window.outcome !== undefined, { timeout: 60000 });
        const outcome = await page.evaluate(() => window.outcome);
        assert.equal(outcome.error, undefined, outcome.error);
        assert.deepEqual(outcome.answers.map(({ id, width }) => [id, width]), [[0, 9], [1, 10], [2, 11], [3, 12], [4, 13]]);
        assert.ok(outcome.answers.every(({ version }) => /^\d+\.\d+\.\d+$/.test(version)));
        assert.deepEqual(outcome.page, [0xff, 0xc0, 0x80, 0x40]);
        assert.equal(outcome.kind, 'empty file');
        assert.deepEqual([failed, errors], [[], []]);
      } finally {
        await page.close();
        server.close();
      }
    });
  }
});
