// SPDX-License-Identifier: MIT
// Types of the bifax package: bi-level images in the T.85 fax profile of
// JBIG, decoded and encoded by WebAssembly.  Every function is synchronous
// once the module is loaded: at once in Node.js, after `await ready` (or
// `await init()`) in browsers, workers and bundles.

/** Where init() finds the WebAssembly module. */
export type WasmSource = ArrayBuffer | ArrayBufferView | Response | PromiseLike<Response> | URL | string | WebAssembly.Module;

/**
 * Fulfilled when the module is loaded.  Awaiting it starts loading bifax.wasm
 * from next to the package's JavaScript if init() has not been called.
 */
export const ready: Promise<void>;
/** Loads the module (default: bifax.wasm next to the package's JavaScript); later calls return the same promise. */
export function init(options?: { wasm?: WasmSource | PromiseLike<WasmSource> }): Promise<void>;
/** Loads the module at once from its bytes or a compiled module (Node.js, workers). */
export function initSync(options: { wasm: ArrayBuffer | ArrayBufferView | WebAssembly.Module }): void;
/**
 * What a file is when it is plainly neither a stream nor a TIFF ("empty file",
 * "a PNG image, not a JBIG/T.85 stream", ...); null when it may be either.
 */
export function describeFile(bytes: Bytes): string | null;

/** A bi-level image: rows bit-packed, ceil(width / 8) bytes each, leftmost pixel in the high bit, 1 = black. */
export interface Image {
  width: number;
  height: number;
  data: Uint8Array;
}

/** Limits applied while decoding. */
export interface DecodeOptions {
  /** The widest image accepted, rounded up to whole bytes as bifaxdec's -x (wider: NO_MEMORY). Default 8192. */
  maxWidth?: number;
  /** Decoding stops (LIMIT) once width x rows would pass it; Infinity lifts it. Default 89478485. */
  maxPixels?: number;
}

export interface EncodeOptions {
  /** Rows per stripe, 1 .. 2^32-1. Default 128. */
  stripeRows?: number;
  /** Typical prediction. Default true. */
  tpbon?: boolean;
  /** The two-line template. Default false. */
  twoLine?: boolean;
  /** VLENGTH in the header. Default false. */
  vlength?: boolean;
  /** Largest offset the AT pixel may move to, 0 .. 127 (0 keeps it still). Default 127. */
  maxAt?: number;
  /** A COMMENT segment; a string is written as UTF-8. */
  comment?: string | Uint8Array;
}

/** Bytes: a Uint8Array (Node's Buffer is one), an ArrayBuffer or any typed array. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** The rows one piece of input completed: rows first .. first + count - 1. */
export interface Rows {
  first: number;
  count: number;
  data: Uint8Array;
}

/** Rows delivered before a failure, as an image. */
export interface PartialImage extends Image {
  /** Index of the first row (0 for decode(); for a Decoder, the failing call's first row). */
  first?: number;
}

/**
 * Every decoding failure.  The message is the library's text for the code,
 * except: the pixel limit ("page of W × H pixels is over the pixel limit of
 * N"), the width limit ("W pixels wide, over the width limit of N", code
 * NO_MEMORY), and an input that is plainly no stream ("empty file", "a PNG
 * image, not a JBIG/T.85 stream", ...).
 */
export class BifaxError extends Error {
  /** Result code: MORE_INPUT for a stream that ended early, LIMIT for one stopped by maxPixels, ... */
  readonly code: number;
  /** Stream bytes the decoder took. */
  readonly consumed: number;
  /** Rows delivered. */
  readonly rows: number;
  /** The rows delivered (for a Decoder, those of the failing call). */
  readonly partial: PartialImage;
  /**
   * For the TIFF functions: the page (1-based) at fault and the strip whose
   * stream failed (index from 1); partial and rows are then the page's rows
   * decoded before the fault.
   */
  page?: number;
  strip?: { index: number; offset: number; length: number };
}

/** A file that is not a readable JBIG or T.85 TIFF. */
export class TiffError extends Error {
  /** The page (1-based) at fault, if one is. */
  page?: number;
  /** For a page's strip that does not fit it: that strip, and the page's rows decoded before it. */
  strip?: { index: number; offset: number; length: number };
  partial?: Image;
}

/**
 * The whole image.  A stream whose NEWLEN lowers the height below the rows
 * already delivered ends at that height (a Decoder has delivered those rows
 * by then).
 */
export function decode(bytes: Bytes, options?: DecodeOptions): Image;
export function encode(image: Image, options?: EncodeOptions): Uint8Array;

/** Decodes a stream given in pieces; any split gives the image decode() gives. */
export class Decoder {
  constructor(options?: DecodeOptions);
  /** Takes the next piece; returns the rows it completed. Throws BifaxError on failure, and on every call after one. */
  feed(chunk: Bytes): Rows;
  /** Ends the input; returns the remaining rows, or throws BifaxError if the image is incomplete or damaged. */
  finish(): Rows;
  /** 0 until the header is in. */
  readonly width: number;
  /** The announced height, lowered by NEWLEN; 0 until the header is in. */
  readonly height: number;
  readonly rows: number;
  readonly consumed: number;
  readonly done: boolean;
}

export interface Marker {
  /** Byte offset of the marker's ESC byte. */
  offset: number;
  /** SDNORM, SDRST, ABORT, NEWLEN, ATMOVE, COMMENT or "unknown". */
  name: string;
  /** null (SDNORM, SDRST, ABORT); the height (NEWLEN); the move (ATMOVE); the payload (COMMENT); the code (unknown). */
  value: null | number | { row: number; offset: number; vertical: number } | Uint8Array;
}

/** What a stream holds, as bifaxinfo reports it; header fields are null while the header is incomplete. */
export interface StreamInfo {
  width: number | null;
  height: number | null;
  stripeRows: number | null;
  maxAt: number | null;
  my: number | null;
  order: number | null;
  options: number | null;
  optionNames: string[] | null;
  dl: number | null;
  d: number | null;
  planes: number | null;
  fill: number | null;
  markers: Marker[];
  /** The marker the input ends inside, if any. */
  incomplete: { offset: number; name: string } | null;
  rows: number;
  finalHeight: number;
  codedBytes: number;
  result: number;
  resultText: string;
  consumed: number;
  /** What the input is when it is plainly no stream (as describeFile()), else null. */
  description: string | null;
}

/** Never throws for a bad stream. */
export function info(bytes: Bytes, options?: DecodeOptions): StreamInfo;

/** A page of a TIFF file as its directory describes it, nothing decoded. */
export interface TiffPage {
  /** From 1. */
  number: number;
  /** 0 when the directory does not say. */
  width: number;
  height: number;
  /** 34661 (JBIG) or 9 (T.85) for a readable page; null when absent or unreadable. */
  compression: number | null;
  /** 0 (WhiteIsZero) or 1 (BlackIsZero); data is 1 = black either way. */
  photometric: number | null;
  /** [x, y] dots per inch from XResolution, YResolution and ResolutionUnit; null when not given. */
  dpi: [number, number] | null;
  /** Where each strip's stream lies in the file (bytes.subarray(offset, offset + length) for info()), and its rows. */
  strips: { offset: number; length: number; rows: number }[];
  /**
   * Descriptive tags as read, by tag number: ImageDescription (270), DateTime
   * (306), Software (305), the fax tags (326-328, 34908-34911), ... ASCII as
   * a string, BYTE and UNDEFINED as bytes, one number (a RATIONAL as
   * [numerator, denominator]) or a list.
   */
  tags: Record<number, unknown>;
  /** The page's own fault found in its directory (another compression, bad strip fields, a limit), or null. */
  error: TiffError | BifaxError | null;
}

export interface TiffPages {
  /** Every page whose directory could be read, in order. */
  pages: TiffPage[];
  /** A fault of the chain after the last page listed (file cut short, loop); its page is where it breaks. */
  error: TiffError | null;
}

/** Limits on what a TIFF file announces, checked before anything is read for it; Infinity lifts one. */
export interface ContainerOptions {
  /** Pixels of one page. Default 89478485. */
  maxPixels?: number;
  /** Pages in the file. Default 10000. */
  maxPages?: number;
  /** Strips of one page. Default 65536. */
  maxStrips?: number;
  /** Strip records (StripOffsets entries) of all pages together. Default 1048576. */
  maxStripRecords?: number;
  /** Pixels all pages announce together. Default 2^34. */
  maxFilePixels?: number;
}

export interface TiffOptions extends DecodeOptions, ContainerOptions {
  /** Pixels of all pages together (every page is returned at once). Default 2^31; Infinity lifts it. */
  maxTotalPixels?: number;
}

/** A decoded page. */
export interface TiffImage extends Image {
  number: number;
  compression: number;
  photometric: number;
  dpi: [number, number] | null;
  tags: Record<number, unknown>;
  strips: { offset: number; length: number; rows: number }[];
  xResolution?: number;
  yResolution?: number;
  resolutionUnit?: number;
}

/**
 * The container only: every page's directory, nothing decoded.  Throws
 * TiffError for a file that is no TIFF, and BifaxError (code LIMIT) for one
 * over maxPages, maxStripRecords or maxFilePixels.
 */
export function tiffPages(bytes: Bytes, options?: ContainerOptions): TiffPages;
/** One page decoded, each distinct strip once; throws the page's error, TiffError or BifaxError with page, strip and partial. */
export function readTiffPage(bytes: Bytes, page: TiffPage, options?: DecodeOptions): TiffImage;
/** Every page of a JBIG or T.85 TIFF file, or the first fault thrown (TiffError, or BifaxError with page). */
export function readTiff(bytes: Bytes, options?: TiffOptions): TiffImage[];

/** RGBA pixels for an ImageData. */
export function toRGBA(image: Image, colours?: { black?: number[]; white?: number[] }): Uint8ClampedArray;

export function rowBytes(width: number): number;
export function strerror(code: number): string;
/** The library's version, "MAJOR.MINOR.PATCH" ('' until the module is loaded). */
export let version: string;
export const OPTION_NAMES: readonly string[];
export const DEFAULT_MAX_PIXELS: number;
export const DEFAULT_MAX_WIDTH: number;
export const DEFAULT_MAX_TOTAL_PIXELS: number;
export const DEFAULT_MAX_PAGES: number;
export const DEFAULT_MAX_STRIPS: number;
export const DEFAULT_MAX_STRIP_RECORDS: number;
export const DEFAULT_MAX_FILE_PIXELS: number;

export const OK: number;
export const INTERRUPTED: number;
export const MORE_INPUT: number;
export const NO_MEMORY: number;
export const ABORTED: number;
export const BAD_MARKER: number;
export const INVALID: number;
export const UNSUPPORTED: number;
export const INVALID_D_BELOW_DL: number;
export const INVALID_FILL: number;
export const INVALID_ORDER: number;
export const INVALID_OPTIONS: number;
export const INVALID_P_ZERO: number;
export const INVALID_XD_ZERO: number;
export const INVALID_YD_ZERO: number;
export const INVALID_L0_ZERO: number;
export const INVALID_MX: number;
export const INVALID_ATMOVE: number;
export const INVALID_NEWLEN_HEIGHT: number;
export const INVALID_NEWLEN: number;
export const INVALID_STRIPE_DATA: number;
export const UNSUPPORTED_DL: number;
export const UNSUPPORTED_D: number;
export const UNSUPPORTED_P: number;
export const UNSUPPORTED_MY: number;
export const UNSUPPORTED_OPTIONS: number;
export const UNSUPPORTED_ATMOVE: number;
/** A decode stopped by maxPixels (not a library code). */
export const LIMIT: number;
