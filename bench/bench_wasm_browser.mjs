#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Decoding speed of the WebAssembly package in headless Chromium, next to
// the same package in this Node.
//
//   node bench/bench_wasm_browser.mjs [--package DIR] [--rounds N] page.pbm ...
//
// Each raw PBM (P4) page is encoded with the package's defaults; a timing
// page served on 127.0.0.1 then decodes every stream `rounds` times with
// decode() (after one untimed decode, checked against the page's pixels)
// and reports the medians.  The page is cross-origin isolated so that
// performance.now() keeps its fine resolution.  Prints per-page medians in
// milliseconds and the totals.  Measures; asserts nothing.
//   --package  the built package (default build-wasm/npm)
//   CHROMIUM   the browser (default /usr/bin/chromium)
// Chromium is driven with puppeteer-core from web/tests/node_modules
// (npm install in web/tests/).
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { median, readPbm } from './pbm.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
let packageDir = join(root, 'build-wasm/npm');
let rounds = 15;
const files = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--package') packageDir = resolve(args[++i]);
  else if (args[i] === '--rounds') rounds = Number(args[++i]);
  else files.push(args[i]);
}
if (files.length === 0 || !(rounds >= 1)) {
  console.error('usage: node bench/bench_wasm_browser.mjs [--package DIR] [--rounds N] page.pbm ...');
  process.exit(2);
}
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
if (!existsSync(chromium)) {
  console.error(`bench_wasm_browser: no Chromium at ${chromium} (set CHROMIUM)`);
  process.exit(1);
}
let puppeteer;
try {
  puppeteer = await import(pathToFileURL(createRequire(join(root, 'web/tests/package.json')).resolve('puppeteer-core')).href);
  puppeteer = puppeteer.default ?? puppeteer;
} catch {
  console.error('bench_wasm_browser: puppeteer-core not found (npm install in web/tests/)');
  process.exit(1);
}
const bifax = await import(pathToFileURL(join(packageDir, 'bifax.js')).href);


const pages = files.map((file) => {
  const image = readPbm(file);
  const stream = bifax.encode(image);
  const times = [];
  for (let r = 0; r <= rounds; r++) {
    const start = process.hrtime.bigint();
    bifax.decode(stream, { maxPixels: Infinity });
    if (r > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return { name: basename(file).replace(/\.pbm$/, ''), image, stream, node: median(times) };
});

// The timing page: decodes every stream, first once to check it, then
// `rounds` times, and leaves the medians in window.results.
const timingPage = `<!DOCTYPE html>
<meta charset="utf-8">
<title>bifax decode timing</title>
<script type="module">
import { decode } from './bifax/bifax.js';
try {
const { rounds, pages } = await (await fetch('list.json')).json();
const results = [];
for (const [i, page] of pages.entries()) {
  const stream = new Uint8Array(await (await fetch('stream/' + i)).arrayBuffer());
  const rows = new Uint8Array(await (await fetch('rows/' + i)).arrayBuffer());
  const image = decode(stream, { maxPixels: Infinity });
  const same = image.width === page.width && image.height === page.height
    && image.data.length === rows.length && image.data.every((b, k) => b === rows[k]);
  if (!same) throw new Error(page.name + ': decoded pixels differ');
  const times = [];
  for (let r = 0; r < rounds; r++) {
    const start = performance.now();
    decode(stream, { maxPixels: Infinity });
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  results.push({ name: page.name, median: times[times.length >> 1] });
}
window.results = { isolated: crossOriginIsolated, results };
} catch (error) {
  window.results = { error: String(error) };
}
</script>`;

const mime = { '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://127.0.0.1').pathname;
  const headers = { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' };
  let body = null;
  let m;
  if (path === '/') {
    body = timingPage;
    headers['content-type'] = 'text/html; charset=utf-8';
  } else if (path === '/list.json') {
    body = JSON.stringify({ rounds, pages: pages.map(({ name, image }) => ({ name, width: image.width, height: image.height })) });
    headers['content-type'] = 'application/json';
  } else if ((m = /^\/(stream|rows)\/(\d+)$/.exec(path)) && pages[m[2]]) {
    body = m[1] === 'stream' ? pages[m[2]].stream : pages[m[2]].image.data;
    headers['content-type'] = 'application/octet-stream';
  } else if ((m = /^\/bifax\/(bifax\.js|tiff\.js|bifax\.wasm)$/.exec(path))) {
    body = readFileSync(join(packageDir, m[1]));
    headers['content-type'] = mime[m[1].slice(m[1].lastIndexOf('.'))];
  }
  if (body === null) response.writeHead(404).end();
  else response.writeHead(200, headers).end(body);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));

const profile = mkdtempSync(join(tmpdir(), 'bifax-bench-'));
let browser;
let measured;
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.results !== undefined, { timeout: 0, polling: 200 });
  measured = await tab.evaluate(() => window.results);
  if (measured.error) throw new Error(`timing page: ${measured.error}`);
  measured.browser = await browser.version();
} finally {
  await browser?.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

const fmt = (x) => x.toFixed(3);
console.log(`bifax ${bifax.version}, ${measured.browser}${measured.isolated ? '' : ' (not isolated: coarse timer)'}, `
  + `Node ${process.version}, ${rounds} rounds, medians in ms`);
const table = [['page', 'size', 'stream bytes', 'chromium', 'node', 'chromium/node']];
let chrome = 0;
let node = 0;
pages.forEach((page, i) => {
  const c = measured.results[i].median;
  chrome += c;
  node += page.node;
  table.push([page.name, `${page.image.width}x${page.image.height}`, String(page.stream.length), fmt(c), fmt(page.node),
    (c / page.node).toFixed(2)]);
});
table.push(['total', '', String(pages.reduce((s, p) => s + p.stream.length, 0)), fmt(chrome), fmt(node), (chrome / node).toFixed(2)]);
const widths = table[0].map((_, col) => Math.max(...table.map((row) => row[col].length)));
for (const row of table)
  console.log(row.map((cell, col) => (col === 0 ? cell.padEnd(widths[col]) : cell.padStart(widths[col]))).join('  '));
