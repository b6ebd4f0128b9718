// SPDX-License-Identifier: MIT
// The page's resolution in an exported PNG.  Canvases encode PNGs without
// one, so a pHYs chunk (pixels per metre in each direction) is put in after
// the header chunk, replacing any the encoder wrote.

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const METRES_PER_INCH = 0.0254;

let table = null;

/** The CRC of PNG chunks: CRC-32, polynomial 0xedb88320, reflected. */
export function crc32(bytes) {
  if (table === null) {
    table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (const b of bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** A chunk: length, type, data, CRC of type and data. */
function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/**
 * The PNG with [x, y] dots per inch recorded in a pHYs chunk (unit: metre).
 * A resolution that rounds to no whole pixel per metre, or past what the
 * chunk holds, is left out rather than written wrong: the PNG comes back
 * unchanged.  Throws on bytes that are not a PNG.
 */
export function withResolution(png, [x, y]) {
  const bytes = png instanceof Uint8Array ? png : new Uint8Array(png);
  if (bytes.length < 33 || SIGNATURE.some((b, i) => bytes[i] !== b)) throw new Error('not a PNG');
  const perMetre = [x, y].map((dpi) => Math.round(dpi / METRES_PER_INCH));
  if (!perMetre.every((n) => Number.isFinite(n) && n >= 1 && n <= 0xffffffff)) return bytes;
  const data = new Uint8Array(9);
  const view = new DataView(data.buffer);
  view.setUint32(0, perMetre[0]);
  view.setUint32(4, perMetre[1]);
  data[8] = 1;
  // Every chunk but an earlier pHYs, with ours after IHDR (always the first).
  const parts = [bytes.subarray(0, 8)];
  let pos = 8;
  while (pos + 12 <= bytes.length) {
    const length = new DataView(bytes.buffer, bytes.byteOffset + pos, 4).getUint32(0);
    const end = pos + 12 + length;
    if (end > bytes.length) throw new Error('not a PNG');
    const type = String.fromCharCode(...bytes.subarray(pos + 4, pos + 8));
    if (type !== 'pHYs') parts.push(bytes.subarray(pos, end));
    if (type === 'IHDR') parts.push(chunk('pHYs', data));
    pos = end;
  }
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
