// SPDX-License-Identifier: MIT
// TIFF files built field by field, for structures no honest writer makes:
// strips and lists shared between records and pages, counts that announce
// far more than the file holds.  Used by the hostile-container tests and the
// TIFF fuzzer.

export const SHORT = 3;
export const LONG = 4;
export const RATIONAL = 5;
const SIZE = { 1: 1, 2: 1, [SHORT]: 2, [LONG]: 4, [RATIONAL]: 8, 7: 1 };

/**
 * A little-endian classic TIFF: blobs ({ name: Uint8Array }) after the
 * header, then the directories, each [tag, type, count, value] sorted by
 * tag, value a number held in the entry or a blob's name (its offset).
 * ifds[i].next, when given, is the offset written as the next directory's
 * (default: the following directory, 0 after the last).  Returns
 * { bytes, blobAt, ifdAt }.
 */
export function rawTiff({ blobs = {}, ifds }) {
  const blobAt = {};
  let pos = 8;
  for (const [name, blob] of Object.entries(blobs)) {
    blobAt[name] = pos;
    pos += blob.length + (blob.length & 1);
  }
  const ifdAt = [];
  for (const ifd of ifds) {
    ifdAt.push(pos);
    pos += 6 + 12 * ifd.entries.length;
  }
  const bytes = new Uint8Array(pos);
  const view = new DataView(bytes.buffer);
  bytes.set([0x49, 0x49, 42, 0]);
  view.setUint32(4, ifdAt[0] ?? 0, true);
  for (const [name, blob] of Object.entries(blobs)) bytes.set(blob, blobAt[name]);
  ifds.forEach((ifd, i) => {
    let at = ifdAt[i];
    view.setUint16(at, ifd.entries.length, true);
    at += 2;
    for (const [tag, type, count, value] of [...ifd.entries].sort((a, b) => a[0] - b[0])) {
      view.setUint16(at, tag, true);
      view.setUint16(at + 2, type, true);
      view.setUint32(at + 4, count, true);
      if (typeof value === 'string') view.setUint32(at + 8, blobAt[value], true);
      else if (SIZE[type] * count <= 2 && type === SHORT) view.setUint16(at + 8, value, true);
      else view.setUint32(at + 8, value, true);
      at += 12;
    }
    view.setUint32(at, ifd.next ?? ifdAt[i + 1] ?? 0, true);
  });
  return { bytes, blobAt, ifdAt };
}

/** The entries of a bi-level JBIG page whose strips are given as fields. */
export function pageEntries(width, height, rowsPerStrip, strips, offsets, counts) {
  return [
    [256, LONG, 1, width], [257, LONG, 1, height], [258, SHORT, 1, 1], [259, SHORT, 1, 34661], [262, SHORT, 1, 0],
    [273, LONG, strips, offsets], [277, SHORT, 1, 1], [278, LONG, 1, rowsPerStrip], [279, LONG, strips, counts],
  ];
}

/** Values as a blob of little-endian LONGs. */
export function longs(values) {
  const out = new Uint8Array(4 * values.length);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => view.setUint32(4 * i, v, true));
  return out;
}

/** A blob of count LONGs, all `value`. */
function repeated(value, count) {
  return longs(new Array(count).fill(value));
}

/**
 * The hostile classes: { name, build(bifax) -> bytes, expect } where
 * expect is { image: [width, height] } (the one page), { pages: count } or
 * { error, code?, message }.
 */
export const BOMBS = [
  {
    name: '1000 pages of 8192 x 10922 sharing one strip',
    build(bifax) {
      const stream = bifax.encode({ width: 8192, height: 10922, data: new Uint8Array(1024 * 10922) });
      const ifds = Array.from({ length: 1000 }, () => ({ entries: pageEntries(8192, 10922, 10922, 1, 'strip', stream.length) }));
      return rawTiff({ blobs: { strip: stream }, ifds }).bytes;
    },
    expect: { error: 'BifaxError', code: 'LIMIT',
      message: "the file's pages announce 89473024000 pixels, over the file pixel limit of 17179869184" },
  },
  {
    name: '20,000 strips pointing at one large block',
    build(bifax) {
      const noise = new Uint8Array(216 * 2).map((_, i) => (i * 2654435761) >>> 24);
      const block = new Uint8Array(80000);
      block.set(bifax.encode({ width: 1728, height: 2, data: noise }));
      // The offsets' list is a blob too: lay it out after the block.
      const { blobAt } = rawTiff({ blobs: { block }, ifds: [] });
      return rawTiff({
        blobs: { block, offsets: repeated(blobAt.block, 20000), counts: repeated(block.length, 20000) },
        ifds: [{ entries: pageEntries(1728, 40000, 2, 20000, 'offsets', 'counts') }],
      }).bytes;
    },
    expect: { image: [1728, 40000] },
  },
  {
    name: '200,000 strips pointing at one large block',
    build(bifax) {
      const block = new Uint8Array(80000);
      block.set(bifax.encode({ width: 8, height: 2, data: Uint8Array.of(0x5a, 0xa5) }));
      return rawTiff({
        blobs: { block, offsets: repeated(8, 200000), counts: repeated(block.length, 200000) },
        ifds: [{ entries: pageEntries(8, 400000, 2, 200000, 'offsets', 'counts') }],
      }).bytes;
    },
    expect: { error: 'BifaxError', code: 'LIMIT', message: 'page 1: 200000 strips, over the strip limit of 65536 per page' },
  },
  {
    name: '100 strips of one small VLENGTH stream announcing 2^32 - 1 rows',
    build() {
      // A white stripe of 2^32 - 1 rows that VLENGTH lets end anywhere: every row comes from nothing.
      const stream = new Uint8Array(22);
      stream.set([0, 0, 1, 0, 0, 0, 0x20, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0x28, 0xff, 0x02]);
      return rawTiff({
        blobs: { stream, offsets: repeated(8, 100), counts: repeated(stream.length, 100) },
        ifds: [{ entries: pageEntries(8192, 1000, 10, 100, 'offsets', 'counts') }],
      }).bytes;
    },
    expect: { error: 'TiffError', message: 'page 1: strip 1: stream of 4294967295 rows, 10 expected' },
  },
  {
    name: '10,000 pages of 214,748 zero-length strips through shared lists',
    build() {
      const zeros = new Uint8Array(4 * 214748);
      const ifds = Array.from({ length: 10000 }, () => ({ entries: pageEntries(1, 214748, 1, 214748, 'zeros', 'zeros') }));
      return rawTiff({ blobs: { zeros }, ifds }).bytes;
    },
    expect: { error: 'BifaxError', code: 'LIMIT',
      message: '2147480000 strip records in the file, over the strip record limit of 1048576' },
  },
  {
    name: '10,000 overlapping directories of 65,535 entries',
    build() {
      // Directory k at 8 + 6k: its count 65535, its next pointer 786422 bytes on, between later directories' counts.
      const pages = 10000;
      const span = 2 + 12 * 65535;
      const bytes = new Uint8Array(8 + 6 * pages + span + 4).fill(0xff);
      const view = new DataView(bytes.buffer);
      bytes.set([0x49, 0x49, 42, 0, 8, 0, 0, 0]);
      for (let k = 0, at = 8; k < pages; k++, at += 6) {
        view.setUint16(at, 65535, true);
        view.setUint32(at + span, k + 1 < pages ? at + 6 : 0, true);
      }
      return bytes;
    },
    expect: { error: 'TiffError', message: 'page 1: Compression 1 (none), not JBIG or T.85' },
  },
  {
    name: '10,000 pages sharing one ImageDescription of 60,000 bytes',
    build(bifax) {
      const stream = bifax.encode({ width: 1, height: 1, data: new Uint8Array(1) });
      const text = new Uint8Array(60000).fill(0x61);
      const entries = [...pageEntries(1, 1, 1, 1, 'strip', stream.length), [270, 2, text.length, 'text']];
      return rawTiff({ blobs: { strip: stream, text }, ifds: Array.from({ length: 10000 }, () => ({ entries })) }).bytes;
    },
    expect: { pages: 10000 },
  },
  {
    name: '65,536 overlapping strips, each a stream reading 6 MB of comments',
    build(bifax) {
      // Strip k: a header, then a comment whose payload holds the later strips' starts, then the
      // 6 MB comment and the one row every strip ends with.
      const count = 65536;
      const row = bifax.encode({ width: 8, height: 1, data: new Uint8Array(1) });
      const lead = 26;
      const comment = 6 << 20;
      const block = new Uint8Array(lead * count + 6 + comment + row.length - 20);
      const view = new DataView(block.buffer);
      for (let k = 0; k < count; k++) {
        block.set(row.subarray(0, 20), lead * k);
        block.set([0xff, 0x07], lead * k + 20);
        view.setUint32(lead * k + 22, lead * (count - 1 - k));
      }
      block.set([0xff, 0x07], lead * count);
      view.setUint32(lead * count + 2, comment);
      block.set(row.subarray(20), lead * count + 6 + comment);
      const offsets = Array.from({ length: count }, (_, k) => 8 + lead * k);
      return rawTiff({
        blobs: { block, offsets: longs(offsets), counts: longs(offsets.map((at) => 8 + block.length - at)) },
        ifds: [{ entries: pageEntries(8, count, 1, count, 'offsets', 'counts') }],
      }).bytes;
    },
    expect: { error: 'TiffError', message: 'page 1: strip 2 overlaps another strip (damaged)' },
  },
  {
    name: '10,001 pages of one pixel',
    build(bifax) {
      const stream = bifax.encode({ width: 1, height: 1, data: new Uint8Array(1) });
      const ifds = Array.from({ length: 10001 }, () => ({ entries: pageEntries(1, 1, 1, 1, 'strip', stream.length) }));
      return rawTiff({ blobs: { strip: stream }, ifds }).bytes;
    },
    expect: { error: 'BifaxError', code: 'LIMIT', message: 'more than 10000 pages, over the page limit' },
  },
];
