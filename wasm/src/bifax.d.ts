// SPDX-License-Identifier: MIT
// Types of the bifax package: bi-level images in the T.85 fax profile of
// JBIG, decoded and encoded by WebAssembly.  Every function is synchronous:
// the module is instantiated when it is imported.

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

/** Every decoding failure. The message is the library's text for the code. */
export class BifaxError extends Error {
  /** Result code: MORE_INPUT for a stream that ended early, LIMIT for one stopped by maxPixels, ... */
  readonly code: number;
  /** Stream bytes the decoder took. */
  readonly consumed: number;
  /** Rows delivered. */
  readonly rows: number;
  /** The rows delivered (for a Decoder, those of the failing call). */
  readonly partial: PartialImage;
  /** For readTiff: the page (1-based) whose stream failed, and where that stream lies in the file. */
  page?: number;
  strip?: { offset: number; length: number };
}

/** A file that is not a readable JBIG or T.85 TIFF. */
export class TiffError extends Error {
  /** The page (1-based) at fault, if one is. */
  page?: number;
}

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
}

/** Never throws for a bad stream. */
export function info(bytes: Bytes, options?: DecodeOptions): StreamInfo;

/** A page of a TIFF file. */
export interface TiffPage extends Image {
  /** 34661 (JBIG) or 9 (T.85). */
  compression: number;
  /** 0 (WhiteIsZero) or 1 (BlackIsZero); data is 1 = black either way. */
  photometric: number;
  /** Where each strip's stream lies in the file (bytes.subarray(offset, offset + length) for info()). */
  strips: { offset: number; length: number }[];
  xResolution?: number;
  yResolution?: number;
  resolutionUnit?: number;
}

export interface TiffOptions extends DecodeOptions {
  /** Pixels of all pages together (every page is returned at once). Default 2^31; Infinity lifts it. */
  maxTotalPixels?: number;
}

/** The pages of a JBIG or T.85 TIFF file. Throws TiffError, or BifaxError with page (LIMIT for pages too large). */
export function readTiff(bytes: Bytes, options?: TiffOptions): TiffPage[];

/** RGBA pixels for an ImageData. */
export function toRGBA(image: Image, colours?: { black?: number[]; white?: number[] }): Uint8ClampedArray;

export function rowBytes(width: number): number;
export function strerror(code: number): string;
/** The library's version, "MAJOR.MINOR.PATCH". */
export const version: string;
export const OPTION_NAMES: readonly string[];
export const DEFAULT_MAX_PIXELS: number;
export const DEFAULT_MAX_WIDTH: number;
export const DEFAULT_MAX_TOTAL_PIXELS: number;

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
