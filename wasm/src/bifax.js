// SPDX-License-Identifier: MIT
/**
 * bifax: bi-level images in the T.85 fax profile of JBIG, for browsers,
 * workers and Node.js.
 *
 *   import { decode, encode, Decoder, info, readTiff, toRGBA } from 'bifax';
 *   const page = decode(bytes);            // { width, height, data }
 *   const stream = encode(page);           // Uint8Array
 *
 * Images are { width, height, data }: data holds the rows bit-packed,
 * ceil(width / 8) bytes each, leftmost pixel in the high bit, 1 = black.
 *
 * The WebAssembly module is loaded by init() (or by awaiting `ready`,
 * which calls init() with the defaults when nobody has): every function
 * here is synchronous once it has, and throws a clear Error before.  The
 * Node.js entry (node.js) loads it as it is imported.  Decoding never
 * sizes memory from the height a stream announces: rows are collected as
 * they arrive, and decoding stops with BifaxError (code LIMIT) once
 * width x rows would pass maxPixels.
 */
import { describeBytes } from './describe.js';
import {
  DEFAULT_MAX_FILE_PIXELS, DEFAULT_MAX_PAGES, DEFAULT_MAX_STRIPS, DEFAULT_MAX_STRIP_RECORDS,
  TiffError, decodePage, listPages,
} from './tiff.js';

export { TiffError };
export { DEFAULT_MAX_FILE_PIXELS, DEFAULT_MAX_PAGES, DEFAULT_MAX_STRIPS, DEFAULT_MAX_STRIP_RECORDS };

/** Every use of the module before it is loaded says what to do instead of failing somewhere inside. */
const NOT_LOADED = new Proxy({}, {
  get() {
    throw new Error("bifax: the WebAssembly module is not loaded yet: `await ready` (or `await init()`) first");
  },
});
let core = NOT_LOADED;

/** 'idle' until init(), 'loading', then 'ready' (or back to 'idle' after a failure, so init() may try again). */
let state = 'idle';
/** Whether init() was ever called: only then does awaiting `ready` leave the loading to it. */
let started = false;
let loading = null;
let settle;

/**
 * A promise that is fulfilled when the module is loaded.  Awaiting it (any
 * then/catch/finally) starts loading from the default place if init() has
 * not been called, so a bundle that hands its own bytes to init() fetches
 * nothing else.  It is rejected if the first loading fails.
 */
class Ready extends Promise {
  static get [Symbol.species]() { return Promise; }

  then(onFulfilled, onRejected) {
    if (!started) init().catch(() => {});
    return super.then(onFulfilled, onRejected);
  }
}
export const ready = new Ready((resolve, reject) => { settle = { resolve, reject }; });
// A failure nobody awaits is init()'s caller's to see, not an unhandled rejection.
Promise.prototype.then.call(ready, undefined, () => {});

const imports = {
  env: { emscripten_notify_memory_growth() {} },
  wasi_snapshot_preview1: {
    proc_exit(status) {
      throw new Error(`bifax: the WebAssembly module stopped (status ${status})`);
    },
  },
};

function install(instance) {
  const exports = instance.exports;
  exports._initialize();
  if (exports.bw_limit_code() !== LIMIT) throw new Error('bifax: bifax.wasm is not the one this bifax.js was built with');
  core = exports;
  version = cString(core.bw_version());
  state = 'ready';
  settle.resolve();
}

function failed(error) {
  state = 'idle';
  settle.reject(error);
  throw error;
}

/** The module's bytes from what init() was given. */
async function moduleOf(wasm) {
  let source = await wasm;
  if (source instanceof WebAssembly.Module) return source;
  if (typeof source === 'string' || source instanceof URL) source = await fetch(source);
  if (typeof Response !== 'undefined' && source instanceof Response) {
    if (!source.ok) throw new Error(`bifax: cannot load ${source.url || 'bifax.wasm'}: HTTP ${source.status}`);
    source = await source.arrayBuffer();
  }
  return WebAssembly.compile(byteView(source, 'wasm'));
}

/**
 * Loads the WebAssembly module; resolves when every function is usable.
 * wasm: the module as bytes (ArrayBuffer, typed array), a Response (or a
 * promise of one), a URL or URL string to fetch, or a compiled
 * WebAssembly.Module; default: bifax.wasm next to this file.  Later calls
 * return the same promise; after a failure a call tries again.
 */
export function init({ wasm } = {}) {
  if (loading === null) {
    started = true;
    state = 'loading';
    const source = wasm ?? new URL('./bifax.wasm', import.meta.url);
    loading = (async () => install(await WebAssembly.instantiate(await moduleOf(source), imports)))()
      .catch((error) => {
        loading = null;
        return failed(error);
      });
  }
  return loading;
}

/**
 * Loads the module at once from its bytes or a compiled WebAssembly.Module
 * (Node.js, workers: browsers refuse to compile a large module
 * synchronously on a page's main thread).  Does nothing once loaded.
 */
export function initSync({ wasm } = {}) {
  if (state === 'ready') return;
  if (state === 'loading') throw new Error('bifax: init() is already loading the module');
  try {
    const module = wasm instanceof WebAssembly.Module ? wasm : new WebAssembly.Module(byteView(wasm, 'wasm'));
    install(new WebAssembly.Instance(module, imports));
    started = true;
    loading = Promise.resolve();
  } catch (error) {
    failed(error);
  }
}

/*
 * WebAssembly hands back 32-bit results as signed numbers: the uint32_t
 * widths, heights and row counts are read with >>> 0, or sizes of 2^31 and
 * more come out negative.
 */

/** The bytes of the module's memory; a new view after any call that may grow it. */
function heap() {
  return new Uint8Array(core.memory.buffer);
}

function cString(address) {
  const bytes = heap();
  let end = address;
  while (bytes[end] !== 0) end++;
  return new TextDecoder().decode(bytes.subarray(address, end));
}

/** Result codes: the library's, and LIMIT for a decode stopped by maxPixels. */
export const OK = 0x00;
export const INTERRUPTED = 0x10;
export const MORE_INPUT = 0x20;
export const NO_MEMORY = 0x30;
export const ABORTED = 0x40;
export const BAD_MARKER = 0x50;
export const INVALID = 0x60;
export const UNSUPPORTED = 0x70;
export const LIMIT = 0x100;

/** Sub-codes of INVALID and UNSUPPORTED, as full result values. */
export const INVALID_D_BELOW_DL = 0x61;
export const INVALID_FILL = 0x62;
export const INVALID_ORDER = 0x63;
export const INVALID_OPTIONS = 0x64;
export const INVALID_P_ZERO = 0x65;
export const INVALID_XD_ZERO = 0x66;
export const INVALID_YD_ZERO = 0x67;
export const INVALID_L0_ZERO = 0x68;
export const INVALID_MX = 0x69;
export const INVALID_ATMOVE = 0x6b;
export const INVALID_NEWLEN_HEIGHT = 0x6c;
export const INVALID_NEWLEN = 0x6d;
export const INVALID_STRIPE_DATA = 0x6e;
export const UNSUPPORTED_DL = 0x78;
export const UNSUPPORTED_D = 0x79;
export const UNSUPPORTED_P = 0x7a;
export const UNSUPPORTED_MY = 0x7b;
export const UNSUPPORTED_OPTIONS = 0x7d;
export const UNSUPPORTED_ATMOVE = 0x7e;

/** Pillow's default pixel limit, as the Python package uses it. */
export const DEFAULT_MAX_PIXELS = 89478485;
export const DEFAULT_MAX_WIDTH = 8192;
/** readTiff's default bound on all pages together: 256 MB of packed rows. */
export const DEFAULT_MAX_TOTAL_PIXELS = 2 ** 31;
const MAX_DIMENSION = 0xffffffff;

/** The library's version, "MAJOR.MINOR.PATCH" ('' until the module is loaded). */
export let version = '';

/** The text of a result code. */
export function strerror(code) {
  if (code === LIMIT) return 'image larger than the pixel limit';
  return cString(core.bw_strerror(code));
}

/**
 * Every decoding failure.  code: the result code (MORE_INPUT for a stream
 * that ended early, LIMIT for one stopped by maxPixels); consumed: stream
 * bytes used; rows: rows delivered; partial: the rows delivered, as an image
 * (for a Decoder, those completed by the failing call, from partial.first).
 */
export class BifaxError extends Error {
  constructor(code, consumed, rows, partial, message = strerror(code)) {
    super(message);
    this.name = 'BifaxError';
    this.code = code;
    this.consumed = consumed;
    this.rows = rows;
    this.partial = partial;
  }
}

export function rowBytes(width) {
  return Math.ceil(width / 8);
}

function byteView(bytes, what = 'bytes') {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError(`${what} must be a Uint8Array, an ArrayBuffer or a typed array`);
}

function checkInteger(name, value, low, high) {
  if (!Number.isInteger(value) || value < low || value > high)
    throw new RangeError(`${name} must be an integer ${low} .. ${high} (got ${value})`);
  return value;
}

/** Limits as the core takes them: maxPixels Infinity = 0 = none. */
function limits({ maxWidth = DEFAULT_MAX_WIDTH, maxPixels = DEFAULT_MAX_PIXELS } = {}) {
  checkInteger('maxWidth', maxWidth, 0, MAX_DIMENSION);
  if (maxPixels === Infinity) return { maxWidth, maxPixels, core: 0 };
  checkInteger('maxPixels', maxPixels, 1, Number.MAX_SAFE_INTEGER);
  return { maxWidth, maxPixels, core: maxPixels };
}

/** Input goes through one scratch block, so a large input is never copied whole. */
const SCRATCH = 1 << 18;
let scratch = 0;

function feedBytes(decoder, bytes) {
  if (scratch === 0) {
    scratch = core.bw_malloc(SCRATCH);
    if (scratch === 0) throw new RangeError('bifax: out of WebAssembly memory');
  }
  for (let pos = 0; pos < bytes.length && !core.bw_decoder_done(decoder); pos += SCRATCH) {
    const piece = bytes.subarray(pos, pos + SCRATCH);
    heap().set(piece, scratch);
    core.bw_decoder_feed(decoder, scratch, piece.length);
  }
}

/** The rows delivered since the last take, copied out of the module. */
function takeRows(decoder) {
  const length = core.bw_decoder_pending(decoder);
  const address = core.bw_decoder_pending_data(decoder);
  const rows = heap().slice(address, address + length);
  core.bw_decoder_take(decoder);
  return rows;
}

function newDecoder(lim, keepRows) {
  const decoder = core.bw_decoder_new(lim.maxWidth, lim.core, keepRows ? 1 : 0);
  if (decoder === 0) throw new RangeError('bifax: out of WebAssembly memory');
  return decoder;
}

/**
 * The error of a failed decoding, its message saying what went wrong in the
 * caller's terms where the library's text would mislead: the pixel limit
 * with the page's size, the width limit with the width (the code stays the
 * library's NO_MEMORY), and a file that is plainly no stream named as what
 * it is (unless named is false).  head: the input's first bytes; fed: the
 * bytes given so far.
 */
function failure(state, partial, lim, head, fed, named = true) {
  const { result: code, consumed, rows, width, height } = state;
  let message;
  const announcedWidth = head.length >= 8 ? new DataView(head.buffer, head.byteOffset).getUint32(4) : 0;
  if (code === LIMIT) message = `page of ${width} × ${height} pixels is over the pixel limit of ${lim.maxPixels}`;
  else if (code === NO_MEMORY && rowBytes(announcedWidth) > rowBytes(lim.maxWidth))
    message = `${announcedWidth} pixels wide, over the width limit of ${lim.maxWidth}`;
  else if (rows === 0 && named) message = describeBytes(head, fed) ?? undefined;
  const error = new BifaxError(code, consumed, rows, partial, message);
  // For the TIFF reader, which tells a strip's overlong stream by it; not part of the error's face.
  Object.defineProperty(error, 'announced', { value: height });
  return error;
}

/** Where a native decoder stands. */
function stateOf(d) {
  return {
    width: core.bw_decoder_width(d) >>> 0,
    height: core.bw_decoder_height(d) >>> 0,
    rows: core.bw_decoder_rows(d) >>> 0,
    consumed: core.bw_decoder_consumed(d),
    result: core.bw_decoder_result(d),
    done: core.bw_decoder_done(d) !== 0,
  };
}

/** The first bytes of an input, enough to say what a file is and to read a header's width. */
const HEAD = 20;

/**
 * Decodes a whole stream to { width, height, data }.  Bytes after a
 * complete image are ignored.  maxWidth: the widest image accepted (wider:
 * NO_MEMORY); maxPixels: decoding stops once width x rows would pass it
 * (Infinity: no limit).  Throws BifaxError for every failure.
 */
export function decode(bytes, options = {}) {
  return decodeInput(byteView(bytes), limits(options), true);
}

/** decode() of checked input; named: whether a failing input that is plainly no stream is named as what it is. */
function decodeInput(input, lim, named) {
  const decoder = newDecoder(lim, true);
  try {
    feedBytes(decoder, input);
    core.bw_decoder_finish(decoder);
    const state = stateOf(decoder);
    const image = { width: state.width, height: state.rows, data: takeRows(decoder) };
    if (state.result !== OK) throw failure(state, image, lim, input.subarray(0, HEAD), input.length, named);
    // A NEWLEN may lower the height below the rows already delivered: the
    // image ends at the height the stream gives it, as the library's own
    // decode and bifaxdec make it.
    if (state.rows > state.height) {
      image.height = state.height;
      image.data = image.data.subarray(0, state.height * rowBytes(state.width));
    }
    return image;
  } finally {
    core.bw_decoder_free(decoder);
  }
}

const released = new FinalizationRegistry((decoder) => core.bw_decoder_free(decoder));

/**
 * Decodes a stream given in pieces, such as the chunks of a fetch body.
 * feed(chunk) and finish() return the rows that piece completed as
 * { first, count, data }; any split gives the image decode() gives.  A
 * failure throws BifaxError, and so does every later call.
 */
export class Decoder {
  #lim;
  #native;
  #state = { width: 0, height: 0, rows: 0, consumed: 0, result: MORE_INPUT, done: false };
  #head = new Uint8Array(HEAD);
  #fed = 0;

  constructor(options = {}) {
    this.#lim = limits(options);
    this.#native = newDecoder(this.#lim, true);
    released.register(this, this.#native, this);
  }

  /** Width and height (lowered by NEWLEN) once the header is in, else 0. */
  get width() { return this.#read().width; }
  get height() { return this.#read().height; }
  /** Rows delivered so far. */
  get rows() { return this.#read().rows; }
  /** Stream bytes the decoder took. */
  get consumed() { return this.#read().consumed; }
  /** True once the image is complete or decoding failed. */
  get done() { return this.#read().done; }

  /** Takes the next piece of the stream; returns the rows it completed. */
  feed(chunk) {
    const input = byteView(chunk, 'chunk');
    if (this.#fed < HEAD) this.#head.set(input.subarray(0, HEAD - this.#fed), this.#fed);
    this.#fed += input.length;
    return this.#step(() => feedBytes(this.#native, input));
  }

  /** Ends the input; returns the remaining rows, or throws BifaxError if the image is incomplete or damaged. */
  finish() {
    return this.#step(() => core.bw_decoder_finish(this.#native));
  }

  #read() {
    return this.#native === 0 ? this.#state : stateOf(this.#native);
  }

  #step(work) {
    const first = this.rows;
    if (this.#native !== 0) work();
    const data = this.#native !== 0 ? takeRows(this.#native) : new Uint8Array(0);
    const state = this.#read();
    const piece = { first, count: state.rows - first, data };
    if (state.done && this.#native !== 0) {
      // Nothing more can come: give the memory back now.
      this.#state = state;
      released.unregister(this);
      core.bw_decoder_free(this.#native);
      this.#native = 0;
    }
    if (state.done && state.result !== OK) {
      const partial = { width: state.width, height: piece.count, data, first };
      throw failure(state, partial, this.#lim, this.#head.subarray(0, Math.min(this.#fed, HEAD)), this.#fed);
    }
    return piece;
  }
}

function checkImage(image) {
  if (image === null || typeof image !== 'object') throw new TypeError('image must be { width, height, data }');
  const { width, height } = image;
  checkInteger('width', width, 1, MAX_DIMENSION);
  checkInteger('height', height, 1, MAX_DIMENSION);
  const data = byteView(image.data, 'image.data');
  if (data.length < rowBytes(width) * height)
    throw new RangeError(`image.data holds ${data.length} bytes; ${width} x ${height} needs ${rowBytes(width) * height}`);
  return { width, height, data };
}

/**
 * Encodes { width, height, data } into a stream.  stripeRows: the stripe
 * height; tpbon: typical prediction; twoLine: the two-line template;
 * vlength: VLENGTH in the header; maxAt: the largest offset the AT pixel may
 * move to (0 keeps it still); comment: a COMMENT segment (a string is
 * written as UTF-8).  With the defaults the bytes are those of bifaxenc.
 */
export function encode(image, {
  stripeRows = 128, tpbon = true, twoLine = false, vlength = false, maxAt = 127, comment,
} = {}) {
  const { width, height, data } = checkImage(image);
  checkInteger('stripeRows', stripeRows, 1, MAX_DIMENSION);
  checkInteger('maxAt', maxAt, 0, 127);
  let note = null;
  if (typeof comment === 'string') note = new TextEncoder().encode(comment);
  else if (comment !== undefined && comment !== null) note = byteView(comment, 'comment');
  const options = (tpbon ? 0x08 : 0) | (twoLine ? 0x40 : 0) | (vlength ? 0x20 : 0);

  const length = rowBytes(width) * height;
  const rows = core.bw_malloc(Math.max(length, 1));
  const text = note !== null ? core.bw_malloc(Math.max(note.length, 1)) : 0;
  let out = 0;
  try {
    if (rows === 0 || (note !== null && text === 0)) throw new RangeError('bifax: out of WebAssembly memory');
    heap().set(data.subarray(0, length), rows);
    if (note !== null) heap().set(note, text);
    out = core.bw_encode(rows, width, height, stripeRows, options, maxAt, text, note !== null ? note.length : 0);
    if (out === 0) throw new RangeError('bifax: out of WebAssembly memory');
    const address = core.bw_bytes_data(out);
    return heap().slice(address, address + core.bw_bytes_length(out));
  } finally {
    core.bw_bytes_free(out);
    core.bw_free(text);
    core.bw_free(rows);
  }
}

/** Names of the header's option bits, most significant first. */
export const OPTION_NAMES = ['reserved', 'LRLTWO', 'VLENGTH', 'TPDON', 'TPBON', 'DPON', 'DPPRIV', 'DPLAST'];

const NEWLEN = 0x05;
const ATMOVE = 0x06;
const COMMENT = 0x07;
const OPEN_NAMES = [null, 'marker', 'COMMENT payload'];

/**
 * What a stream holds, as bifaxinfo reports it.  Header fields (null while
 * the header is incomplete): width, height (announced), stripeRows, maxAt,
 * my, order, options and optionNames, dl, d, planes, fill.  markers:
 * { offset, name, value } in stream order, offset of the marker's ESC byte;
 * value null for SDNORM, SDRST and ABORT, the height for NEWLEN,
 * { row, offset, vertical } for ATMOVE, the payload (Uint8Array) for
 * COMMENT, the code for name "unknown".  incomplete: { offset, name } of a
 * marker the input ends inside, else null.  The stream is decoded (rows
 * counted, not kept): rows, finalHeight, codedBytes, result, resultText,
 * consumed.  description: what the file is when it is plainly no stream
 * (describeFile()), else null.  Never throws for a bad stream.
 */
export function info(bytes, options = {}) {
  const input = byteView(bytes);
  const lim = limits(options);
  const handle = core.bw_info_new(lim.maxWidth, lim.core);
  if (handle === 0) throw new RangeError('bifax: out of WebAssembly memory');
  try {
    const decoder = core.bw_info_decoder(handle);
    feedBytes(decoder, input);
    core.bw_decoder_finish(decoder);
    if (core.bw_info_failed(handle)) throw new RangeError('bifax: out of WebAssembly memory');
    const report = {
      width: null, height: null, stripeRows: null, maxAt: null, my: null, order: null,
      options: null, optionNames: null, dl: null, d: null, planes: null, fill: null,
    };
    const headerAt = core.bw_info_header(handle);
    if (headerAt !== 0) {
      const h = heap().slice(headerAt, headerAt + 20);
      const field = new DataView(h.buffer);
      Object.assign(report, {
        width: field.getUint32(4), height: field.getUint32(8), stripeRows: field.getUint32(12),
        maxAt: h[16], my: h[17], order: h[18], options: h[19], dl: h[0], d: h[1], planes: h[2], fill: h[3],
        optionNames: OPTION_NAMES.filter((_, bit) => h[19] & (0x80 >> bit)),
      });
    }
    report.markers = markerList(handle);
    const open = core.bw_info_open(handle);
    report.incomplete = open === 0 ? null : {
      offset: core.bw_info_open_offset(handle),
      name: open === 3 ? cString(core.bw_marker_name(core.bw_info_open_code(handle))) : OPEN_NAMES[open],
    };
    const code = core.bw_decoder_result(decoder);
    Object.assign(report, {
      rows: core.bw_decoder_rows(decoder) >>> 0, finalHeight: core.bw_decoder_height(decoder) >>> 0,
      codedBytes: core.bw_info_coded(handle), result: code, resultText: strerror(code),
      consumed: core.bw_decoder_consumed(decoder),
      description: describeBytes(input),
    });
    return report;
  } finally {
    core.bw_info_free(handle);
  }
}

function markerList(handle) {
  const length = core.bw_info_records(handle);
  const at = core.bw_info_records_data(handle);
  const records = new DataView(heap().slice(at, at + length).buffer);
  let comments = core.bw_info_comments_data(handle);
  const markers = [];
  for (let pos = 0; pos < length; pos += 24) {
    const offset = records.getFloat64(pos, true);
    const code = records.getUint32(pos + 8, true);
    const value = records.getUint32(pos + 12, true);
    const nameAt = core.bw_marker_name(code);
    const name = nameAt === 0 ? 'unknown' : cString(nameAt);
    let shown = null;
    if (nameAt === 0) shown = code;
    else if (code === NEWLEN) shown = value;
    else if (code === ATMOVE)
      shown = { row: value, offset: records.getInt32(pos + 16, true), vertical: records.getUint32(pos + 20, true) };
    else if (code === COMMENT) {
      shown = heap().slice(comments, comments + value);
      comments += value;
    }
    markers.push({ offset, name, value: shown });
  }
  return markers;
}

/**
 * What a file is when it is plainly neither a stream nor a TIFF: "empty
 * file", "a PNG image, not a JBIG/T.85 stream", ...; null when it may be
 * either (its first 16 bytes are enough to tell).
 */
export function describeFile(bytes) {
  return describeBytes(byteView(bytes));
}

/** A limit's BifaxError (code LIMIT), naming the page at fault if there is one. */
function limitError(message, page) {
  const error = new BifaxError(LIMIT, 0, 0, { width: 0, height: 0, data: new Uint8Array(0) },
    page ? `page ${page}: ${message}` : message);
  if (page) error.page = page;
  return error;
}

/** The options of a TIFF call for the container, with the per-page pixel limit. */
function containerOptions(options) {
  const lim = limits(options);
  return { ...options, maxPixels: lim.maxPixels, lim };
}

/**
 * The pages of a JBIG (Compression 34661) or T.85 (Compression 9) TIFF
 * file, nothing decoded: { pages, error }.  pages: every page whose
 * directory could be read, in order, as { number, width, height,
 * compression, photometric, dpi, strips, tags, error }, error being the
 * page's own fault (another compression, bad strip fields, over maxPixels
 * or maxStrips) or null.  error: the chain's fault after the last page
 * listed (a file cut short, a loop), with its page.  Before anything is
 * read for them, the whole file is bounded: maxPages (default 10000),
 * maxStripRecords (StripOffsets entries of all pages, default 2^20) and
 * maxFilePixels (all pages' announced pixels, default 2^34) throw
 * BifaxError (code LIMIT); a file that is no TIFF throws TiffError.
 */
export function tiffPages(bytes, options = {}) {
  return listPages(byteView(bytes), containerOptions(options), limitError);
}

/** Decodes a strip of a page whose width is known, capped at the pixels of its rows. */
function decodeStrip(maxWidth) {
  // A strip is part of a file already known for a TIFF: its bytes are never named as a file of their own.
  return (stream, width, rows) => decodeInput(stream, limits({ maxWidth, maxPixels: Math.min(width * rows, Number.MAX_SAFE_INTEGER) }), false);
}

/**
 * One page of tiffPages(bytes).pages decoded: { number, width, height,
 * data, compression, photometric, dpi, tags, strips } (data 1 = black:
 * PhotometricInterpretation honoured).  Each distinct strip is decoded once
 * and with a pixel cap of width x its rows, whatever height its stream
 * announces.  Throws the page's error, TiffError for strips that do not
 * fit the page, or the decoder's BifaxError; either has page, strip
 * ({ index, offset, length }) and partial: the page's rows before the
 * fault, as an image.  Options: maxWidth, and maxPixels checked again.
 */
export function readTiffPage(bytes, page, options = {}) {
  return decodeTiffPage(byteView(bytes), page, limits(options), new Map());
}

function decodeTiffPage(input, page, lim, cache) {
  if (page === null || typeof page !== 'object' || !Array.isArray(page.strips)
    || (!page.error && !(page.width >= 1 && page.height >= 1 && page.strips.length >= 1)))
    throw new TypeError('page must be one of tiffPages(bytes).pages');
  if (!page.error && page.width * page.height > lim.maxPixels)
    throw limitError(`page of ${page.width} × ${page.height} pixels is over the pixel limit of ${lim.maxPixels}`, page.number);
  return decodePage(input, page, decodeStrip(lim.maxWidth), cache, LIMIT);
}

/**
 * Every page of a JBIG or T.85 TIFF file decoded, as readTiffPage() gives
 * them (with xResolution, yResolution and resolutionUnit as given), or the
 * first fault thrown: a page's, then the chain's (a file cut short is
 * refused, never read as one with fewer pages).  Options as for
 * tiffPages() and readTiffPage(), and maxTotalPixels (default 2^31) for
 * all pages together, checked before any decoding since every page is
 * returned at once.  A strip that several pages share is decoded once.
 */
export function readTiff(bytes, options = {}) {
  const { maxTotalPixels = DEFAULT_MAX_TOTAL_PIXELS, ...rest } = options;
  if (maxTotalPixels !== Infinity) checkInteger('maxTotalPixels', maxTotalPixels, 1, Number.MAX_SAFE_INTEGER);
  const input = byteView(bytes);
  const { lim, ...container } = containerOptions(rest);
  const { pages, error } = listPages(input, container, limitError);
  const fault = pages.find((page) => page.error);
  if (fault) throw fault.error;
  if (error) throw error;
  let total = 0;
  pages.forEach(({ width, height }, i) => {
    total += width * height;
    if (total > maxTotalPixels) {
      const over = limitError(`${total} pixels in pages 1 to ${i + 1} are over the total pixel limit of ${maxTotalPixels}`);
      over.page = i + 1;
      throw over;
    }
  });
  const cache = new Map();
  return pages.map((page) => decodeTiffPage(input, page, lim, cache));
}

/**
 * The image as RGBA pixels for an ImageData: black and white are
 * [r, g, b, a] colours.
 */
export function toRGBA(image, { black = [0, 0, 0, 255], white = [255, 255, 255, 255] } = {}) {
  const { width, height, data } = checkImage(image);
  const out = new Uint8ClampedArray(width * height * 4);
  const pixels = new Uint32Array(out.buffer);
  const colour = (rgba) => new Uint32Array(new Uint8ClampedArray(rgba).buffer)[0];
  const ink = colour(black);
  const paper = colour(white);
  const stride = rowBytes(width);
  const whole = width >> 3;
  for (let y = 0; y < height; y++) {
    let o = y * width;
    const row = y * stride;
    for (let i = 0; i < whole; i++, o += 8) {
      const b = data[row + i];
      if (b === 0) pixels.fill(paper, o, o + 8);
      else if (b === 0xff) pixels.fill(ink, o, o + 8);
      else for (let k = 0; k < 8; k++) pixels[o + k] = (b << k) & 0x80 ? ink : paper;
    }
    const b = data[row + whole];
    for (let x = whole * 8; x < width; x++, o++) pixels[o] = (b << (x & 7)) & 0x80 ? ink : paper;
  }
  return out;
}

/**
 * Decodes with rows counted, not kept: what the decoder alone costs (for
 * benchmarks).  Returns { result, rows }.
 */
export function _decodeCounting(bytes) {
  const input = byteView(bytes);
  const decoder = newDecoder(limits({ maxPixels: Infinity }), false);
  try {
    feedBytes(decoder, input);
    core.bw_decoder_finish(decoder);
    return { result: core.bw_decoder_result(decoder), rows: core.bw_decoder_rows(decoder) >>> 0 };
  } finally {
    core.bw_decoder_free(decoder);
  }
}
