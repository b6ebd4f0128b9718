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
 * The WebAssembly module is instantiated when this module is imported (top-
 * level await), so every function here is synchronous.  Decoding never
 * sizes memory from the height a stream announces: rows are collected as
 * they arrive, and decoding stops with BifaxError (code LIMIT) once
 * width x rows would pass maxPixels.
 */
import { readTiffPages } from './tiff.js';

export { TiffError } from './tiff.js';

const wasmUrl = new URL('./bifax.wasm', import.meta.url);

async function wasmBytes() {
  if (wasmUrl.protocol === 'file:') {
    // Node.js (and other runtimes with files): read it next to this file.
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`bifax: cannot load ${wasmUrl}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

async function instantiate() {
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(status) {
        throw new Error(`bifax: the WebAssembly module stopped (status ${status})`);
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(await wasmBytes(), imports);
  instance.exports._initialize();
  return instance.exports;
}

const core = await instantiate();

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
export const LIMIT = core.bw_limit_code();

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

/** The library's version, "MAJOR.MINOR.PATCH". */
export const version = cString(core.bw_version());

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
  constructor(code, consumed, rows, partial, detail = '') {
    const text = strerror(code);
    super(detail ? `${text}: ${detail}` : text);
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

function failure(code, consumed, rows, partial, lim) {
  const detail = code === LIMIT ? `more than maxPixels=${lim.maxPixels}` : '';
  return new BifaxError(code, consumed, rows, partial, detail);
}

/**
 * Decodes a whole stream to { width, height, data }.  Bytes after a
 * complete image are ignored.  maxWidth: the widest image accepted (wider:
 * NO_MEMORY); maxPixels: decoding stops once width x rows would pass it
 * (Infinity: no limit).  Throws BifaxError for every failure.
 */
export function decode(bytes, options = {}) {
  const input = byteView(bytes);
  const lim = limits(options);
  const decoder = newDecoder(lim, true);
  try {
    feedBytes(decoder, input);
    core.bw_decoder_finish(decoder);
    const width = core.bw_decoder_width(decoder) >>> 0;
    const rows = core.bw_decoder_rows(decoder) >>> 0;
    const image = { width, height: rows, data: takeRows(decoder) };
    const code = core.bw_decoder_result(decoder);
    if (code !== OK) throw failure(code, core.bw_decoder_consumed(decoder), rows, image, lim);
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
    return this.#step(() => feedBytes(this.#native, input));
  }

  /** Ends the input; returns the remaining rows, or throws BifaxError if the image is incomplete or damaged. */
  finish() {
    return this.#step(() => core.bw_decoder_finish(this.#native));
  }

  #read() {
    const d = this.#native;
    if (d === 0) return this.#state;
    return {
      width: core.bw_decoder_width(d) >>> 0,
      height: core.bw_decoder_height(d) >>> 0,
      rows: core.bw_decoder_rows(d) >>> 0,
      consumed: core.bw_decoder_consumed(d),
      result: core.bw_decoder_result(d),
      done: core.bw_decoder_done(d) !== 0,
    };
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
      throw failure(state.result, state.consumed, state.rows, partial, this.#lim);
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
 * consumed.  Never throws for a bad stream.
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
 * The pages of a JBIG (Compression 34661) or T.85 (Compression 9) TIFF
 * file, as images decoded by bifax, each strip of a page a stream of its
 * own: { width, height, data, compression, photometric, strips }, strips
 * holding each stream's { offset, length } in the file (for info()), with
 * xResolution, yResolution and resolutionUnit when the page gives them.
 * PhotometricInterpretation is honoured: data is always 1 = black.
 * Options as for decode(), per page, and maxTotalPixels for all pages
 * together (default 2^31; every page is returned at once).  A page whose
 * tags announce more than maxPixels, or pages past maxTotalPixels, are
 * refused before decoding with BifaxError (code LIMIT).  Throws TiffError
 * (with page, from 1, where one is at fault) for a file that is no such
 * TIFF, and the decoder's BifaxError, with page and strip added, for a
 * page's damaged stream.
 */
export function readTiff(bytes, options = {}) {
  const { maxTotalPixels = DEFAULT_MAX_TOTAL_PIXELS, ...decodeOptions } = options;
  const lim = limits(decodeOptions);
  if (maxTotalPixels !== Infinity) checkInteger('maxTotalPixels', maxTotalPixels, 1, Number.MAX_SAFE_INTEGER);
  const empty = { width: 0, height: 0, data: new Uint8Array(0) };
  return readTiffPages(byteView(bytes), (stream) => decode(stream, decodeOptions), {
    maxPixels: lim.maxPixels,
    maxTotalPixels,
    tooLarge: (detail) => new BifaxError(LIMIT, 0, 0, empty, detail),
  });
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
