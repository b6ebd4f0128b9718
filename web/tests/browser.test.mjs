// SPDX-License-Identifier: MIT
// The viewer in headless Chromium: files opened through the file input
// must end up on the canvas pixel for pixel (read back through the viewer's
// own PNG export: the canvas belongs to the worker that paints it), a
// damaged stream or TIFF page must show its decoded rows and the decoder's
// message, every readable page of a TIFF must be reachable, pages must
// keep their physical shape, other files must be named as what they are,
// the page's thread must stay responsive while a large page arrives, and
// the page must stay on this machine.  Run with `node --test web/tests/` after `make wasm` and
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
// The longest task the page's thread may run while a large page arrives at
// 4x CPU slowdown.  The budget is 50 ms, which the viewer keeps on a quiet
// machine; this machine is shared (loads of 10 to 15 on 2 cores), where its
// longest task measured up to 400 ms (page layout and paint slowed with the
// rest), so the margin is 500 ms.  Painting on the page's thread, as the
// viewer did before, took 0.8 s a task when quiet and more when loaded.
const LONG_TASK_MARGIN_MS = 500;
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
const { pngChunks, tiff } = await import('./support.mjs');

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

/**
 * The page shown, saved with the s key and read back: the download's name,
 * type and bytes, its size, its rows packed as the package packs them
 * (1 = opaque black) and each row's kind: 'o' opaque black and white,
 * 'c' transparent (not decoded), 'x' anything else.
 */
async function saved(page) {
  await page.evaluate(() => {
    // Catches the download link instead of saving a file.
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
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    const { width, height } = bitmap;
    const copy = new OffscreenCanvas(width, height).getContext('2d');
    copy.drawImage(bitmap, 0, 0);
    const rgba = copy.getImageData(0, 0, width, height).data;
    const stride = Math.ceil(width / 8);
    const packed = new Uint8Array(stride * height);
    let kinds = '';
    for (let y = 0, i = 0; y < height; y++) {
      let opaque = 0;
      let clear = 0;
      for (let x = 0; x < width; x++, i += 4) {
        const [r, g, b, a] = [rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]];
        if (a === 255 && r === 0 && g === 0 && b === 0) {
          opaque++;
          packed[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
        } else if (a === 255 && r === 255 && g === 255 && b === 255) opaque++;
        else if (a === 0) clear++;
      }
      kinds += opaque === width ? 'o' : clear === width ? 'c' : 'x';
    }
    const base64 = (data) => {
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return btoa(text);
    };
    return { name, type: blob.type, width, height, kinds, packed: base64(packed), png: base64(bytes) };
  });
  return { ...result, packed: Buffer.from(result.packed, 'base64'), png: Buffer.from(result.png, 'base64') };
}

/** The image with rows [first, end) made blank, as a page's margins and gaps between lines are. */
function withBlankRows(img, ...ranges) {
  const stride = Math.ceil(img.width / 8);
  for (const [first, end] of ranges) img.data.fill(0, first * stride, end * stride);
  return img;
}

const rowsOf = (img, first, end) => Buffer.from(img.data.subarray(first * Math.ceil(img.width / 8), end * Math.ceil(img.width / 8)));

/** Asserts the saved page is the image: its size, every row opaque, the same pixels. */
function assertShows(shown, image, what) {
  assert.deepEqual([shown.width, shown.height], [image.width, image.height], what);
  assert.equal(shown.kinds, 'o'.repeat(image.height), `${what}: rows not all black and white`);
  assert.ok(shown.packed.equals(rowsOf(image, 0, image.height)), `${what}: pixels differ from the image`);
}

/** A stream with the first SDNORM marker past its middle spoiled: it fails there, after rows. */
function spoil(stream) {
  const spoiled = stream.slice();
  const marker = bifax.info(stream).markers.find((m) => m.name === 'SDNORM' && m.offset > stream.length / 2);
  spoiled[marker.offset + 1] = 0x99;
  return spoiled;
}

describe('viewer in Chromium', { skip }, () => {
  let server;
  let origin;
  let browser;
  let page;
  let scratch;
  const consoleErrors = [];
  const requests = [];
  const image = skip ? null : withBlankRows(makeImage(1728, 2200, 'text', 7), [0, 90], [700, 701], [1500, 1800], [2150, 2200]);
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
    // Records what the worker says about rows ([first, count, rows so far])
    // and every row count the panel showed, for the file being opened.
    await page.evaluateOnNewDocument(() => {
      window.rowMessages = [];
      window.panelRows = [];
      const Base = window.Worker;
      window.Worker = class extends Base {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', ({ data }) => {
            if (data.type === 'rows') window.rowMessages.push([data.first, data.count, data.rows]);
          });
        }
      };
      document.addEventListener('DOMContentLoaded', () => {
        const summary = document.getElementById('summary');
        new MutationObserver(() => {
          const m = /Rows decoded([\d,]+)/.exec(summary.textContent);
          if (m) window.panelRows.push(Number(m[1].replaceAll(',', '')));
        }).observe(summary, { childList: true, subtree: true, characterData: true });
      });
    });
    await page.goto(`${origin}/`, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const settled = () => page.waitForFunction(() => ['done', 'damaged', 'failed'].includes(document.getElementById('viewer').dataset.state),
    { timeout: 30_000, polling: 50 });

  /** Opens bytes under `name` through the file input; resolves with the final state. */
  async function open(name, bytes) {
    const path = join(scratch, name);
    writeFileSync(path, bytes);
    await page.evaluate(() => {
      window.rowMessages = [];
      window.panelRows = [];
    });
    const input = await page.$('#file');
    await input.uploadFile(path);
    await page.waitForFunction((file) => document.getElementById('summary').textContent.includes(file)
      && ['done', 'damaged', 'failed'].includes(document.getElementById('viewer').dataset.state),
    // Polled on a timer, not every frame: the page's thread is what the tests time.
    { timeout: 30_000, polling: 50 }, name);
    return page.$eval('#viewer', (el) => el.dataset.state);
  }

  /** Turns to another page with a key; resolves with the page number shown and the state. */
  async function turn(key) {
    await page.keyboard.press(key);
    await settled();
    return page.evaluate(() => [document.getElementById('page-number').textContent, document.getElementById('viewer').dataset.state]);
  }

  const status = () => page.$eval('#status', (el) => el.textContent);

  test('a page opened from the file input is painted as its rows arrive, pixel for pixel', async () => {
    assert.equal(await open('sample.bie', stream), 'done');
    assertShows(await saved(page), image, 'sample.bie');

    // The rows came in several pieces, in order, each painted once.
    const pieces = await page.evaluate(() => window.rowMessages);
    assert.ok(pieces.length > 1, `painted all at once: ${JSON.stringify(pieces)}`);
    let next = 0;
    for (const [first, count, rows] of pieces) {
      assert.equal(first, next, `pieces ${JSON.stringify(pieces)}`);
      next += count;
      assert.equal(rows, next);
    }
    assert.equal(next, image.height);

    mkdirSync(artifactDir, { recursive: true });
    const shot = join(artifactDir, 'viewer.png');
    await page.screenshot({ path: shot });
    console.log(`screenshot: ${shot}`);
  });

  test('s saves the page as a PNG named after the file, with no resolution where the file gives none', async () => {
    const shown = await saved(page);
    assert.deepEqual([shown.name, shown.type], ['sample.png', 'image/png']);
    assert.ok(!pngChunks(shown.png).some((c) => c.type === 'pHYs'));
  });

  test('the info panel gives the size, the raw and coded bytes and the markers at their offsets', async () => {
    await page.waitForFunction(() => document.querySelectorAll('#markers tbody tr').length > 1);
    const summary = await page.$eval('#summary', (el) => el.innerText);
    const raw = Math.ceil(image.width / 8) * image.height;
    assert.match(summary, /1,728 × 2,200 pixels/);
    assert.match(summary, /Resolution\s+not given/);
    assert.match(summary, new RegExp(`${raw.toLocaleString('en-US')} bytes`));
    assert.match(summary, new RegExp(`${stream.length.toLocaleString('en-US')} bytes`));
    assert.match(summary, new RegExp(`${(raw / stream.length).toFixed(1)} : 1`));
    const markers = await page.$$eval('#markers tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    const expected = bifax.info(stream).markers;
    assert.equal(markers.length, expected.length);
    for (const [i, m] of expected.entries()) assert.deepEqual(markers[i].slice(0, 2), [m.offset.toLocaleString('en-US'), m.name]);
    assert.ok(markers.some(([, name, value]) => name === 'COMMENT' && value.includes('viewer test page')));
  });

  test('a damaged stream shows the rows decoded so far and the decoder\'s message and code', async (t) => {
    // Cut short, the stream fails when it is finished; spoiled in the
    // middle, in the piece that holds the marker, after that piece's first rows.
    const cases = { 'cut.bie': stream.subarray(0, stream.length >> 1), 'spoiled.bie': spoil(stream) };
    for (const [name, bytes] of Object.entries(cases)) {
      await t.test(name, async () => {
        let failure;
        assert.throws(() => bifax.decode(bytes), (err) => { failure = err; return err instanceof bifax.BifaxError; });
        assert.ok(failure.rows > 0 && failure.rows < image.height, `rows decoded: ${failure.rows}`);

        assert.equal(await open(name, bytes), 'damaged');
        const text = await status();
        const code = `0x${failure.code.toString(16).padStart(2, '0')}`;
        assert.ok(text.includes(failure.message), text);
        assert.ok(text.includes(code), text);
        assert.ok(text.includes(`${failure.rows} of ${image.height} rows`), text);

        // The decoded rows, and the rest of the page left empty (hatched),
        // not filled with stale or made-up rows.
        const shown = await saved(page);
        assert.deepEqual([shown.width, shown.height], [image.width, image.height]);
        assert.equal(shown.kinds, 'o'.repeat(failure.rows) + 'c'.repeat(image.height - failure.rows));
        assert.ok(shown.packed.subarray(0, failure.rows * Math.ceil(image.width / 8)).equals(rowsOf(image, 0, failure.rows)),
          'decoded rows differ');
      });
    }
  });

  test('a multi-page TIFF turns to page 2 with the keyboard', async () => {
    const first = makeImage(800, 600, 'text', 3);
    const second = makeImage(640, 480, 'dither', 4, 0.3);
    const secondStream = bifax.encode(second, { stripeRows: 64 });
    const file = tiff([
      { ...first, stream: bifax.encode(first), compression: 34661 },
      { ...second, stream: secondStream, compression: 9 },
    ]);
    assert.equal(await open('pages.tif', file), 'done');
    assert.equal(await page.$eval('#page-number', (el) => el.textContent), '1 / 2');
    assert.deepEqual(await turn('PageDown'), ['2 / 2', 'done']);
    assertShows(await saved(page), second, 'page 2');
    // The panel follows: page 2's own stream, not page 1's.
    await page.waitForFunction((n) => document.querySelectorAll('#markers tbody tr').length === n, {},
      bifax.info(secondStream).markers.length);
    const summary = await page.$eval('#summary', (el) => el.innerText);
    assert.match(summary, /9 \(T\.85\)/);
    assert.match(summary, new RegExp(`${secondStream.length.toLocaleString('en-US')} bytes at byte`));
    const markers = await page.$$eval('#markers tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(markers.map((m) => m.slice(0, 2)),
      bifax.info(secondStream).markers.map((m) => [m.offset.toLocaleString('en-US'), m.name]));
    assert.deepEqual(await turn('['), ['1 / 2', 'done']);
    assertShows(await saved(page), first, 'page 1 again');
  });

  test('zoomed out, the canvas holds the page in grey at the size shown; the export keeps every pixel', async (t) => {
    // At 25 % the canvas has a pixel for every 4 x 4 of the page, shown
    // one to one: each the share of white among the decoded pixels it
    // covers, in grey; pixels that cover no decoded row stay hatched.
    const step = 4;
    const greyOf = (img, rows) => {
      const stride = Math.ceil(img.width / 8);
      const [w, h] = [Math.ceil(img.width / step), Math.ceil(img.height / step)];
      const grey = new Int16Array(w * h).fill(-1);
      for (let Y = 0; Y * step < rows; Y++) {
        for (let X = 0; X < w; X++) {
          let black = 0;
          let all = 0;
          for (let y = Y * step; y < Math.min(Y * step + step, rows); y++) {
            for (let x = X * step; x < Math.min(X * step + step, img.width); x++, all++)
              if (img.data[y * stride + (x >> 3)] & (0x80 >> (x & 7))) black++;
          }
          grey[Y * w + X] = 255 - Math.round((255 * black) / all);
        }
      }
      return { w, h, grey };
    };
    /** The canvas as the screen shows it: [r, g, b] per pixel. */
    const onScreen = async () => {
      const box = await page.$eval('#canvas', (el) => el.getBoundingClientRect().toJSON());
      const png = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
      const rgba = await page.evaluate(async (base64, w, h) => {
        const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
        const copy = new OffscreenCanvas(w, h).getContext('2d');
        copy.drawImage(bitmap, 0, 0, w, h);
        return [...copy.getImageData(0, 0, w, h).data];
      }, Buffer.from(png).toString('base64'), Math.round(box.width), Math.round(box.height));
      return { width: Math.round(box.width), height: Math.round(box.height), rgba };
    };
    /**
     * The largest difference between the screen's and the expected grey
     * in decoded rows (the test's viewport puts the canvas on the screen's
     * pixel grid); whether every decoded row is grey and every row with
     * none decoded hatched.
     */
    const compare = (shown, expected) => {
      const { w, h, grey } = expected;
      assert.deepEqual([shown.width, shown.height], [w, h]);
      let worst = 0;
      let greyRows = true;
      let hatchedRows = true;
      for (let Y = 0; Y < h; Y++) {
        let allGrey = true;
        for (let X = 0; X < w; X++) {
          const i = 4 * (Y * w + X);
          if (shown.rgba[i] !== shown.rgba[i + 1] || shown.rgba[i + 1] !== shown.rgba[i + 2]) allGrey = false;
          if (grey[Y * w + X] >= 0) worst = Math.max(worst, Math.abs(shown.rgba[i] - grey[Y * w + X]));
        }
        if (grey[Y * w] >= 0 && !allGrey) greyRows = false;
        if (grey[Y * w] < 0 && allGrey) hatchedRows = false;
      }
      return { worst, greyRows, hatchedRows };
    };

    await t.test('a whole page', async () => {
      assert.equal(await open('sample.bie', stream), 'done');
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      assert.equal(await page.$eval('#zoom-level', (el) => el.textContent), '25 %');
      const expected = greyOf(image, image.height);
      await page.waitForFunction((w) => document.getElementById('canvas').getBoundingClientRect().width === w, {}, expected.w);
      // The worker paints at the new size once it has the message: a few tries.
      let result;
      for (let tries = 0; tries < 40; tries++) {
        result = compare(await onScreen(), expected);
        if (result.worst <= 2) break;
        await new Promise((done) => setTimeout(done, 100));
      }
      assert.ok(result.worst <= 2, `the grey shown is off by ${result.worst}`);
      assert.ok(result.greyRows, 'decoded rows shown in colour or hatched');
      assertShows(await saved(page), image, 'sample.bie at 25 %');
    });

    await t.test('a damaged page', async () => {
      const spoiled = spoil(stream);
      let failure;
      assert.throws(() => bifax.decode(spoiled), (err) => { failure = err; return true; });
      assert.equal(await open('spoiled.bie', spoiled), 'damaged');
      const result = compare(await onScreen(), greyOf(image, failure.rows));
      assert.ok(result.worst <= 2, `the grey shown is off by ${result.worst}`);
      assert.ok(result.greyRows, 'decoded rows shown in colour or hatched');
      assert.ok(result.hatchedRows, 'rows not decoded are not hatched');
      const shown = await saved(page);
      assert.deepEqual([shown.width, shown.height], [image.width, image.height]);
      assert.equal(shown.kinds, 'o'.repeat(failure.rows) + 'c'.repeat(image.height - failure.rows));
      assert.ok(shown.packed.subarray(0, failure.rows * Math.ceil(image.width / 8)).equals(rowsOf(image, 0, failure.rows)));
    });
    await page.keyboard.press('f');
  });

  test('a page is shown at its physical aspect, lists its resolution and exports it', async () => {
    // Standard fax resolution: each row drawn 204/98 times as tall as a pixel is wide.
    const fax = makeImage(1728, 1100, 'text', 5);
    const file = tiff([{ ...fax, stream: bifax.encode(fax), compression: 9, dpi: [204, 98] }]);
    assert.equal(await open('standard.tif', file), 'done');
    assert.match(await page.$eval('#summary', (el) => el.innerText), /Resolution\s+204 × 98 dpi/);
    assert.match(await status(), /204 × 98 dpi/);
    for (const key of ['f', '1']) {
      await page.keyboard.press(key);
      const box = await page.$eval('#canvas', (el) => ({
        width: el.getBoundingClientRect().width, height: el.getBoundingClientRect().height,
      }));
      const expected = (fax.height / fax.width) * (204 / 98);
      assert.ok(Math.abs(box.height / box.width - expected) < 0.01, `${key}: ${JSON.stringify(box)}, ratio ${expected}`);
      if (key === '1') assert.ok(Math.abs(box.width - fax.width) < 1, `100 %: ${box.width} wide`);
    }
    await page.keyboard.press('f');
    // The canvas keeps one pixel per image pixel; the PNG says how large they are.
    const shown = await saved(page);
    assertShows(shown, fax, 'standard.tif');
    const phys = pngChunks(shown.png).filter((c) => c.type === 'pHYs');
    assert.equal(phys.length, 1);
    const [{ data }] = phys;
    assert.deepEqual([data.readUInt32BE(0), data.readUInt32BE(4), data[8]], [8031, 3858, 1]);
    const types = pngChunks(shown.png).map((c) => c.type);
    assert.deepEqual([types[0], types[1]], ['IHDR', 'pHYs']);
  });

  test('a damaged TIFF page hides none of the others', async (t) => {
    const images = [1, 2, 3, 4].map((seed) => withBlankRows(makeImage(960 + 64 * seed, 700, 'text', seed), [0, 40], [300, 340]));
    const streams = images.map((img) => bifax.encode(img, { stripeRows: 32 }));
    const pages = images.map((img, i) => ({ ...img, stream: streams[i], compression: 9, dpi: [200, 200] }));

    await t.test('page 3 damaged: pages 1, 2 and 4 whole, page 3 up to the fault', async () => {
      const damaged = spoil(streams[2]);
      let failure;
      assert.throws(() => bifax.decode(damaged), (err) => { failure = err; return true; });
      assert.ok(failure.rows > 0 && failure.rows < images[2].height);
      assert.equal(await open('page3.tif', tiff(pages.map((p, i) => (i === 2 ? { ...p, stream: damaged } : p)))), 'done');
      assert.equal(await page.$eval('#page-number', (el) => el.textContent), '1 / 4');
      assertShows(await saved(page), images[0], 'page 1');
      assert.deepEqual(await turn(']'), ['2 / 4', 'done']);
      assertShows(await saved(page), images[1], 'page 2');

      assert.deepEqual(await turn(']'), ['3 / 4', 'damaged']);
      const text = await status();
      assert.ok(text.includes('page 3') && text.includes(failure.message), text);
      assert.ok(text.includes(`${failure.rows} of ${images[2].height} rows`), text);
      const shown = await saved(page);
      assert.equal(shown.name, 'page3-3.png');
      assert.equal(shown.kinds, 'o'.repeat(failure.rows) + 'c'.repeat(images[2].height - failure.rows));
      assert.ok(shown.packed.subarray(0, failure.rows * Math.ceil(images[2].width / 8)).equals(rowsOf(images[2], 0, failure.rows)));

      assert.deepEqual(await turn(']'), ['4 / 4', 'done']);
      assertShows(await saved(page), images[3], 'page 4');
    });

    await t.test('cut short inside page 4: pages 1 to 3, and page 4 named as cut short', async () => {
      const file = tiff(pages);
      const cut = file.subarray(0, file.indexOf(streams[3]) + (streams[3].length >> 1));
      assert.equal(await open('cut.tif', cut), 'done');
      assert.equal(await page.$eval('#page-number', (el) => el.textContent), '1 / 3');
      assert.match(await status(), /page 4/);
      assertShows(await saved(page), images[0], 'page 1');
      assert.deepEqual(await turn(']'), ['2 / 3', 'done']);
      assert.deepEqual(await turn(']'), ['3 / 3', 'done']);
      assertShows(await saved(page), images[2], 'page 3');
      assert.match(await status(), /page 4/);
      assert.deepEqual(await turn(']'), ['3 / 3', 'done']);
    });
  });

  test('files that are no stream or JBIG/T.85 TIFF are named as what they are', async (t) => {
    const g4 = tiff([{ width: 1728, height: 100, stream: Buffer.alloc(40), compression: 4 }]);
    const wide = makeImage(9920, 16, 'text', 2);
    const cases = [
      ['empty.bie', Buffer.alloc(0), 'empty file'],
      ['renamed.bie', Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex'),
        'a PNG image, not a JBIG/T.85 stream'],
      ['scan.jbg', Buffer.from('ffd8ffe000104a464946', 'hex'), 'a JPEG image, not a JBIG/T.85 stream'],
      ['fax.bie', Buffer.from('%PDF-1.4\n%\xe2\xe3\n', 'latin1'), 'a PDF document, not a JBIG/T.85 stream'],
      ['g4.tif', g4, 'page 1: Compression 4 (CCITT Group 4), not JBIG or T.85'],
      ['wide.bie', bifax.encode(wide), '9920 pixels wide, over the width limit of 8192'],
    ];
    for (const [name, bytes, says] of cases) {
      await t.test(name, async () => {
        assert.notEqual(await open(name, bytes), 'done');
        const text = await status();
        assert.ok(text.includes(says), text);
      });
    }
  });

  test('a 4960 × 7016 page arriving at 4x CPU slowdown: no long task on the page\'s thread, rows counted as they come', async () => {
    const big = makeImage(4960, 7016, 'text', 11);
    const bytes = bifax.encode(big);
    // Every task of 50 ms or more on the page's thread from the file input's
    // change until the page is complete.
    await page.evaluate(() => {
      const tasks = { start: null, end: null, longest: 0 };
      window.tasks = tasks;
      window.observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (tasks.start !== null && entry.startTime + entry.duration > tasks.start && (tasks.end === null || entry.startTime < tasks.end))
            tasks.longest = Math.max(tasks.longest, entry.duration);
        }
      });
      window.observer.observe({ type: 'longtask' });
      document.addEventListener('change', () => { tasks.start = performance.now(); }, { capture: true, once: true });
      const viewer = document.getElementById('viewer');
      const watch = new MutationObserver(() => {
        if (tasks.start === null || viewer.dataset.state === 'loading') return;
        tasks.end = performance.now();
        watch.disconnect();
      });
      watch.observe(viewer, { attributes: true, attributeFilter: ['data-state'] });
    });
    const cdp = await page.createCDPSession();
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    try {
      assert.equal(await open('large.bie', bytes), 'done');
      // Long task entries are delivered after the task.
      await new Promise((done) => setTimeout(done, 500));
    } finally {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      await cdp.detach();
    }
    const { longest, panelRows } = await page.evaluate(() => {
      window.observer.disconnect();
      return { longest: window.tasks.longest, panelRows: window.panelRows };
    });
    console.log(`longest task on the page's thread while the page arrived: ${longest} ms`);
    // Before painting moved to the worker, tasks took 0.8 s and more; 50 ms
    // is the budget, LONG_TASK_MARGIN_MS the margin for a busy machine.
    assert.ok(longest < LONG_TASK_MARGIN_MS, `a task of ${longest} ms on the page's thread`);
    const between = panelRows.filter((rows) => rows > 0 && rows < big.height);
    assert.ok(between.length > 0, `the panel showed no count between 0 and ${big.height}: ${panelRows}`);
    assert.ok(panelRows.every((rows, i) => i === 0 || rows >= panelRows[i - 1]), `counts went back: ${panelRows}`);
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
      await page.keyboard.press('f');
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
    assertShows(await saved(page), small, 'dropped.jbg');
  });

  test('no console errors and no requests off this machine', () => {
    assert.deepEqual(consoleErrors, []);
    const outside = requests.filter((url) => !/^(blob:|data:)/.test(url) && new URL(url).hostname !== '127.0.0.1');
    assert.deepEqual(outside, []);
    assert.ok(requests.some((url) => url.endsWith('/bifax/bifax.wasm')), 'the WebAssembly module was not fetched');
  });
});
