// SPDX-License-Identifier: MIT
/**
 * The pages of a TIFF file whose strips are whole streams: Compression 34661
 * (JBIG) and 9 (T.85).  Only the container is read here; every strip is
 * handed to the caller's decoder.  Files come from anywhere, so every offset
 * and count is checked against the file before it is used, the whole chain
 * of page directories is walked before any decoding (a file cut short is
 * refused, never read as one with fewer pages), and nothing is allocated
 * from what the tags announce: a page's memory is that of rows decoded.
 */

export const JBIG = 34661;
export const T85 = 9;

/** Far beyond any fax document; stops a chain of tiny directories early. */
const MAX_PAGES = 10000;

const WHITE_IS_ZERO = 0;
const BLACK_IS_ZERO = 1;

const TAGS = {
  256: 'ImageWidth', 257: 'ImageLength', 258: 'BitsPerSample', 259: 'Compression',
  262: 'PhotometricInterpretation', 273: 'StripOffsets', 277: 'SamplesPerPixel',
  278: 'RowsPerStrip', 279: 'StripByteCounts', 282: 'XResolution', 283: 'YResolution',
  296: 'ResolutionUnit', 322: 'TileWidth', 324: 'TileOffsets',
};
const TAG = Object.fromEntries(Object.entries(TAGS).map(([code, name]) => [name, Number(code)]));

const SHORT = 3;
const LONG = 4;
const RATIONAL = 5;
const FIELD_SIZES = { [SHORT]: 2, [LONG]: 4, [RATIONAL]: 8 };
const INTEGER = [SHORT, LONG];

/** A file that is not a readable JBIG or T.85 TIFF; page (from 1) when one is at fault. */
export class TiffError extends Error {
  constructor(message, page) {
    super(page ? `page ${page}: ${message}` : message);
    this.name = 'TiffError';
    if (page) this.page = page;
  }
}

/** The file's header: byte order and the offset of the first directory. */
function open(bytes) {
  if (bytes.length < 8) throw new TiffError(`not a TIFF file (${bytes.length} bytes)`);
  const order = String.fromCharCode(bytes[0], bytes[1]);
  if (order !== 'II' && order !== 'MM') throw new TiffError('not a TIFF file (no byte order mark)');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const little = order === 'II';
  const file = {
    size: bytes.length,
    u16: (at) => view.getUint16(at, little),
    u32: (at) => view.getUint32(at, little),
  };
  const magic = file.u16(2);
  if (magic === 43) throw new TiffError('BigTIFF is not supported');
  if (magic !== 42) throw new TiffError(`not a TIFF file (magic number ${magic})`);
  return file;
}

/** Every page's directory, as a map from tag to the offset of its entry. */
function directories(file) {
  const seen = new Set();
  const pages = [];
  let offset = file.u32(4);
  if (offset === 0) throw new TiffError('no pages');
  while (offset !== 0) {
    const page = pages.length + 1;
    if (page > MAX_PAGES) throw new TiffError(`more than ${MAX_PAGES} pages`);
    if (seen.has(offset)) throw new TiffError(`its directory at ${offset} is that of an earlier page (damaged)`, page);
    seen.add(offset);
    if (offset + 2 > file.size)
      throw new TiffError(`its directory at ${offset} lies outside the file (cut short or damaged)`, page);
    const count = file.u16(offset);
    const next = offset + 2 + 12 * count;
    if (next + 4 > file.size)
      throw new TiffError(`its directory at ${offset} runs past the end of the file (cut short or damaged)`, page);
    const entries = new Map();
    for (let at = offset + 2; at < next; at += 12) {
      const tag = file.u16(at);
      if (!entries.has(tag)) entries.set(tag, at);
    }
    pages.push(entries);
    offset = file.u32(next);
  }
  return pages;
}

/** The values of a tag (an empty list when absent), of one of the given field types. */
function values(file, entries, tag, types, page) {
  const at = entries.get(tag);
  if (at === undefined) return [];
  const name = TAGS[tag];
  const type = file.u16(at + 2);
  if (!types.includes(type)) throw new TiffError(`${name} has field type ${type}`, page);
  const count = file.u32(at + 4);
  const size = FIELD_SIZES[type];
  const where = count * size <= 4 ? at + 8 : file.u32(at + 8);
  if (where + count * size > file.size)
    throw new TiffError(`${name}: ${count} values at ${where} run past the end of the file (cut short or damaged)`, page);
  const out = new Array(count);
  for (let i = 0; i < count; i++) {
    const p = where + i * size;
    if (type === SHORT) out[i] = file.u16(p);
    else if (type === LONG) out[i] = file.u32(p);
    else out[i] = [file.u32(p), file.u32(p + 4)];
  }
  return out;
}

/** A tag's single value, or fallback when absent (undefined: required). */
function value(file, entries, tag, page, fallback) {
  const list = values(file, entries, tag, INTEGER, page);
  if (list.length > 0) return list[0];
  if (fallback === undefined) throw new TiffError(`no ${TAGS[tag]}`, page);
  return fallback;
}

/** What a page's directory says: its size, kind, strips and resolution. */
function describe(file, entries, page) {
  const compression = value(file, entries, TAG.Compression, page, 1);
  if (compression !== JBIG && compression !== T85)
    throw new TiffError(`compression ${compression} is not JBIG or T.85`, page);
  const photometric = value(file, entries, TAG.PhotometricInterpretation, page, WHITE_IS_ZERO);
  if (photometric !== WHITE_IS_ZERO && photometric !== BLACK_IS_ZERO)
    throw new TiffError(`PhotometricInterpretation ${photometric} is not bi-level`, page);
  const samples = value(file, entries, TAG.SamplesPerPixel, page, 1);
  const bits = values(file, entries, TAG.BitsPerSample, INTEGER, page);
  if (samples !== 1 || bits.some((b) => b !== 1))
    throw new TiffError(`${samples} samples of ${bits.join(',') || 1} bits per pixel; a stream has 1 of 1`, page);
  if (entries.has(TAG.TileWidth) || entries.has(TAG.TileOffsets))
    throw new TiffError('tiled; a page of streams has strips', page);
  const width = value(file, entries, TAG.ImageWidth, page);
  const height = value(file, entries, TAG.ImageLength, page);
  if (width === 0 || height === 0) throw new TiffError(`no image (${width}x${height})`, page);
  const rowsPerStrip = Math.min(value(file, entries, TAG.RowsPerStrip, page, height), height);
  if (rowsPerStrip === 0) throw new TiffError('RowsPerStrip 0', page);

  const offsets = values(file, entries, TAG.StripOffsets, INTEGER, page);
  const counts = values(file, entries, TAG.StripByteCounts, INTEGER, page);
  const expected = Math.ceil(height / rowsPerStrip);
  if (offsets.length !== expected || counts.length !== expected)
    throw new TiffError(`${offsets.length} strip offsets and ${counts.length} byte counts, `
      + `${expected} expected from ${height} rows of ${rowsPerStrip}`, page);
  const strips = offsets.map((offset, i) => {
    if (offset + counts[i] > file.size)
      throw new TiffError(`strip ${i + 1}: ${counts[i]} bytes at ${offset} run past the end of the file `
        + '(cut short or damaged)', page);
    return { offset, length: counts[i], rows: Math.min(rowsPerStrip, height - i * rowsPerStrip) };
  });

  const fields = { width, height, compression, photometric };
  const [x] = values(file, entries, TAG.XResolution, [RATIONAL], page);
  const [y] = values(file, entries, TAG.YResolution, [RATIONAL], page);
  if (x && y && x[1] !== 0 && y[1] !== 0) {
    fields.xResolution = x[0] / x[1];
    fields.yResolution = y[0] / y[1];
    fields.resolutionUnit = value(file, entries, TAG.ResolutionUnit, page, 2); // absent: inches
  }
  return { fields, strips };
}

/** Flips every pixel of a row-packed image in place, keeping padding bits clear. */
function invert(data, width) {
  const stride = Math.ceil(width / 8);
  const last = (0xff00 >> (width % 8 || 8)) & 0xff;
  for (let i = 0; i < data.length; i++) data[i] = ~data[i];
  for (let i = stride - 1; i < data.length; i += stride) data[i] &= last;
}

/** Decodes a page's strips with decodeStream and stacks them. */
function decodePage(bytes, { fields, strips }, page, decodeStream) {
  const { width, height } = fields;
  const parts = strips.map(({ offset, length, rows }, i) => {
    let image;
    try {
      image = decodeStream(bytes.subarray(offset, offset + length));
    } catch (error) {
      if (error !== null && typeof error === 'object') Object.assign(error, { page, strip: { offset, length } });
      throw error;
    }
    const where = strips.length > 1 ? `strip ${i + 1}: ` : '';
    if (image.width !== width) throw new TiffError(`${where}stream ${image.width} pixels wide, ImageWidth ${width}`, page);
    if (image.height !== rows) throw new TiffError(`${where}stream of ${image.height} rows, ${rows} expected`, page);
    return image.data;
  });
  let data = parts[0];
  if (parts.length > 1) {
    data = new Uint8Array(Math.ceil(width / 8) * height);
    let at = 0;
    for (const part of parts) {
      data.set(part, at);
      at += part.length;
    }
  }
  if (fields.photometric === BLACK_IS_ZERO) invert(data, width);
  return { ...fields, data, strips: strips.map(({ offset, length }) => ({ offset, length })) };
}

/**
 * The pages of a JBIG or T.85 TIFF file (bytes: Uint8Array) as
 * { width, height, data, compression, photometric, strips } (data 1 =
 * black; strips the { offset, length } of each strip's stream in the file),
 * with xResolution, yResolution and resolutionUnit when the page gives them.
 * decodeStream(stream) decodes one strip to { width, height, data }.
 * Before any decoding, a page of more than maxPixels and pages of more than
 * maxTotalPixels together (by their tags) are refused with the error
 * tooLarge(detail) makes, since every page is returned at once: a small
 * file of many pages must not claim memory without bound.  Throws TiffError
 * for the container, and lets the decoder's errors through with the page
 * (from 1) and the failing strip's { offset, length } added as error.page
 * and error.strip.
 */
export function readTiffPages(bytes, decodeStream, {
  maxPixels = Infinity, maxTotalPixels = Infinity, tooLarge = (detail) => new TiffError(detail),
} = {}) {
  const file = open(bytes);
  let total = 0;
  const descriptions = directories(file).map((entries, i) => {
    const description = describe(file, entries, i + 1);
    const { width, height } = description.fields;
    total += width * height;
    let detail = null;
    if (width * height > maxPixels) detail = `${width}x${height} pixels, more than maxPixels=${maxPixels}`;
    else if (total > maxTotalPixels) detail = `pages 1 to ${i + 1} hold ${total} pixels, more than maxTotalPixels=${maxTotalPixels}`;
    if (detail !== null) {
      const error = tooLarge(detail);
      error.page = i + 1;
      throw error;
    }
    return description;
  });
  return descriptions.map((description, i) => decodePage(bytes, description, i + 1, decodeStream));
}
