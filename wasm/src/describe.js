// SPDX-License-Identifier: MIT
/**
 * What a file is, by its first bytes, for files that are neither a stream
 * nor a TIFF: an error then names the file's kind instead of reading its
 * bytes as a stream header.
 */

const NOT_A_STREAM = ', not a JBIG/T.85 stream';
const WHITESPACE = [0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d];

function startsWith(bytes, signature, at = 0) {
  if (bytes.length < at + signature.length) return false;
  for (let i = 0; i < signature.length; i++) {
    const want = signature[i];
    if (want !== null && bytes[at + i] !== (typeof want === 'string' ? want.charCodeAt(0) : want)) return false;
  }
  return true;
}

const text = (s) => [...s];

/** [test, kind]; the first that matches names the file. */
const KINDS = [
  [(b) => startsWith(b, [0x89, ...text('PNG'), 0x0d, 0x0a, 0x1a, 0x0a]), 'a PNG image'],
  [(b) => startsWith(b, [0xff, 0xd8, 0xff]), 'a JPEG image'],
  [(b) => startsWith(b, text('%PDF-')), 'a PDF document'],
  [(b) => startsWith(b, text('GIF87a')) || startsWith(b, text('GIF89a')), 'a GIF image'],
  // "BM" alone is too common a start; the file size field must cover the data.
  [(b, length) => startsWith(b, text('BM')) && b.length >= 6
    && (b[2] | (b[3] << 8) | (b[4] << 16)) + b[5] * 2 ** 24 >= length, 'a BMP image'],
  [(b) => b.length >= 3 && b[0] === 0x50 && b[1] >= 0x31 && b[1] <= 0x36 && WHITESPACE.includes(b[2]),
    'a PBM/PGM/PPM image'],
  [(b) => startsWith(b, [...text('RIFF'), null, null, null, null, ...text('WEBP')]), 'a WebP image'],
  [(b) => startsWith(b, [0x1f, 0x8b]), 'a gzip file'],
  [(b) => startsWith(b, [...text('PK'), 0x03, 0x04]), 'a ZIP archive'],
];

/**
 * What the bytes are when they are plainly no stream: "empty file", "a PNG
 * image, not a JBIG/T.85 stream", ...; null when they may be a stream or a
 * TIFF.  bytes: the file's first bytes (16 are enough) or all of it;
 * length: the file's length.
 */
export function describeBytes(bytes, length = bytes.length) {
  if (length === 0) return 'empty file';
  for (const [test, kind] of KINDS) if (test(bytes, length)) return kind + NOT_A_STREAM;
  return null;
}

/** TIFF Compression values by name, for a page of another compression. */
export const COMPRESSION_NAMES = {
  1: 'none', 2: 'CCITT RLE', 3: 'CCITT Group 3', 4: 'CCITT Group 4', 5: 'LZW', 6: 'old-style JPEG', 7: 'JPEG',
  8: 'Deflate', 32773: 'PackBits', 32946: 'Deflate',
};
