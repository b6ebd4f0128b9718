// SPDX-License-Identifier: MIT
// The viewer's decoding and painting, off the page's thread.  The page
// hands over its canvas (an OffscreenCanvas) with each file; rows are
// painted here as they are decoded, so the page's thread only sizes the
// canvas and fills in the panel.  The page keeps 1 bit a pixel: rows are
// turned into RGBA one band at a time, in one reused buffer.
//
// A stream is fed to a Decoder in pieces, each piece's rows painted at
// once.  A TIFF's directories are read first (nothing decoded), then each
// page is decoded when it is shown: a damaged page stops only itself.
// Messages carry the request's id; the page terminates this worker to
// cancel a file still being decoded.
//
//   in:  { type: 'open', id, name, buffer, canvas }
//        { type: 'show', id, page }          paint another page
//        { type: 'export', id }              the page shown as a PNG
//   out: { id, type: 'begin', kind: 'stream' | 'tiff', fileBytes }
//        { id, type: 'pages', pages: [{ width, height, dpi, compression, photometric, error }], error }
//        { id, type: 'size', page, width, height }        a stream's header read
//        { id, type: 'canvas', width, height }            the canvas's size changed
//        { id, type: 'rows', page, first, count, rows }   rows painted; rows: all decoded so far
//        { id, type: 'page', page, rows, height, error, timing }  a page is complete, or stopped by error;
//                                                   timing (streams): milliseconds spent decoding,
//                                                   painting and waiting for the last paint to show
//        { id, type: 'info', page, info, streamBytes }    info() of the page's (first) stream
//        { id, type: 'png', blob } | { id, type: 'png', error }
//        { id, type: 'fail', message }                    not a file we read
// Pages count from 0 here; errors are { code, message, page, rows }.
import { withResolution } from './png.js';

// Imported dynamically so the message handler is in place at once: a
// message that came while a static import was still instantiating the
// WebAssembly would be lost.
const loading = import('./bifax/bifax.js');
loading.catch(() => {}); // reported with the first file
let bifax;

// Small enough that the first band shows before a large stream is through,
// large enough that posting stays cheap next to decoding.
const PIECE = 16 * 1024;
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
// Requests are handled one after another: a page asked for while another
// is being decoded waits for it, and only the last page asked for is shown.
let queue = Promise.resolve();
let lastShow = null;

self.onmessage = ({ data }) => {
  if (data.type === 'show') lastShow = data;
  queue = queue.then(() => handle(data)).catch((err) => {
    self.postMessage({ id: data.id, type: 'fail', message: err instanceof Error ? err.message : String(err) });
  });
};

async function handle(request) {
  if (request.type === 'open') {
    try {
      bifax = await loading;
      await bifax.ready;
    } catch (err) {
      throw new Error(`the bifax package did not load (${err.message}): build it with make wasm`);
    }
    file = new OpenFile(request);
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

function errorReport(err, page) {
  return { code: err.code ?? null, message: err.message, page, rows: err.rows ?? 0 };
}

function rowBytes(width) {
  return Math.ceil(width / 8);
}

/** The canvas painted from packed rows, one band of RGBA at a time. */
class Painter {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.band = null;
    // Black and white as 32-bit pixels in this machine's byte order, and
    // the 8 pixels of every byte.
    const probe = new Uint8ClampedArray([0, 0, 0, 255, 255, 255, 255, 255]);
    [this.ink, this.paper] = new Uint32Array(probe.buffer);
    this.eights = new Uint32Array(256 * 8);
    for (let b = 0; b < 256; b++)
      for (let k = 0; k < 8; k++) this.eights[b * 8 + k] = (b << k) & 0x80 ? this.ink : this.paper;
  }

  /** Sizes the canvas (cleared) for width x height, or nothing when it cannot hold it. */
  reset(width, height, post) {
    if (!(width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_AREA)) width = height = 0;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
      post({ type: 'canvas', width, height });
    } else {
      this.context.clearRect(0, 0, width, height);
    }
  }

  /**
   * Paints rows first .. first + count - 1 of a page whose packed rows are
   * data.  Runs of blank rows (most of a text page's) are filled white at
   * once; the others go through the band buffer.
   */
  paint(width, data, first, count) {
    const { canvas, context } = this;
    if (canvas.width !== width || width === 0) return;
    const end = Math.min(first + count, canvas.height);
    const bandRows = Math.max(1, Math.floor(BAND_PIXELS / width));
    if (this.band === null || this.band.width !== width || this.band.height !== bandRows)
      this.band = new ImageData(width, bandRows);
    const pixels = new Uint32Array(this.band.data.buffer);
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
        context.putImageData(this.band, 0, y, 0, 0, width, next - y);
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
}

/** One page's packed rows as they arrive; its size is not trusted for memory. */
class Rows {
  constructor(width) {
    this.width = width;
    this.count = 0;
    this.data = new Uint8Array(0);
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
    this.painter = new Painter(canvas);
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
    const deliver = (first, count, data) => {
      if (rows === null && decoder.width > 0) {
        rows = new Rows(decoder.width);
        this.post({ type: 'size', page: 0, width: decoder.width, height: decoder.height });
        // The announced height sizes the canvas when it is believable.
        canvasRows = decoder.width * decoder.height <= bifax.DEFAULT_MAX_PIXELS ? decoder.height : 0;
        painter.reset(decoder.width, canvasRows, post);
      }
      if (count === 0 || rows === null) return;
      rows.add(first, count, data);
      if (first + count > canvasRows) {
        // Past the canvas: grow it by doubling (clearing it) and paint all again.
        canvasRows = Math.max(first + count, Math.min(canvasRows * 2, MAX_SIDE));
        painter.reset(rows.width, canvasRows, post);
        painter.paint(rows.width, rows.data, 0, rows.count);
      } else {
        painter.paint(rows.width, rows.data, first, count);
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
    if (rows === null) this.post({ type: 'size', page: 0, width: decoder.width, height: decoder.height });
    const count = rows?.count ?? 0;
    // NEWLEN may have lowered the height: a complete page is what was delivered.
    if (error === null && count < canvasRows) {
      painter.reset(rows.width, count, post);
      painter.paint(rows.width, rows.data, 0, count);
    }
    const waited = performance.now();
    await committed();
    timing.commit = performance.now() - waited;
    this.post({ type: 'page', page: 0, rows: count, height: error === null ? count : decoder.height, error, timing });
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
      this.painter.reset(0, 0, post);
      this.post({ type: 'page', page: index, rows: 0, height: page.height, error: errorReport(page.error, index) });
      return;
    }
    const decoded = this.decodePage(index);
    const { rows } = decoded;
    this.painter.reset(page.width, Math.max(page.height, rows.count), post);
    const slicer = new Slicer();
    const bandRows = Math.max(1, Math.floor(BAND_PIXELS / page.width));
    for (let y = 0; y < rows.count; y += bandRows) {
      const count = Math.min(bandRows, rows.count - y);
      this.painter.paint(page.width, rows.data, y, count);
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
    const { canvas } = this.painter;
    try {
      if (canvas.width === 0 || canvas.height === 0) throw new Error('no page to save');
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
