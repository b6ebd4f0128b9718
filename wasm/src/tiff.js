// SPDX-License-Identifier: MIT
/**
 * The pages of a TIFF file whose strips are whole streams: Compression 34661
 * (JBIG) and 9 (T.85).  Only the container is read here; every strip is
 * handed to the caller's decoder.  Files come from anywhere, so the whole
 * chain of page directories and every page's strip fields are bounded by
 * what they announce before anything is allocated for them or decoded:
 * pages, strip records, pixels of the file and of each page.  Offsets and
 * counts are checked against the file before they are used.
 */
import { COMPRESSION_NAMES, describeBytes } from './describe.js';

export const JBIG = 34661;
export const T85 = 9;

export const DEFAULT_MAX_PAGES = 10000;
export const DEFAULT_MAX_STRIPS = 65536;
export const DEFAULT_MAX_STRIP_RECORDS = 1048576;
export const DEFAULT_MAX_FILE_PIXELS = 2 ** 34;

const WHITE_IS_ZERO = 0;
const BLACK_IS_ZERO = 1;

const TAGS = {
  256: 'ImageWidth', 257: 'ImageLength', 258: 'BitsPerSample', 259: 'Compression',
  262: 'PhotometricInterpretation', 273: 'StripOffsets', 277: 'SamplesPerPixel',
  278: 'RowsPerStrip', 279: 'StripByteCounts', 282: 'XResolution', 283: 'YResolution',
  296: 'ResolutionUnit', 322: 'TileWidth', 324: 'TileOffsets',
};
const TAG = Object.fromEntries(Object.entries(TAGS).map(([code, name]) => [name, Number(code)]));

/**
 * Tags that describe the document rather than its pixels, handed to the
 * caller as read: DocumentName, ImageDescription, Make, Model, PageName,
 * XResolution, YResolution, ResolutionUnit, PageNumber, Software, DateTime,
 * Artist, HostComputer, the fax tags (BadFaxLines, CleanFaxData,
 * ConsecutiveBadFaxLines, FaxRecvParams, FaxSubAddress, FaxRecvTime,
 * FaxDcs) and Copyright.
 */
const DESCRIPTIVE = [269, 270, 271, 272, 285, 282, 283, 296, 297, 305, 306, 315, 316,
  326, 327, 328, 34908, 34909, 34910, 34911, 33432];
/** One descriptive value's bytes at most, and all of a file's together: a shared block must not multiply. */
const MAX_TAG_BYTES = 1 << 16;
const MAX_FILE_TAG_BYTES = 1 << 22;

const WANTED = new Set([...Object.keys(TAGS).map(Number), ...DESCRIPTIVE]);

const BYTE = 1;
const ASCII = 2;
const SHORT = 3;
const LONG = 4;
const RATIONAL = 5;
const UNDEFINED = 7;
const SSHORT = 8;
const SLONG = 9;
const SRATIONAL = 10;
const FIELD_SIZES = { [BYTE]: 1, [ASCII]: 1, [SHORT]: 2, [LONG]: 4, [RATIONAL]: 8, [UNDEFINED]: 1,
  [SSHORT]: 2, [SLONG]: 4, [SRATIONAL]: 8 };
const INTEGER = [SHORT, LONG];

/** A file that is not a readable JBIG or T.85 TIFF; page (from 1) when one is at fault. */
export class TiffError extends Error {
  constructor(message, page) {
    super(page ? `page ${page}: ${message}` : message);
    this.name = 'TiffError';
    if (page) this.page = page;
  }
}

/** The file's header: byte order and readers of its fields. */
function open(bytes) {
  const kind = describeBytes(bytes);
  if (kind !== null) throw new TiffError(kind);
  if (bytes.length < 8) throw new TiffError(`not a TIFF file (${bytes.length} bytes)`);
  const order = String.fromCharCode(bytes[0], bytes[1]);
  if (order !== 'II' && order !== 'MM') throw new TiffError('not a TIFF file (no byte order mark)');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const little = order === 'II';
  const file = {
    bytes,
    size: bytes.length,
    u16: (at) => view.getUint16(at, little),
    u32: (at) => view.getUint32(at, little),
    i16: (at) => view.getInt16(at, little),
    i32: (at) => view.getInt32(at, little),
    tagBytes: 0,
    texts: new Map(),
  };
  const magic = file.u16(2);
  if (magic === 43) throw new TiffError('BigTIFF is not supported');
  if (magic !== 42) throw new TiffError(`not a TIFF file (magic number ${magic})`);
  return file;
}

/**
 * Every page's directory, as a map from tag to the offset of its entry (the
 * tags read here only), and the chain's fault after the last of them, if
 * any.  Past maxPages the file is refused at once.
 */
function directories(file, maxPages, limitError) {
  const seen = new Set();
  const pages = [];
  // Directories that do not overlap fit in the file together; overlapping
  // ones could make a small file cost a scan of 65535 entries per page.
  let directoryBytes = 0;
  let offset = file.u32(4);
  if (offset === 0) return { pages, error: new TiffError('no pages') };
  while (offset !== 0) {
    const page = pages.length + 1;
    if (page > maxPages) throw limitError(`more than ${maxPages} pages, over the page limit`);
    const broken = (why) => ({ pages, error: new TiffError(why, page) });
    if (seen.has(offset)) return broken(`its directory at ${offset} is that of an earlier page (damaged)`);
    seen.add(offset);
    if (offset + 2 > file.size) return broken(`its directory at ${offset} lies outside the file (cut short or damaged)`);
    const count = file.u16(offset);
    const next = offset + 2 + 12 * count;
    if (next + 4 > file.size) return broken(`its directory at ${offset} runs past the end of the file (cut short or damaged)`);
    directoryBytes += next + 4 - offset;
    if (directoryBytes > file.size) return broken(`its directory at ${offset} overlaps another (damaged)`);
    const entries = new Map();
    for (let at = offset + 2; at < next; at += 12) {
      const tag = file.u16(at);
      if (WANTED.has(tag) && !entries.has(tag)) entries.set(tag, at);
    }
    pages.push(entries);
    offset = file.u32(next);
  }
  return { pages, error: null };
}

/** Where a field's values lie: { type, count, where, size }, checked against the file. */
function field(file, at, page) {
  const name = TAGS[file.u16(at)] ?? `tag ${file.u16(at)}`;
  const type = file.u16(at + 2);
  const count = file.u32(at + 4);
  const size = (FIELD_SIZES[type] ?? 0) * count;
  const where = size <= 4 ? at + 8 : file.u32(at + 8);
  if (where + size > file.size)
    throw new TiffError(`${name}: ${count} values at ${where} run past the end of the file (cut short or damaged)`, page);
  return { name, type, count, where, size };
}

/** The number of values a tag announces (0 when absent), nothing read. */
function countOf(file, entries, tag) {
  const at = entries.get(tag);
  return at === undefined ? 0 : file.u32(at + 4);
}

/**
 * The values of a tag (an empty list when absent), of one of the given
 * field types; only the first `most` are read.
 */
function values(file, entries, tag, types, page, most = Infinity) {
  const at = entries.get(tag);
  if (at === undefined) return [];
  const { name, type, count, where } = field(file, at, page);
  if (!types.includes(type)) throw new TiffError(`${name} has field type ${type}`, page);
  return readValues(file, type, Math.min(count, most), where);
}

function readValues(file, type, count, where) {
  const size = FIELD_SIZES[type];
  const out = new Array(count);
  for (let i = 0; i < count; i++) {
    const p = where + i * size;
    switch (type) {
      case SHORT: out[i] = file.u16(p); break;
      case LONG: out[i] = file.u32(p); break;
      case SSHORT: out[i] = file.i16(p); break;
      case SLONG: out[i] = file.i32(p); break;
      case RATIONAL: out[i] = [file.u32(p), file.u32(p + 4)]; break;
      case SRATIONAL: out[i] = [file.i32(p), file.i32(p + 4)]; break;
      default: out[i] = file.bytes[p];
    }
  }
  return out;
}

/** A tag's single value, or fallback when absent (undefined: required). */
function value(file, entries, tag, page, fallback) {
  const list = values(file, entries, tag, INTEGER, page, 1);
  if (list.length > 0) return list[0];
  if (fallback === undefined) throw new TiffError(`no ${TAGS[tag]}`, page);
  return fallback;
}

/**
 * The descriptive tags as read: ASCII as a string, BYTE and UNDEFINED as
 * bytes, one number (a RATIONAL as [numerator, denominator]) or a list.  A
 * field of an unknown type, over MAX_TAG_BYTES, or past the file's budget
 * of such bytes is left out; one past the end of the file is the page's
 * fault (the file is cut short).  A text that pages share (a sender's
 * name on every page) is read once and costs the budget once.
 */
function descriptiveTags(file, entries, page) {
  const tags = {};
  for (const tag of DESCRIPTIVE) {
    const at = entries.get(tag);
    if (at === undefined) continue;
    const f = field(file, at, page);
    const key = `${f.where}:${f.count}`;
    if (f.type === ASCII && file.texts.has(key)) {
      tags[tag] = file.texts.get(key);
      continue;
    }
    if (FIELD_SIZES[f.type] === undefined || f.size > MAX_TAG_BYTES || file.tagBytes + f.size > MAX_FILE_TAG_BYTES) continue;
    file.tagBytes += f.size;
    if (f.type === ASCII) {
      let end = f.where + f.count;
      while (end > f.where && file.bytes[end - 1] === 0) end--;
      tags[tag] = new TextDecoder('latin1').decode(file.bytes.subarray(f.where, end));
      file.texts.set(key, tags[tag]);
    } else if (f.type === BYTE || f.type === UNDEFINED) {
      tags[tag] = file.bytes.slice(f.where, f.where + f.count);
    } else {
      const list = readValues(file, f.type, f.count, f.where);
      tags[tag] = list.length === 1 ? list[0] : list;
    }
  }
  return tags;
}

const UNIT_INCHES = 2;
const UNIT_CENTIMETRES = 3;

/** [x, y] dots per inch, or null when the page gives no absolute resolution. */
function dotsPerInch(file, entries, page) {
  const [x] = values(file, entries, TAG.XResolution, [RATIONAL], page, 1);
  const [y] = values(file, entries, TAG.YResolution, [RATIONAL], page, 1);
  const unit = value(file, entries, TAG.ResolutionUnit, page, UNIT_INCHES);
  if (!x || !y || x[1] === 0 || y[1] === 0 || x[0] === 0 || y[0] === 0) return null;
  const scale = { [UNIT_INCHES]: 1, [UNIT_CENTIMETRES]: 2.54 }[unit];
  return scale === undefined ? null : [x[0] / x[1] * scale, y[0] / y[1] * scale];
}

/**
 * What a page's directory says.  Fills page (number, width, height,
 * compression, photometric, dpi, tags, strips) as far as it can and
 * returns it; a fault sets page.error instead of throwing.
 */
function describePage(file, entries, page, lim, limitError) {
  const n = page.number;
  try {
    page.tags = descriptiveTags(file, entries, n);
    page.dpi = dotsPerInch(file, entries, n);
    const compression = value(file, entries, TAG.Compression, n, 1);
    page.compression = compression;
    page.width = value(file, entries, TAG.ImageWidth, n, 0);
    page.height = value(file, entries, TAG.ImageLength, n, 0);
    if (compression !== JBIG && compression !== T85)
      throw new TiffError(`Compression ${compression} (${COMPRESSION_NAMES[compression] ?? 'unknown'}), not JBIG or T.85`, n);
    const photometric = value(file, entries, TAG.PhotometricInterpretation, n, WHITE_IS_ZERO);
    page.photometric = photometric;
    if (photometric !== WHITE_IS_ZERO && photometric !== BLACK_IS_ZERO)
      throw new TiffError(`PhotometricInterpretation ${photometric} is not bi-level`, n);
    const samples = value(file, entries, TAG.SamplesPerPixel, n, 1);
    const bits = values(file, entries, TAG.BitsPerSample, INTEGER, n, 8);
    if (samples !== 1 || bits.some((b) => b !== 1))
      throw new TiffError(`${samples} samples of ${bits.join(',') || 1} bits per pixel; a stream has 1 of 1`, n);
    if (entries.has(TAG.TileWidth) || entries.has(TAG.TileOffsets))
      throw new TiffError('tiled; a page of streams has strips', n);
    const { width, height } = page;
    if (!entries.has(TAG.ImageWidth)) throw new TiffError('no ImageWidth', n);
    if (!entries.has(TAG.ImageLength)) throw new TiffError('no ImageLength', n);
    if (width === 0 || height === 0) throw new TiffError(`no image (${width}x${height})`, n);
    if (width * height > lim.maxPixels)
      throw limitError(`page of ${width} × ${height} pixels is over the pixel limit of ${lim.maxPixels}`, n);
    const rowsPerStrip = Math.min(value(file, entries, TAG.RowsPerStrip, n, height), height);
    if (rowsPerStrip === 0) throw new TiffError('RowsPerStrip 0', n);

    // The counts first: nothing is read for a page announcing more strips than it may have.
    const offsetCount = countOf(file, entries, TAG.StripOffsets);
    const byteCount = countOf(file, entries, TAG.StripByteCounts);
    const most = Math.max(offsetCount, byteCount);
    if (most > lim.maxStrips) throw limitError(`${most} strips, over the strip limit of ${lim.maxStrips} per page`, n);
    const expected = Math.ceil(height / rowsPerStrip);
    if (offsetCount !== expected || byteCount !== expected)
      throw new TiffError(`${offsetCount} strip offsets and ${byteCount} byte counts, `
        + `${expected} expected from ${height} rows of ${rowsPerStrip}`, n);
    const offsets = values(file, entries, TAG.StripOffsets, INTEGER, n);
    const counts = values(file, entries, TAG.StripByteCounts, INTEGER, n);
    page.strips = offsets.map((offset, i) => {
      if (offset + counts[i] > file.size)
        throw new TiffError(`strip ${i + 1}: ${counts[i]} bytes at ${offset} run past the end of the file `
          + '(cut short or damaged)', n);
      return { offset, length: counts[i], rows: Math.min(rowsPerStrip, height - i * rowsPerStrip) };
    });
  } catch (error) {
    // The file's faults only; anything else is ours and must not pass for the page's.
    if (!(error instanceof TiffError) && error?.name !== 'BifaxError') throw error;
    page.strips = [];
    page.error = error;
  }
  return page;
}

/** An integer limit, or Infinity for none. */
function checkLimit(name, value) {
  if (value === Infinity) return value;
  if (!Number.isInteger(value) || value < 1 || value > Number.MAX_SAFE_INTEGER)
    throw new RangeError(`${name} must be an integer 1 .. ${Number.MAX_SAFE_INTEGER} or Infinity (got ${value})`);
  return value;
}

/**
 * The pages of a JBIG or T.85 TIFF file (bytes: Uint8Array), nothing
 * decoded: { pages, error } as tiffPages() documents.  limitError(message,
 * page) makes the error for a limit (page: undefined for the file's).
 */
export function listPages(bytes, options, limitError) {
  const lim = {
    maxPixels: checkLimit('maxPixels', options.maxPixels),
    maxPages: checkLimit('maxPages', options.maxPages ?? DEFAULT_MAX_PAGES),
    maxStrips: checkLimit('maxStrips', options.maxStrips ?? DEFAULT_MAX_STRIPS),
    maxStripRecords: checkLimit('maxStripRecords', options.maxStripRecords ?? DEFAULT_MAX_STRIP_RECORDS),
    maxFilePixels: checkLimit('maxFilePixels', options.maxFilePixels ?? DEFAULT_MAX_FILE_PIXELS),
  };
  const file = open(bytes);
  const chain = directories(file, lim.maxPages, limitError);

  // What the whole file announces, from the fields' counts alone.
  let records = 0;
  let pixels = 0;
  for (const entries of chain.pages) {
    records += countOf(file, entries, TAG.StripOffsets);
    try {
      pixels += value(file, entries, TAG.ImageWidth, 0, 0) * value(file, entries, TAG.ImageLength, 0, 0);
    } catch {
      // The page's own fault, reported with it.
    }
  }
  if (records > lim.maxStripRecords)
    throw limitError(`${records} strip records in the file, over the strip record limit of ${lim.maxStripRecords}`);
  if (pixels > lim.maxFilePixels)
    throw limitError(`the file's pages announce ${pixels} pixels, over the file pixel limit of ${lim.maxFilePixels}`);

  const pages = chain.pages.map((entries, i) => describePage(file, entries, {
    number: i + 1, width: 0, height: 0, compression: null, photometric: null, dpi: null,
    strips: [], tags: {}, error: null,
  }, lim, limitError));
  refuseOverlaps(pages);
  return { pages, error: chain.error };
}

/**
 * A real file places each strip on its own.  Strips that overlap would
 * have the decoder read the same bytes again and again (a stream can hold
 * megabytes of comments before its rows), so the later page of two whose
 * strips overlap is at fault; a strip repeated whole, within a page or
 * across pages, is one strip, decoded once per call.  Then the distinct
 * strips of a call add up to no more bytes than the file.
 */
function refuseOverlaps(pages) {
  const strips = [];
  for (const page of pages)
    page.strips.forEach(({ offset, length }, i) => { if (length > 0) strips.push({ offset, length, page, i }); });
  strips.sort((a, b) => a.offset - b.offset || a.length - b.length || a.page.number - b.page.number);
  let holder = null;
  for (const strip of strips) {
    if (holder !== null && strip.offset === holder.offset && strip.length === holder.length) continue;
    if (holder !== null && strip.offset < holder.offset + holder.length) {
      const culprit = strip.page.number >= holder.page.number ? strip : holder;
      if (culprit.page.error === null) {
        culprit.page.error = new TiffError(`strip ${culprit.i + 1} overlaps another strip (damaged)`, culprit.page.number);
        culprit.page.strips = [];
      }
    }
    if (holder === null || strip.offset + strip.length > holder.offset + holder.length) holder = strip;
  }
}

/** Flips every pixel of a row-packed image in place, keeping padding bits clear. */
function invert(data, width) {
  const stride = Math.ceil(width / 8);
  const last = (0xff00 >> (width % 8 || 8)) & 0xff;
  for (let i = 0; i < data.length; i++) data[i] = ~data[i];
  for (let i = stride - 1; i < data.length; i += stride) data[i] &= last;
}

function stack(parts, length) {
  if (parts.length === 1 && parts[0].length === length) return parts[0];
  const data = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    data.set(part, at);
    at += part.length;
  }
  return data;
}

/**
 * One page decoded: { number, width, height, data, compression,
 * photometric, dpi, tags, strips, and xResolution, yResolution,
 * resolutionUnit when given } with data 1 = black.
 * decodeStrip(stream, width, rows) decodes a strip with a pixel cap of
 * width x rows, returning { width, height, data } or throwing (a
 * BifaxError; its announced: the height the stream's header announced).
 * cache: strips decoded in this call by "offset:length", so a strip that
 * several records share is decoded once.  A fault throws with page,
 * strip ({ index, offset, length }) and partial: the page's rows decoded
 * before it.
 */
export function decodePage(bytes, page, decodeStrip, cache, limitCode) {
  const n = page.number;
  if (page.error) throw page.error;
  const { width, height, strips } = page;
  const stride = Math.ceil(width / 8);
  const parts = [];
  let rows = 0;
  const fail = (error, i, more) => {
    if (more) parts.push(more);
    const data = stack(parts, rows * stride + (more ? more.length : 0));
    if (page.photometric === BLACK_IS_ZERO) invert(data, width);
    const { offset, length } = strips[i];
    error.page = n;
    error.strip = { index: i + 1, offset, length };
    error.partial = { width, height: data.length / stride, data };
    if (error.name === 'BifaxError') {
      error.rows = error.partial.height;
      if (!error.message.startsWith(`page ${n}: `)) error.message = `page ${n}: ${error.message}`;
    }
    return error;
  };
  strips.forEach(({ offset, length, rows: expected }, i) => {
    const where = strips.length > 1 ? `strip ${i + 1}: ` : '';
    if (offset + length > bytes.length)
      throw fail(new TiffError(`${where}${length} bytes at ${offset} run past the end of the file`, n), i);
    const key = `${offset}:${length}`;
    let image = cache.get(key);
    if (image === undefined) {
      try {
        image = decodeStrip(bytes.subarray(offset, offset + length), width, expected);
      } catch (error) {
        if (error === null || typeof error !== 'object' || error.name !== 'BifaxError') throw error;
        const got = error.partial && error.partial.width === width ? error.partial.data : null;
        if (error.code !== limitCode || error.announced === undefined) throw fail(error, i, got);
        // Stopped by the strip's own cap: its stream holds more rows than the strip.
        throw fail(new TiffError(`${where}stream of ${error.announced} rows, ${expected} expected`, n), i, got);
      }
      cache.set(key, image);
    } else {
      image = { ...image, data: image.data.slice() };
    }
    if (image.width !== width) throw fail(new TiffError(`${where}stream ${image.width} pixels wide, ImageWidth ${width}`, n), i);
    if (image.height !== expected)
      throw fail(new TiffError(`${where}stream of ${image.height} rows, ${expected} expected`, n), i, image.data);
    parts.push(image.data);
    rows += expected;
  });
  let own = stack(parts, stride * height);
  if (page.photometric === BLACK_IS_ZERO) {
    // A page of one strip holds the cached rows themselves: another record may share them.
    if (own === parts[0]) own = own.slice();
    invert(own, width);
  }
  const result = {
    number: n, width, height, data: own, compression: page.compression, photometric: page.photometric,
    dpi: page.dpi, tags: page.tags, strips: strips.map((s) => ({ ...s })),
  };
  const { 282: x, 283: y, 296: unit } = page.tags;
  if (Array.isArray(x) && Array.isArray(y) && x[1] !== 0 && y[1] !== 0) {
    result.xResolution = x[0] / x[1];
    result.yResolution = y[0] / y[1];
    result.resolutionUnit = typeof unit === 'number' ? unit : UNIT_INCHES;
  }
  return result;
}
