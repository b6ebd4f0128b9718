// SPDX-License-Identifier: MIT
// The viewer's decoding and painting, off the page's thread.  The page
// hands over its canvas (an OffscreenCanvas) with each file; rows are
// painted here as they are decoded, so the page's thread only sizes the
// canvas and fills in the panel.  The page keeps 1 bit a pixel: rows are
// turned into RGBA one band at a time, in one reused buffer, on a canvas no
// larger than what the screen shows of the page (grey where it is reduced);
// the page's thread says how it shows the page.
//
// A stream is fed to a Decoder in pieces, each piece's rows painted at
// once.  A TIFF's directories are read first (nothing decoded), then each
// page is decoded when it is shown: a damaged page stops only itself.
// Messages carry the request's id; the page terminates this worker to
// cancel a file still being decoded.
//
//   in:  { type: 'open', id, name, file, canvas, view }   file: the File chosen, read here
//        { type: 'view', id, view }          zoom or room changed: { zoom: 'fit' | scale, room, dpr }
//        { type: 'show', id, page }          paint another page
//        { type: 'export', id }              the page shown as a PNG, at one pixel per image pixel
//   out: { id, type: 'begin', kind: 'stream' | 'tiff', fileBytes }
//        { id, type: 'pages', pages: [{ width, height, dpi, compression, photometric, error }], error }
//        { id, type: 'size', page, width, height }        a stream's header read
//        { id, type: 'canvas', width, height }            the page painted changed size (image pixels;
//                                                   the canvas holds fewer when the view is reduced)
//        { id, type: 'rows', page, first, count, rows }   rows painted; rows: all decoded so far
//        { id, type: 'page', page, rows, height, error, timing }  a page is complete, or stopped by error;
//                                                   timing (streams): milliseconds spent decoding,
//                                                   painting and waiting for the last paint to show
//        { id, type: 'info', page, info, streamBytes }    info() of the page's (first) stream
//        { id, type: 'png', blob } | { id, type: 'png', error }
//        { id, type: 'fail', message }                    not a file we read
// Pages count from 0 here; errors are { code, message, page, rows }.
import { withResolution } from './png.js';
import { Reducer } from './reduce.js';

// Imported dynamically so the message handler is in place at once: a
// message that came while a static import was still instantiating the
// WebAssembly would be lost.  The module is loaded now, not when the
// first file comes (awaiting ready is what loads it).
const loading = import('./bifax/bifax.js').then(async (module) => {
  await module.ready;
  warmUp(module);
  return module;
});
loading.catch(() => {}); // reported with the first file
let bifax;

// Small enough that the first band shows before a large stream is through,
// large enough that posting stays cheap next to decoding.
const PIECE = 16 * 1024;
// Decodes of a made-up page before the first file (see warmUp).
const WARM_UP_DECODES = 20;
// Pixels turned into RGBA at a time: 4 MiB of band buffer.
const BAND_PIXELS = 1 << 20;
// Work between two chances for the canvas to reach the screen and for
// messages to come in.
const SLICE_MS = 12;
// Decoded TIFF pages kept for paging back and forth, in packed bytes.
const KEEP_BYTES = 64 << 20;
// Chromium's limits for one canvas: larger pages are decoded and described
// but not painted.
const MAX_SIDE = 32767;
const MAX_AREA = 268435456;

let file = null;
// How the page is shown: { zoom: 'fit' | scale, room: CSS pixels wide at
// fit, dpr: device pixels per CSS pixel }.
let view = { zoom: 'fit', room: 1, dpr: 1 };
// Requests are handled one after another: a page asked for while another
// is being decoded waits for it, and only the last page asked for is shown.
let queue = Promise.resolve();
let lastShow = null;

self.onmessage = ({ data }) => {
  // A new view takes effect between two slices of work, not after the page.
  if (data.type === 'view' || data.type === 'open') view = data.view;
  if (data.type === 'view') {
    if (file !== null && file.id === data.id) file.painter.setView(view);
    return;
  }
  if (data.type === 'show') lastShow = data;
  queue = queue.then(() => handle(data)).catch((err) => {
    self.postMessage({ id: data.id, type: 'fail', message: err instanceof Error ? err.message : String(err) });
  });
};

async function handle(request) {
  if (request.type === 'open') {
    try {
      bifax = await loading;
    } catch (err) {
      throw new Error(`the bifax package did not load (${err.message}): build it with make wasm`);
    }
    let buffer;
    try {
      buffer = await request.file.arrayBuffer();
    } catch (err) {
      throw new Error(`cannot read the file: ${err.message}`);
    }
    file = new OpenFile({ ...request, buffer });
    await file.open();
  } else if (file !== null && request.id === file.id) {
    if (request.type === 'show' && request === lastShow) await file.show(request.page);
    else if (request.type === 'export') await file.exportPng();
  }
}

/** A moment for the canvas to be committed and for messages to arrive. */
function breathe() {
  return new Promise((resume) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resume();
    channel.port2.postMessage(null);
  });
}

/**
 * Work cut into slices, with a breath between them.  Each breath commits
 * the canvas, a copy of all of it, which costs a large page tens of
 * milliseconds: a slice lasts at least four times the last breath, so
 * committing takes at most a fifth of the time (a 600 dpi page still shows
 * a few times a second as it arrives).
 */
class Slicer {
  constructor() {
    this.start = performance.now();
    this.length = SLICE_MS;
  }

  async next() {
    const now = performance.now();
    if (now - this.start < this.length) return;
    await breathe();
    this.start = performance.now();
    this.length = Math.max(SLICE_MS, 4 * (this.start - now));
  }
}

/** Waits until what was painted has been handed to the screen. */
function committed() {
  return typeof self.requestAnimationFrame === 'function'
    ? new Promise((resume) => self.requestAnimationFrame(() => resume()))
    : breathe();
}

/**
 * A made-up page of scattered marks, width x height, as packed rows: like
 * a scanned page, mostly blank bytes with runs of ink.
 */
function madeUpPage(width, height) {
  const data = new Uint8Array(rowBytes(width) * height);
  for (let i = 0, x = 1; i < data.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    if (x >>> 29 === 0) data[i] = x >>> 21;
  }
  return { width, height, data };
}

/**
 * Decodes and paints a made-up page as the worker starts, so that the
 * code is compiled hot before a file comes.  Run cold, a 600 dpi page
 * decoded at half the codec's speed (the WebAssembly is compiled for speed
 * only once it has run a while) and painting it took twice as long again.
 */
function warmUp(module) {
  const stream = module.encode(madeUpPage(512, 512));
  for (let round = 0; round < WARM_UP_DECODES; round++) {
    const decoder = new module.Decoder();
    for (let pos = 0; pos < stream.length; pos += PIECE) decoder.feed(stream.subarray(pos, pos + PIECE));
    decoder.finish();
  }
  if (typeof OffscreenCanvas !== 'function') return;
  const page = madeUpPage(2048, 1024);
  const rows = new Rows(page.width);
  rows.add(0, page.height, page.data);
  for (const step of [1, 3, 4, 5, 8]) {
    const painter = new Painter(new OffscreenCanvas(1, 1), { zoom: 1 / step, room: 0, dpr: 1 });
    painter.reset(page.width, page.height, rows, () => {});
    painter.paint(0, page.height);
  }
}

function errorReport(err, page) {
  return { code: err.code ?? null, message: err.message, page, rows: err.rows ?? 0 };
}

function rowBytes(width) {
  return Math.ceil(width / 8);
}

/**
 * How many image pixels a canvas pixel covers in each direction, for a
 * view { zoom: 'fit' | scale, room: CSS pixels wide at fit, dpr } of a page
 * width pixels wide: the canvas holds no more than the screen shows (at
 * least as many pixels as the screen has for it, so the browser only ever
 * reduces it a little), and one pixel per image pixel from 100 % up.
 */
function stepFor(view, width) {
  if (width === 0) return 1;
  const shown = view.zoom === 'fit' ? view.room * view.dpr : width * view.zoom * view.dpr;
  const step = Math.floor(width / shown);
  return Number.isFinite(step) && step > 1 ? step : 1;
}

/**
 * The canvas painted from a page's packed rows.  At one pixel per image
 * pixel, rows go through one band of RGBA at a time; reduced, each canvas
 * pixel is the grey of the step x step image pixels it covers.  A 600 dpi
 * page at fit width so takes a canvas of a few MiB instead of 139: the
 * browser copies the whole canvas each time it shows it, and touches all of
 * it the first time.  The page shown at full size for export is painted
 * apart (fullSize).
 */
class Painter {
  constructor(canvas, view) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.view = view;
    this.width = 0; // the page, in image pixels
    this.height = 0;
    this.rows = null; // its Rows
    this.step = 1;
    this.band = null;
    // Black and white as 32-bit pixels in this machine's byte order, the 8
    // pixels of every byte, and the 256 greys.
    const probe = new Uint8ClampedArray(256 * 4);
    for (let g = 0; g < 256; g++) probe.set([g, g, g, 255], 4 * g);
    this.greys = new Uint32Array(probe.buffer);
    this.ink = this.greys[0];
    this.paper = this.greys[255];
    this.eights = new Uint32Array(256 * 8);
    for (let b = 0; b < 256; b++)
      for (let k = 0; k < 8; k++) this.eights[b * 8 + k] = (b << k) & 0x80 ? this.ink : this.paper;
    this.reducer = null; // a Reducer for this width and step
  }

  /**
   * Shows a page of width x height pixels whose rows (a Rows, or null) are
   * painted later, on a cleared canvas; nothing when a canvas cannot hold
   * the page at full size (it could not be exported).
   */
  reset(width, height, rows, post) {
    if (!(width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_AREA)) width = height = 0;
    this.rows = rows;
    if (this.width !== width || this.height !== height) {
      this.width = width;
      this.height = height;
      post({ type: 'canvas', width, height });
    }
    this.resize(true);
  }

  /** The canvas at the view's step, cleared when asked or when its size changes. */
  resize(clear) {
    const { canvas, width, height } = this;
    this.step = stepFor(this.view, width);
    const w = Math.ceil(width / this.step);
    const h = Math.ceil(height / this.step);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    } else if (clear) {
      this.context.clearRect(0, 0, w, h);
    }
  }

  /** Another zoom or room: the page painted again when the step changes. */
  setView(view) {
    this.view = view;
    if (stepFor(view, this.width) === this.step) return;
    this.resize(true);
    if (this.rows !== null) this.paint(0, this.rows.count);
  }

  /** Rows first .. first + count - 1 of the page painted (those decoded). */
  paint(first, count) {
    const { rows, width } = this;
    if (rows === null || width === 0) return;
    const end = Math.min(first + count, rows.count, this.height);
    if (first >= end) return;
    if (this.step === 1) this.paintFull(first, end);
    else this.paintReduced(first, end);
  }

  /** A band of RGBA of the given size, reused while that fits. */
  bandOf(width, rows) {
    if (this.band === null || this.band.width !== width || this.band.height !== rows) this.band = new ImageData(width, rows);
    return this.band;
  }

  /**
   * One pixel per image pixel.  Runs of blank rows (most of a text page's)
   * are filled white at once; the others go through the band buffer.
   */
  paintFull(first, end) {
    const { context, width } = this;
    const data = this.rows.data;
    const bandRows = Math.max(1, Math.floor(BAND_PIXELS / width));
    const band = this.bandOf(width, bandRows);
    const pixels = new Uint32Array(band.data.buffer);
    const stride = rowBytes(width);
    const blank = (y) => {
      for (let i = y * stride, stop = i + stride; i < stop; i++) if (data[i] !== 0) return false;
      return true;
    };
    context.fillStyle = '#fff';
    for (let y = first; y < end;) {
      let next = y;
      if (blank(y)) {
        while (next < end && blank(next)) next++;
        context.fillRect(0, y, width, next - y);
      } else {
        while (next < end && next - y < bandRows && !blank(next)) next++;
        this.expand(width, data, y, next - y, pixels);
        context.putImageData(band, 0, y, 0, 0, width, next - y);
      }
      y = next;
    }
  }

  /** Rows y .. y + rows - 1 as pixels; runs of white or black bytes filled at once. */
  expand(width, data, y, rows, pixels) {
    const { ink, paper, eights } = this;
    const stride = rowBytes(width);
    const whole = width >> 3;
    for (let r = 0; r < rows; r++) {
      const row = (y + r) * stride;
      let o = r * width;
      let i = 0;
      while (i < whole) {
        const b = data[row + i];
        if (b === 0 || b === 0xff) {
          let j = i + 1;
          while (j < whole && data[row + j] === b) j++;
          pixels.fill(b === 0 ? paper : ink, o, o + (j - i) * 8);
          o += (j - i) * 8;
          i = j;
        } else {
          const t = b << 3;
          pixels[o] = eights[t];
          pixels[o + 1] = eights[t + 1];
          pixels[o + 2] = eights[t + 2];
          pixels[o + 3] = eights[t + 3];
          pixels[o + 4] = eights[t + 4];
          pixels[o + 5] = eights[t + 5];
          pixels[o + 6] = eights[t + 6];
          pixels[o + 7] = eights[t + 7];
          o += 8;
          i++;
        }
      }
      const t = data[row + whole] << 3;
      for (let k = 0; k < (width & 7); k++) pixels[o + k] = eights[t + k];
    }
  }

  /**
   * Reduced: canvas rows covering image rows first .. end - 1, each pixel
   * the share of white among the decoded image pixels it covers, as grey.
   * A canvas row is painted again when more of its image rows arrive;
   * one with none decoded stays transparent, as rows not decoded do.
   */
  paintReduced(first, end) {
    const { canvas, context, width, step, greys } = this;
    const { data, count: decoded } = this.rows;
    if (this.reducer === null || this.reducer.width !== width || this.reducer.step !== step)
      this.reducer = new Reducer(width, step);
    const { reducer } = this;
    const outWidth = canvas.width;
    const rows = Math.min(decoded, this.height);
    const from = Math.floor(first / step);
    const to = Math.min(Math.ceil(end / step), canvas.height);
    const bandRows = Math.max(1, Math.floor(BAND_PIXELS / outWidth));
    const band = this.bandOf(outWidth, bandRows);
    const pixels = new Uint32Array(band.data.buffer);
    for (let top = from; top < to; top += bandRows) {
      const rowsHere = Math.min(bandRows, to - top);
      for (let r = 0; r < rowsHere; r++) {
        if ((top + r) * step < rows) reducer.row(data, rows, top + r, pixels, r * outWidth, greys);
        else pixels.fill(0, r * outWidth, (r + 1) * outWidth);
      }
      context.putImageData(band, 0, top, 0, 0, outWidth, rowsHere);
    }
  }

  /** The page at one canvas pixel per image pixel: this canvas, or one painted for the asking. */
  fullSize() {
    if (this.step === 1) return this.canvas;
    const full = new Painter(new OffscreenCanvas(this.width, this.height), { zoom: 1, room: 0, dpr: 1 });
    full.reset(this.width, this.height, this.rows, () => {});
    if (this.rows !== null) full.paint(0, this.rows.count);
    return full.canvas;
  }
}

/**
 * One page's packed rows as they arrive.  The height expected, when there
 * is one, sizes the buffer at once (callers bound it: a stream's header is
 * not trusted for memory); more rows than that grow it by doubling.
 */
class Rows {
  constructor(width, expected = 0) {
    this.width = width;
    this.count = 0;
    this.data = new Uint8Array(rowBytes(width) * expected);
  }

  add(first, count, rows) {
    const stride = rowBytes(this.width);
    const end = (first + count) * stride;
    if (end > this.data.length) {
      const grown = new Uint8Array(Math.max(end, this.data.length * 2));
      grown.set(this.data.subarray(0, this.count * stride));
      this.data = grown;
    }
    this.data.set(rows.subarray(0, count * stride), first * stride);
    this.count = Math.max(this.count, first + count);
  }
}

class OpenFile {
  constructor({ id, buffer, canvas }) {
    this.id = id;
    this.bytes = new Uint8Array(buffer);
    this.painter = new Painter(canvas, view);
    this.pages = []; // TIFF: what tiffPages lists
    this.kept = new Map(); // TIFF: page index -> { rows: Rows, error }, most recent last
    this.dpi = null; // of the page shown
  }

  post(message, transfer = []) {
    self.postMessage({ id: this.id, ...message }, transfer);
  }

  async open() {
    const { bytes } = this;
    const what = bifax.describeFile(bytes);
    if (what !== null) {
      this.post({ type: 'fail', message: what });
      return;
    }
    if (isTiff(bytes)) await this.openTiff();
    else await this.openStream();
  }

  /** A stream: decoded piece by piece, each piece's rows painted as they come. */
  async openStream() {
    const { bytes, painter } = this;
    this.post({ type: 'begin', kind: 'stream', fileBytes: bytes.length });
    const decoder = new bifax.Decoder();
    let rows = null;
    let canvasRows = 0;
    const post = (message) => this.post(message);
    const announce = () => this.post({ type: 'size', page: 0, width: decoder.width, height: decoder.height });
    const deliver = (first, count, data) => {
      if (rows === null && decoder.width > 0) {
        // The announced height sizes the canvas and the rows when it is believable.
        canvasRows = decoder.width * decoder.height <= bifax.DEFAULT_MAX_PIXELS ? decoder.height : 0;
        rows = new Rows(decoder.width, canvasRows);
        announce();
        painter.reset(decoder.width, canvasRows, rows, post);
      }
      if (count === 0 || rows === null) return;
      rows.add(first, count, data);
      if (first + count > canvasRows) {
        // Past the canvas: grow it by doubling (clearing it) and paint all again.
        canvasRows = Math.max(first + count, Math.min(canvasRows * 2, MAX_SIDE));
        painter.reset(rows.width, canvasRows, rows, post);
        painter.paint(0, rows.count);
      } else {
        painter.paint(first, count);
      }
      this.post({ type: 'rows', page: 0, first, count, rows: rows.count });
    };
    let error = null;
    const slicer = new Slicer();
    const timing = { decode: 0, paint: 0 };
    const timed = (what, work) => {
      const start = performance.now();
      try {
        return work();
      } finally {
        timing[what] += performance.now() - start;
      }
    };
    try {
      for (let pos = 0; pos < bytes.length && !decoder.done; pos += PIECE) {
        const piece = timed('decode', () => decoder.feed(bytes.subarray(pos, pos + PIECE)));
        timed('paint', () => deliver(piece.first, piece.count, piece.data));
        await slicer.next();
      }
      const last = timed('decode', () => decoder.finish());
      timed('paint', () => deliver(last.first, last.count, last.data));
    } catch (err) {
      if (!(err instanceof bifax.BifaxError)) throw err;
      if (err.partial) deliver(err.partial.first ?? 0, err.partial.height, err.partial.data);
      error = errorReport(err, 0);
    }
    // A stream that stops before its header is complete has no size; the
    // page still gets the info and the error.
    if (rows === null) announce();
    const count = rows?.count ?? 0;
    // NEWLEN may have lowered the height: a complete page is what was delivered.
    if (error === null && count < canvasRows) {
      painter.reset(rows.width, count, rows, post);
      painter.paint(0, count);
    }
    const waited = performance.now();
    await committed();
    timing.commit = performance.now() - waited;
    this.post({ type: 'page', page: 0, rows: count, height: error === null ? count : decoder.height, error, timing });
    // After the page: info() reads the whole stream again, as long as decoding it.
    this.post({ type: 'info', page: 0, info: bifax.info(bytes), streamBytes: bytes.length });
  }

  /** A TIFF: every page's directory first, then the first page. */
  async openTiff() {
    const { bytes } = this;
    this.post({ type: 'begin', kind: 'tiff', fileBytes: bytes.length });
    let listed;
    try {
      listed = bifax.tiffPages(bytes);
    } catch (err) {
      this.post({ type: 'fail', message: err.message });
      return;
    }
    this.pages = listed.pages;
    const pages = listed.pages.map((page) => ({
      width: page.width, height: page.height, dpi: page.dpi, compression: page.compression,
      photometric: page.photometric, error: page.error ? errorReport(page.error, page.number - 1) : null,
    }));
    const error = listed.error ? errorReport(listed.error, (listed.error.page ?? pages.length + 1) - 1) : null;
    this.post({ type: 'pages', pages, error });
    if (pages.length === 0) {
      this.post({ type: 'fail', message: error ? error.message : 'no pages' });
      return;
    }
    // The first page that is not refused outright.
    const first = pages.findIndex((page) => page.error === null);
    await this.show(first < 0 ? 0 : first);
  }

  /** A TIFF page decoded (or taken from those kept), painted band by band. */
  async show(index) {
    const page = this.pages[index];
    if (!page) return;
    this.dpi = page.dpi;
    const post = (message) => this.post(message);
    if (page.error) {
      this.painter.reset(0, 0, null, post);
      this.post({ type: 'page', page: index, rows: 0, height: page.height, error: errorReport(page.error, index) });
      return;
    }
    const decoded = this.decodePage(index);
    const { rows } = decoded;
    this.painter.reset(page.width, Math.max(page.height, rows.count), rows, post);
    const slicer = new Slicer();
    const bandRows = Math.max(1, Math.floor(BAND_PIXELS / page.width));
    for (let y = 0; y < rows.count; y += bandRows) {
      const count = Math.min(bandRows, rows.count - y);
      this.painter.paint(y, count);
      this.post({ type: 'rows', page: index, first: y, count, rows: rows.count });
      await slicer.next();
    }
    await committed();
    this.post({ type: 'page', page: index, rows: rows.count, height: page.height, error: decoded.error });
    const streams = page.strips.map(({ offset, length }) => this.bytes.subarray(offset, offset + length));
    if (streams.length > 0) {
      const [stream] = streams;
      const info = { ...bifax.info(stream), fileOffset: page.strips[0].offset, strips: streams.length };
      const streamBytes = streams.reduce((sum, s) => sum + s.length, 0);
      this.post({ type: 'info', page: index, info, streamBytes });
    }
  }

  /** { rows, error } of a page: decoded once, kept while it fits the budget. */
  decodePage(index) {
    let decoded = this.kept.get(index);
    if (decoded) {
      this.kept.delete(index);
      this.kept.set(index, decoded);
      return decoded;
    }
    const page = this.pages[index];
    const rows = new Rows(page.width);
    let error = null;
    try {
      const image = bifax.readTiffPage(this.bytes, page);
      rows.add(0, image.height, image.data);
    } catch (err) {
      if (!(err instanceof bifax.BifaxError) && !(err instanceof bifax.TiffError)) throw err;
      const partial = err.partial;
      if (partial && partial.height > 0 && partial.width === page.width)
        rows.add(partial.first ?? 0, partial.height, partial.data);
      error = errorReport(err, index);
    }
    decoded = { rows, error };
    this.kept.set(index, decoded);
    let held = 0;
    for (const kept of this.kept.values()) held += kept.rows.data.length;
    for (const [key, kept] of this.kept) {
      if (held <= KEEP_BYTES || key === index) break;
      held -= kept.rows.data.length;
      this.kept.delete(key);
    }
    return decoded;
  }

  /** The page shown, as a PNG of its canvas with the page's resolution. */
  async exportPng() {
    const { painter } = this;
    try {
      if (painter.width === 0 || painter.height === 0) throw new Error('no page to save');
      const canvas = painter.fullSize();
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      let bytes = new Uint8Array(await blob.arrayBuffer());
      if (this.dpi) bytes = withResolution(bytes, this.dpi);
      this.post({ type: 'png', blob: new Blob([bytes], { type: 'image/png' }) });
    } catch (err) {
      this.post({ type: 'png', error: err.message });
    }
  }
}

function isTiff(bytes) {
  if (bytes.length < 4) return false;
  const le = bytes[0] === 0x49 && bytes[1] === 0x49 && bytes[3] === 0x00 && (bytes[2] === 42 || bytes[2] === 43);
  const be = bytes[0] === 0x4d && bytes[1] === 0x4d && bytes[2] === 0x00 && (bytes[3] === 42 || bytes[3] === 43);
  return le || be;
}
