// SPDX-License-Identifier: MIT
// The viewer in headless Chromium: files opened through the file input
// must end up on the canvas pixel for pixel, a damaged stream must show its
// decoded rows and the decoder's message, and the page must stay on this
// machine.  Run with `node --test web/tests/` after `make wasm` and
// `npm install` in web/tests/.
//   BIFAX_NPM_DIR       the built package (default web/bifax), served as ./bifax/
//   CHROMIUM            the browser (default /usr/bin/chromium)
//   BIFAX_ARTIFACT_DIR  where the screenshots go (default build-wasm/artifacts)
//   BIFAX_REQUIRE_BROWSER  set: fail instead of skipping when something is missing
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const root = resolve(webDir, '..');
const packageDir = resolve(process.env.BIFAX_NPM_DIR ?? join(webDir, 'bifax'));
const artifactDir = resolve(process.env.BIFAX_ARTIFACT_DIR ?? join(root, 'build-wasm/artifacts'));
const chromium = process.env.CHROMIUM ?? ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p));

let puppeteer = null;
try {
  ({ default: puppeteer } = await import('puppeteer-core'));
} catch {
  // Reported as the skip reason below.
}

function skipReason() {
  if (!existsSync(join(packageDir, 'bifax.js'))) return `the package is not built in ${packageDir} (make wasm)`;
  if (puppeteer === null) return 'puppeteer-core is not installed (npm install in web/tests)';
  if (!chromium || !existsSync(chromium)) return `no Chromium found${chromium ? ` at ${chromium}` : ''} (set CHROMIUM)`;
  return false;
}
const skip = skipReason();
// make test runs this through run.sh, where a missing piece is a failure.
if (skip && process.env.BIFAX_REQUIRE_BROWSER) throw new Error(`viewer test cannot run: ${skip}`);

// The tests' helpers load the package from BIFAX_NPM_DIR: the same one the
// page is served.
let bifax = null;
let makeImage = null;
if (!skip) {
  process.env.BIFAX_NPM_DIR = packageDir;
  ({ bifax, makeImage } = await import('../../wasm/tests/support.mjs'));
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.md': 'text/plain; charset=utf-8',
  '.ts': 'text/plain; charset=utf-8',
};

/** web/ on 127.0.0.1, with /bifax/ from the package directory. */
function serve() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const [base, rest] = path.startsWith('/bifax/') ? [packageDir, path.slice(7)] : [webDir, path.slice(1)];
    let file = resolve(base, rest || 'index.html');
    if (file !== base && !file.startsWith(base + sep)) file = null;
    if (file !== null && existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
    if (file === null || !existsSync(file)) {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

/** A classic little-endian TIFF, one strip per page holding its whole stream. */
function tiff(pages) {
  const parts = [];
  let size = 8;
  const place = (bytes) => {
    const at = size;
    parts.push(bytes);
    size += bytes.length;
    if (size & 1) { parts.push(new Uint8Array(1)); size++; }
    return at;
  };
  const header = new DataView(new ArrayBuffer(8));
  header.setUint16(0, 0x4949, true);
  header.setUint16(2, 42, true);
  let link = { view: header, at: 4 };
  for (const { width, height, stream, compression } of pages) {
    const offset = place(stream);
    const entries = [
      [254, 4, 2], [256, 4, width], [257, 4, height], [258, 3, 1], [259, 3, compression], [262, 3, 0],
      [273, 4, offset], [277, 3, 1], [278, 4, height], [279, 4, stream.length],
    ];
    const ifd = new DataView(new ArrayBuffer(2 + 12 * entries.length + 4));
    ifd.setUint16(0, entries.length, true);
    entries.forEach(([tag, type, value], i) => {
      ifd.setUint16(2 + 12 * i, tag, true);
      ifd.setUint16(4 + 12 * i, type, true);
      ifd.setUint32(6 + 12 * i, 1, true);
      if (type === 3) ifd.setUint16(10 + 12 * i, value, true);
      else ifd.setUint32(10 + 12 * i, value, true);
    });
    link.view.setUint32(link.at, place(new Uint8Array(ifd.buffer)), true);
    link = { view: ifd, at: ifd.byteLength - 4 };
  }
  return Buffer.concat([new Uint8Array(header.buffer), ...parts]);
}

/**
 * Canvas rows [first, end) read back from the canvas's own pixels: packed
 * as the package packs them (1 = opaque black), with counts of opaque
 * white, transparent and any other pixels.
 */
function readCanvas(first, end) {
  const canvas = document.getElementById('canvas');
  const { width } = canvas;
  const rows = end - first;
  const stride = Math.ceil(width / 8);
  const packed = new Uint8Array(stride * rows);
  const counts = { width, height: canvas.height, black: 0, white: 0, clear: 0, other: 0 };
  if (rows > 0) {
    const rgba = canvas.getContext('2d').getImageData(0, first, width, rows).data;
    for (let y = 0, i = 0; y < rows; y++) {
      for (let x = 0; x < width; x++, i += 4) {
        const [r, g, b, a] = [rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]];
        if (a === 255 && r === 0 && g === 0 && b === 0) {
          counts.black++;
          packed[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
        } else if (a === 255 && r === 255 && g === 255 && b === 255) counts.white++;
        else if (a === 0) counts.clear++;
        else counts.other++;
      }
    }
  }
  let text = '';
  for (let i = 0; i < packed.length; i += 0x8000) text += String.fromCharCode(...packed.subarray(i, i + 0x8000));
  return { ...counts, packed: btoa(text) };
}

describe('viewer in Chromium', { skip }, () => {
  let server;
  let origin;
  let browser;
  let page;
  let scratch;
  const consoleErrors = [];
  const requests = [];
  const image = skip ? null : makeImage(1728, 2200, 'text', 7);
  const stream = skip ? null : bifax.encode(image, { comment: 'viewer test page' });

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'bifax-viewer-'));
    server = await serve();
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: join(scratch, 'profile'),
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync',
      ],
    });
    page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => consoleErrors.push(String(error)));
    page.on('request', (request) => requests.push(request.url()));
    // Records every band painted as [y, rows, task], task numbering the
    // event handlers that painted: a page that arrives in pieces is
    // painted by more than one.
    await page.evaluateOnNewDocument(() => {
      const put = CanvasRenderingContext2D.prototype.putImageData;
      let task = 0;
      let inTask = false;
      window.paints = [];
      CanvasRenderingContext2D.prototype.putImageData = function (data, x, y, ...rest) {
        if (!inTask) {
          inTask = true;
          task++;
          queueMicrotask(() => { inTask = false; });
        }
        window.paints.push([y, data.height, task]);
        return put.call(this, data, x, y, ...rest);
      };
    });
    await page.goto(`${origin}/`, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  /** Opens bytes under `name` through the file input; resolves with the final state. */
  async function open(name, bytes) {
    const path = join(scratch, name);
    writeFileSync(path, bytes);
    await page.evaluate(() => { window.paints = []; });
    const input = await page.$('#file');
    await input.uploadFile(path);
    await page.waitForFunction((file) => document.getElementById('summary').textContent.includes(file)
      && ['done', 'damaged', 'failed'].includes(document.getElementById('viewer').dataset.state), { timeout: 10_000 }, name);
    return page.$eval('#viewer', (el) => el.dataset.state);
  }

  const rowsOf = (img, first, end) => Buffer.from(img.data.subarray(first * Math.ceil(img.width / 8), end * Math.ceil(img.width / 8)));

  test('a page opened from the file input is painted band by band, pixel for pixel', async () => {
    assert.equal(await open('sample.bie', stream), 'done');
    const shown = await page.evaluate(readCanvas, 0, image.height);
    assert.deepEqual([shown.width, shown.height, shown.other, shown.clear], [image.width, image.height, 0, 0]);
    assert.ok(Buffer.from(shown.packed, 'base64').equals(rowsOf(image, 0, image.height)), 'canvas pixels differ from the image');

    // The rows came in several pieces, in order, each painted once.
    const paints = await page.evaluate(() => window.paints);
    assert.ok(new Set(paints.map(([, , task]) => task)).size > 1, `painted all at once: ${JSON.stringify(paints)}`);
    let next = 0;
    for (const [y, rows] of paints) {
      assert.equal(y, next, `bands ${JSON.stringify(paints)}`);
      next += rows;
    }
    assert.equal(next, image.height);

    mkdirSync(artifactDir, { recursive: true });
    const shot = join(artifactDir, 'viewer.png');
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot}`);
  });

  test('s saves the page as a PNG of the same pixels, named after the file', async () => {
    // Catches the download link instead of saving a file.
    await page.evaluate(() => {
      const click = HTMLAnchorElement.prototype.click;
      window.saved = new Promise((done) => {
        HTMLAnchorElement.prototype.click = function () {
          HTMLAnchorElement.prototype.click = click;
          done({ name: this.download, href: this.href });
        };
      });
    });
    await page.keyboard.press('s');
    const result = await page.evaluate(async () => {
      const { name, href } = await window.saved;
      const blob = await (await fetch(href)).blob();
      const bitmap = await createImageBitmap(blob);
      const copy = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      copy.drawImage(bitmap, 0, 0);
      const canvas = document.getElementById('canvas');
      const a = copy.getImageData(0, 0, bitmap.width, bitmap.height).data;
      const b = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      return { name, type: blob.type, same: bitmap.width === canvas.width && a.length === b.length && a.every((v, i) => v === b[i]) };
    });
    assert.deepEqual(result, { name: 'sample.png', type: 'image/png', same: true });
  });

  test('the info panel gives the size, the raw and coded bytes and the markers at their offsets', async () => {
    const summary = await page.$eval('#summary', (el) => el.innerText);
    const raw = Math.ceil(image.width / 8) * image.height;
    assert.match(summary, /1,728 × 2,200 pixels/);
    assert.match(summary, new RegExp(`${raw.toLocaleString('en-US')} bytes`));
    assert.match(summary, new RegExp(`${stream.length.toLocaleString('en-US')} bytes`));
    assert.match(summary, new RegExp(`${(raw / stream.length).toFixed(1)} : 1`));
    const markers = await page.$$eval('#markers tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    const expected = bifax.info(stream).markers;
    assert.equal(markers.length, expected.length);
    for (const [i, m] of expected.entries()) assert.deepEqual(markers[i].slice(0, 2), [m.offset.toLocaleString('en-US'), m.name]);
    assert.ok(markers.some(([, name, value]) => name === 'COMMENT' && value.includes('viewer test page')));
  });

  // Cut short, the stream fails when it is finished; with a marker spoiled
  // in the middle, in the piece that holds it, after that piece's first rows.
  const damaged = () => {
    const spoiled = stream.slice();
    const marker = bifax.info(stream).markers.find((m) => m.name === 'SDNORM' && m.offset > stream.length / 2);
    spoiled[marker.offset + 1] = 0x99;
    return { 'cut.bie': stream.subarray(0, stream.length >> 1), 'spoiled.bie': spoiled };
  };

  test('a damaged stream shows the rows decoded so far and the decoder\'s message and code', async (t) => {
    for (const [name, bytes] of Object.entries(damaged())) {
      await t.test(name, async () => {
        let failure;
        assert.throws(() => bifax.decode(bytes), (err) => { failure = err; return err instanceof bifax.BifaxError; });
        assert.ok(failure.rows > 0 && failure.rows < image.height, `rows decoded: ${failure.rows}`);

        assert.equal(await open(name, bytes), 'damaged');
        const status = await page.$eval('#status', (el) => el.textContent);
        const code = `0x${failure.code.toString(16).padStart(2, '0')}`;
        assert.ok(status.includes(failure.message), status);
        assert.ok(status.includes(code), status);
        assert.ok(status.includes(`${failure.rows} of ${image.height} rows`), status);

        const decoded = await page.evaluate(readCanvas, 0, failure.rows);
        assert.equal(decoded.other + decoded.clear, 0);
        assert.ok(Buffer.from(decoded.packed, 'base64').equals(rowsOf(image, 0, failure.rows)), 'decoded rows differ');
        // The rest of the page is left empty, not filled with stale or made-up rows.
        const rest = await page.evaluate(readCanvas, failure.rows, image.height);
        assert.equal(rest.height, image.height);
        assert.equal(rest.clear, image.width * (image.height - failure.rows));
      });
    }
  });

  test('a multi-page TIFF turns to page 2 with the keyboard', async (t) => {
    const first = makeImage(800, 600, 'text', 3);
    const second = makeImage(640, 480, 'dither', 4, 0.3);
    const secondStream = bifax.encode(second, { stripeRows: 64 });
    const file = tiff([
      { ...first, stream: bifax.encode(first), compression: 34661 },
      { ...second, stream: secondStream, compression: 9 },
    ]);
    assert.equal(await open('pages.tif', file), 'done');
    assert.equal(await page.$eval('#page-number', (el) => el.textContent), '1 / 2');
    await page.keyboard.press('PageDown');
    assert.equal(await page.$eval('#page-number', (el) => el.textContent), '2 / 2');
    const shown = await page.evaluate(readCanvas, 0, second.height);
    assert.deepEqual([shown.width, shown.height, shown.other, shown.clear], [second.width, second.height, 0, 0]);
    assert.ok(Buffer.from(shown.packed, 'base64').equals(rowsOf(second, 0, second.height)), 'page 2 differs');
    // The panel follows: page 2's own stream, not page 1's.
    const summary = await page.$eval('#summary', (el) => el.innerText);
    assert.match(summary, /9 \(T\.85\)/);
    assert.match(summary, new RegExp(`${secondStream.length.toLocaleString('en-US')} bytes at byte`));
    const markers = await page.$$eval('#markers tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(markers.map((m) => m.slice(0, 2)),
      bifax.info(secondStream).markers.map((m) => [m.offset.toLocaleString('en-US'), m.name]));
    await page.keyboard.press('[');
    assert.equal(await page.$eval('#canvas', (el) => el.width), first.width);
  });

  test('at phone width nothing runs off the side', async () => {
    await page.setViewport({ width: 360, height: 740 });
    try {
      await page.keyboard.press('1'); // 100 %: the page is wider than the screen and must scroll inside its frame
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(overflow, 0);
      mkdirSync(artifactDir, { recursive: true });
      await page.screenshot({ path: join(artifactDir, 'viewer-360.png'), fullPage: true });
    } finally {
      await page.setViewport({ width: 1280, height: 900 });
    }
  });

  test('a file dropped on the page is opened', async () => {
    const small = makeImage(300, 200, 'stripes');
    const bytes = [...bifax.encode(small)];
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.jbg'));
      const stage = document.getElementById('stage');
      for (const type of ['dragenter', 'dragover', 'drop'])
        stage.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, bytes);
    await page.waitForFunction(() => document.getElementById('summary').textContent.includes('dropped.jbg')
      && document.getElementById('viewer').dataset.state === 'done');
    const shown = await page.evaluate(readCanvas, 0, small.height);
    assert.deepEqual([shown.width, shown.height], [small.width, small.height]);
    assert.ok(Buffer.from(shown.packed, 'base64').equals(rowsOf(small, 0, small.height)), 'dropped page differs');
  });

  test('no console errors and no requests off this machine', () => {
    assert.deepEqual(consoleErrors, []);
    const outside = requests.filter((url) => !/^(blob:|data:)/.test(url) && new URL(url).hostname !== '127.0.0.1');
    assert.deepEqual(outside, []);
    assert.ok(requests.some((url) => url.endsWith('/bifax/bifax.wasm')), 'the WebAssembly module was not fetched');
  });
});
