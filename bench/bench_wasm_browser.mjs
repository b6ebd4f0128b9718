#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Decoding speed of the WebAssembly package in headless Chromium, next to
// the same package in this Node, and the viewer's cost of showing a page.
//
//   node bench/bench_wasm_browser.mjs [--package DIR] [--rounds N] [--scale K]
//                                     [--viewer [--web DIR] [--runs N]] page.pbm ...
//
// Each raw PBM (P4) page is encoded with the package's defaults; a timing
// page served on 127.0.0.1 then decodes every stream `rounds` times with
// decode() (after one untimed decode, checked against the page's pixels)
// and reports the medians.  The page is cross-origin isolated so that
// performance.now() keeps its fine resolution.  Prints per-page medians in
// milliseconds and the totals.  Measures; asserts nothing.
//   --package  the built package (default build-wasm/npm)
//   --scale    each page enlarged K times in both directions first (a 300 dpi
//              page at --scale 2 is a 600 dpi one of 4960 x 7016)
//   --viewer   also opens each stream in the viewer (web/, or --web DIR, with
//              the package as ./bifax/), `runs` times (default 3) in a fresh
//              browser each, and prints the medians of: the time the
//              viewer's worker reports (when it does) for decoding, painting
//              and waiting for its last paint to be shown; the time from the
//              file input's change to the complete page on screen (the
//              viewer's state "done", then two animation frames), at 1x and
//              at 4x CPU slowdown (CDP Emulation.setCPUThrottlingRate); at
//              4x, the longest main-thread task meanwhile (PerformanceObserver
//              'longtask': tasks of 50 ms and more, "<50" when none) and the
//              longest gap between the main thread's animation frames; and
//              memory: the proportional set size (Pss, /proc/PID/smaps_rollup)
//              summed over the browser's processes, peak while the page
//              arrives and settled after it, next to the same browser showing
//              a bare canvas of the page painted band by band with
//              putImageData on the main thread, and an empty page.
//   CHROMIUM   the browser (default /usr/bin/chromium)
// Chromium is driven with puppeteer-core from web/tests/node_modules
// (npm install in web/tests/).
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { median, readPbm } from './pbm.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
let packageDir = join(root, 'build-wasm/npm');
let webDir = join(root, 'web');
let rounds = 15;
let runs = 3;
let scale = 1;
let viewer = false;
const files = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--package') packageDir = resolve(args[++i]);
  else if (args[i] === '--web') webDir = resolve(args[++i]);
  else if (args[i] === '--rounds') rounds = Number(args[++i]);
  else if (args[i] === '--runs') runs = Number(args[++i]);
  else if (args[i] === '--scale') scale = Number(args[++i]);
  else if (args[i] === '--viewer') viewer = true;
  else files.push(args[i]);
}
if (files.length === 0 || !(rounds >= 1) || !(runs >= 1) || !Number.isInteger(scale) || scale < 1) {
  console.error('usage: node bench/bench_wasm_browser.mjs [--package DIR] [--rounds N] [--scale K] '
    + '[--viewer [--web DIR] [--runs N]] page.pbm ...');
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
// Node's entry where the package has one (it loads the module at once).
const entry = ['node.js', 'bifax.js'].find((name) => existsSync(join(packageDir, name)));
const bifax = await import(pathToFileURL(join(packageDir, entry)).href);


/** The image enlarged k times: every pixel a k x k block. */
function enlarge(image, k) {
  if (k === 1) return image;
  const { width, height, data } = image;
  const stride = Math.ceil(width / 8);
  const out = { width: width * k, height: height * k };
  const outStride = Math.ceil(out.width / 8);
  out.data = new Uint8Array(outStride * out.height);
  const row = new Uint8Array(outStride);
  for (let y = 0; y < height; y++) {
    row.fill(0);
    for (let x = 0; x < width; x++) {
      if (!((data[y * stride + (x >> 3)] << (x & 7)) & 0x80)) continue;
      for (let i = x * k; i < (x + 1) * k; i++) row[i >> 3] |= 0x80 >> (i & 7);
    }
    for (let r = 0; r < k; r++) out.data.set(row, (y * k + r) * outStride);
  }
  return out;
}

const pages = files.map((file) => {
  const image = enlarge(readPbm(file), scale);
  const stream = bifax.encode(image);
  const times = [];
  for (let r = 0; r <= rounds; r++) {
    const start = process.hrtime.bigint();
    bifax.decode(stream, { maxPixels: Infinity });
    if (r > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  const name = basename(file).replace(/\.pbm$/, '') + (scale > 1 ? `x${scale}` : '');
  return { name, image, stream, node: median(times) };
});

// The timing page: decodes every stream, first once to check it, then
// `rounds` times, and leaves the medians in window.results.
const timingPage = `<!DOCTYPE html>
<meta charset="utf-8">
<title>bifax decode timing</title>
<script type="module">
import * as bifax from './bifax/bifax.js';
const { decode } = bifax;
try {
await bifax.ready; // packages from before it was there are ready on import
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

// A bare canvas of the page, painted as the viewer painted before it moved
// to a worker: 512-row bands of RGBA, putImageData on the main thread.
const barePage = `<!DOCTYPE html>
<meta charset="utf-8">
<title>bare canvas</title>
<style>canvas { display: block; width: 100%; }</style>
<canvas id="canvas"></canvas>
<script type="module">
import * as bifax from './bifax/bifax.js';
await bifax.ready;
const { toRGBA, rowBytes } = bifax;
const i = new URLSearchParams(location.search).get('page');
const { pages } = await (await fetch('list.json')).json();
const { width, height } = pages[i];
const rows = new Uint8Array(await (await fetch('rows/' + i)).arrayBuffer());
const canvas = document.getElementById('canvas');
canvas.width = width;
canvas.height = height;
const context = canvas.getContext('2d');
const stride = rowBytes(width);
for (let y = 0; y < height; y += 512) {
  const n = Math.min(512, height - y);
  const band = { width, height: n, data: rows.subarray(y * stride, (y + n) * stride) };
  context.putImageData(new ImageData(toRGBA(band), width, n), 0, y);
}
requestAnimationFrame(() => requestAnimationFrame(() => { window.painted = true; }));
</script>`;

const mime = {
  '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html; charset=utf-8',
  '.css': 'text/css',
};
const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://127.0.0.1').pathname;
  const headers = { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' };
  let body = null;
  let m;
  if (path === '/' || path === '/bare.html' || path === '/blank.html') {
    body = { '/': timingPage, '/bare.html': barePage, '/blank.html': '<!DOCTYPE html><title>blank</title>' }[path];
    headers['content-type'] = 'text/html; charset=utf-8';
  } else if (path === '/list.json') {
    body = JSON.stringify({ rounds, pages: pages.map(({ name, image }) => ({ name, width: image.width, height: image.height })) });
    headers['content-type'] = 'application/json';
  } else if ((m = /^\/(stream|rows)\/(\d+)$/.exec(path)) && pages[m[2]]) {
    body = m[1] === 'stream' ? pages[m[2]].stream : pages[m[2]].image.data;
    headers['content-type'] = 'application/octet-stream';
  } else if ((m = /^(?:\/viewer)?\/bifax\/([\w-]+\.(?:js|wasm))$/.exec(path)) && existsSync(join(packageDir, m[1]))) {
    body = readFileSync(join(packageDir, m[1]));
    headers['content-type'] = mime[extname(m[1])];
  } else if ((m = /^\/viewer\/([\w.-]*)$/.exec(path)) && existsSync(join(webDir, m[1] || 'index.html'))) {
    const file = join(webDir, m[1] || 'index.html');
    body = readFileSync(file);
    headers['content-type'] = mime[extname(file)] ?? 'application/octet-stream';
  }
  if (body === null) response.writeHead(404).end();
  else response.writeHead(200, headers).end(body);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;
const launchArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

/** Runs work(browser) in a fresh browser with a profile of its own. */
async function withBrowser(work) {
  const profile = mkdtempSync(join(tmpdir(), 'bifax-bench-'));
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir: profile, args: launchArgs });
    return await work(browser);
  } finally {
    await browser?.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

let measured;
try {
  measured = await withBrowser(async (browser) => {
    const tab = await browser.newPage();
    await tab.goto(`${origin}/`);
    await tab.waitForFunction(() => window.results !== undefined, { timeout: 0, polling: 200 });
    const results = await tab.evaluate(() => window.results);
    if (results.error) throw new Error(`timing page: ${results.error}`);
    return { ...results, browser: await browser.version() };
  });
} catch (error) {
  server.close();
  throw error;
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
printTable(table);

function printTable(rows) {
  const widths = rows[0].map((_, col) => Math.max(...rows.map((row) => row[col].length)));
  for (const row of rows)
    console.log(row.map((cell, col) => (col === 0 ? cell.padEnd(widths[col]) : cell.padStart(widths[col]))).join('  '));
}

/** Pss in bytes summed over a process and all its descendants. */
function treePss(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const todo = [pid];
  while (todo.length > 0) {
    const p = todo.pop();
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'latin1'));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // gone meanwhile
    }
    todo.push(...(children.get(p) ?? []));
  }
  return total;
}

/**
 * Opens url in a fresh browser, runs act(tab), sampling the browser's
 * memory every 50 ms meanwhile; returns act's result with the peak and
 * the settled memory (one second later).
 */
async function sampled(url, act, setup = async () => {}) {
  return withBrowser(async (browser) => {
    const tab = await browser.newPage();
    await tab.setViewport({ width: 1280, height: 900 });
    await setup(tab);
    await tab.goto(url, { waitUntil: 'load' });
    await new Promise((done) => setTimeout(done, 500));
    const pid = browser.process().pid;
    let peak = treePss(pid);
    const timer = setInterval(() => { peak = Math.max(peak, treePss(pid)); }, 50);
    let result;
    try {
      result = await act(tab);
      await new Promise((done) => setTimeout(done, 1000));
    } finally {
      clearInterval(timer);
    }
    const settled = treePss(pid);
    return { ...result, peak: Math.max(peak, settled), settled };
  });
}

// In the viewer: when the file input changes, when the page is complete
// (by the worker's messages, or the state "done"), then two animation
// frames later; long tasks and animation frame gaps meanwhile.
function instrument() {
  const bench = { start: null, complete: null, done: null, longest: 0, gap: 0, failed: null };
  window.bench = bench;
  const complete = () => {
    if (bench.start === null || bench.complete !== null) return;
    bench.complete = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => { bench.done = performance.now(); }));
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (bench.start !== null && e.startTime + e.duration >= bench.start && (bench.done === null || e.startTime < bench.done))
        bench.longest = Math.max(bench.longest, e.duration);
    }
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', () => {
    bench.start = performance.now();
    let last = bench.start;
    const tick = (t) => {
      if (bench.done !== null) return;
      bench.gap = Math.max(bench.gap, t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, true);
  const Base = window.Worker;
  window.Worker = class extends Base {
    constructor(...args) {
      super(...args);
      // A viewer that paints in its worker says so ('canvas') and says when
      // its last paint is shown ('page'); one that paints on this thread has
      // the page complete once the last rows are handled.
      let height = 0;
      let lastRows = false;
      let paintsInWorker = false;
      this.addEventListener('message', ({ data }) => {
        if (data.type === 'size') height = data.height;
        else if (data.type === 'canvas') paintsInWorker = true;
        else if (data.type === 'rows' && height > 0 && data.first + data.count >= height) lastRows = true;
        else if (data.type === 'page' && data.timing) bench.worker = data.timing;
        if (lastRows && (!paintsInWorker || bench.worker)) complete();
      });
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    const viewer = document.getElementById('viewer');
    new MutationObserver(() => {
      if (viewer.dataset.state === 'done') complete();
      if (['failed', 'damaged'].includes(viewer.dataset.state)) bench.failed = document.getElementById('status').textContent;
    }).observe(viewer, { attributes: true, attributeFilter: ['data-state'] });
  });
}

if (viewer) {
  const scratch = mkdtempSync(join(tmpdir(), 'bifax-bench-files-'));
  const mib = (bytes) => (bytes / 2 ** 20).toFixed(0);
  try {
    const blank = await sampled(`${origin}/blank.html`, async () => ({}));
    console.log(`\nviewer ${webDir}, ${runs} runs each in a fresh browser, medians; memory: Pss of the browser's processes, MiB`
      + ` (an empty page: ${mib(blank.settled)})`);
    const rows = [['page', 'decode ms', 'worker decode/paint/show ms', 'complete ms', 'complete/decode', 'complete 4x ms', 'longest task 4x ms',
      'frame gap 4x ms', 'peak MiB', 'settled MiB', 'bare canvas peak/settled MiB', 'peak/bare peak',
      'same above the empty page']];
    for (const [i, page] of pages.entries()) {
      const file = join(scratch, `${page.name}.bie`);
      writeFileSync(file, page.stream);
      const open = (rate) => async (tab) => {
        const cdp = await tab.createCDPSession();
        await cdp.send('Emulation.setCPUThrottlingRate', { rate });
        await (await tab.$('#file')).uploadFile(file);
        await tab.waitForFunction(() => window.bench.done !== null || window.bench.failed !== null, { timeout: 0, polling: 100 });
        await new Promise((done) => setTimeout(done, 200)); // long task entries come late
        const result = await tab.evaluate(() => window.bench);
        if (result.failed !== null) throw new Error(`viewer: ${result.failed}`);
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
        return result;
      };
      const setup = (tab) => tab.evaluateOnNewDocument(instrument);
      const normal = [];
      const slow = [];
      const bare = [];
      for (let r = 0; r < runs; r++) {
        normal.push(await sampled(`${origin}/viewer/`, open(1), setup));
        slow.push(await sampled(`${origin}/viewer/`, open(4), setup));
        bare.push(await sampled(`${origin}/bare.html?page=${i}`, async (tab) => {
          await tab.waitForFunction(() => window.painted === true, { timeout: 0, polling: 100 });
          return {};
        }));
      }
      const med = (list, f) => median(list.map(f));
      const complete = med(normal, (x) => x.done - x.start);
      const longest = med(slow, (x) => x.longest);
      // The viewer's worker says how long its decoding took; one that does
      // not is compared with decode() on the timing page.
      const inWorker = normal.every((x) => x.worker) ? med(normal, (x) => x.worker.decode) : null;
      const decodeMs = inWorker ?? measured.results[i].median;
      const worker = inWorker === null ? '-'
        : ['decode', 'paint', 'commit'].map((what) => med(normal, (x) => x.worker[what]).toFixed(0)).join('/');
      rows.push([page.name, measured.results[i].median.toFixed(0), worker,
        complete.toFixed(0), (complete / decodeMs).toFixed(2),
        med(slow, (x) => x.done - x.start).toFixed(0), longest > 0 ? longest.toFixed(0) : '<50',
        med(slow, (x) => x.gap).toFixed(0), mib(med(normal, (x) => x.peak)), mib(med(normal, (x) => x.settled)),
        `${mib(med(bare, (x) => x.peak))}/${mib(med(bare, (x) => x.settled))}`,
        (med(normal, (x) => x.peak) / med(bare, (x) => x.peak)).toFixed(2),
        ((med(normal, (x) => x.peak) - blank.settled) / (med(bare, (x) => x.peak) - blank.settled)).toFixed(2)]);
    }
    printTable(rows);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
server.close();
