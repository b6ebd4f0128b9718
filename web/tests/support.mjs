// SPDX-License-Identifier: MIT
// Shared by the viewer's tests: a small TIFF writer for the files they
// make, and what a PNG says of its resolution.

/**
 * A classic little-endian TIFF, one strip per page holding its whole
 * stream, each page's directory after its strip.  A page is { width,
 * height, stream, compression, dpi?: [x, y] } (dots per inch, written as
 * rationals with ResolutionUnit inch).
 */
export function tiff(pages) {
  const parts = [];
  let size = 8;
  const place = (bytes) => {
    const at = size;
    parts.push(bytes);
    size += bytes.length;
    if (size & 1) {
      parts.push(new Uint8Array(1));
      size++;
    }
    return at;
  };
  const rational = (value) => {
    const bytes = new DataView(new ArrayBuffer(8));
    bytes.setUint32(0, Math.round(value * 100), true);
    bytes.setUint32(4, 100, true);
    return place(new Uint8Array(bytes.buffer));
  };
  const header = new DataView(new ArrayBuffer(8));
  header.setUint16(0, 0x4949, true);
  header.setUint16(2, 42, true);
  let link = { view: header, at: 4 };
  for (const { width, height, stream, compression, dpi } of pages) {
    const offset = place(stream);
    const entries = [
      [254, 4, 2], [256, 4, width], [257, 4, height], [258, 3, 1], [259, 3, compression], [262, 3, 0],
      [273, 4, offset], [277, 3, 1], [278, 4, height], [279, 4, stream.length],
    ];
    if (dpi) entries.push([282, 5, rational(dpi[0])], [283, 5, rational(dpi[1])], [296, 3, 2]);
    entries.sort(([a], [b]) => a - b);
    const ifd = new DataView(new ArrayBuffer(2 + 12 * entries.length + 4));
    ifd.setUint16(0, entries.length, true);
    entries.forEach(([tag, type, value], i) => {
      ifd.setUint16(2 + 12 * i, tag, true);
      ifd.setUint16(4 + 12 * i, type, true);
      ifd.setUint32(6 + 12 * i, 1, true);
      if (type === 3) ifd.setUint16(10 + 12 * i, value, true);
      else ifd.setUint32(10 + 12 * i, value, true);
    });
    link.view.setUint32(link.at, place(new Uint8Array(ifd.buffer)), true);
    link = { view: ifd, at: ifd.byteLength - 4 };
  }
  return Buffer.concat([new Uint8Array(header.buffer), ...parts]);
}

/** CRC-32 as PNG chunks carry it, computed bit by bit. */
function crc(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/**
 * The chunks of a PNG: [{ type, data }], each one's CRC checked (throws on
 * a wrong one or a PNG that does not end with IEND).
 */
export function pngChunks(png) {
  const bytes = Buffer.from(png);
  const chunks = [];
  let pos = 8;
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('latin1', pos + 4, pos + 8);
    const data = bytes.subarray(pos + 8, pos + 8 + length);
    if (bytes.readUInt32BE(pos + 8 + length) !== crc(bytes.subarray(pos + 4, pos + 8 + length)))
      throw new Error(`PNG chunk ${type}: wrong CRC`);
    chunks.push({ type, data });
    pos += 12 + length;
  }
  if (chunks.at(-1)?.type !== 'IEND') throw new Error('PNG does not end with IEND');
  return chunks;
}
