// SPDX-License-Identifier: MIT
// readTiff: files from a small writer of our own (both byte orders, both
// layouts, both photometric interpretations, strips in SHORT and LONG
// fields) read back to the images encoded into them; damaged and hostile
// files end in TiffError or BifaxError and nothing else; and a file from the
// Python package's writer reads back the same.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { bifax, concat, makeImage, random, root, rowBytes } from './support.mjs';
import { longs, pageEntries, rawTiff } from './tiff_bombs.mjs';

const { readTiff, encode, TiffError, BifaxError } = bifax;

const ASCII = 2;
const SHORT = 3;
const LONG = 4;
const RATIONAL = 5;
const UNDEFINED = 7;
const ELEMENT = { [ASCII]: 1, [SHORT]: 2, [LONG]: 4, [RATIONAL]: 4, [UNDEFINED]: 1 }; // a RATIONAL is two LONG elements
const JBIG = 34661;
const T85 = 9;
const T = {
  width: 256, length: 257, bits: 258, compression: 259, photometric: 262, stripOffsets: 273,
  samples: 277, rowsPerStrip: 278, stripByteCounts: 279, xResolution: 282, yResolution: 283,
  resolutionUnit: 296, tileWidth: 322,
};
/** Values of StripOffsets: the writer puts the strips' offsets there. */
const OFFSETS = Symbol('strip offsets');

// ---- a small TIFF writer --------------------------------------------------

/**
 * A classic TIFF of pages { tags: [[tag, type, values]], strips }: strips
 * before each directory, or (ifdFirst) every directory first and all strips
 * after.  Nothing is written past the last byte referenced, so any cut
 * damages the file.  Returns { bytes, ifds } (the directories' offsets).
 */
function writeTiff(pages, { little = true, ifdFirst = false } = {}) {
  const fieldBytes = (page, [, type, values]) => (values === OFFSETS ? page.strips : values).length * ELEMENT[type];
  const ifdSize = (page) => page.tags.reduce((sum, tag) => sum + (fieldBytes(page, tag) > 4 ? fieldBytes(page, tag) : 0),
    6 + 12 * page.tags.length);
  let pos = 8;
  const stripsAt = [];
  const ifds = [];
  const placeStrips = (page) => stripsAt.push(page.strips.map((s) => (pos += s.length) - s.length));
  const placeIfd = (page) => { pos += pos & 1; ifds.push(pos); pos += ifdSize(page); };
  if (ifdFirst) {
    pages.forEach(placeIfd);
    pages.forEach(placeStrips);
  } else {
    pages.forEach((page) => { placeStrips(page); placeIfd(page); });
  }

  const bytes = new Uint8Array(pos);
  const view = new DataView(bytes.buffer);
  const put = { [SHORT]: (at, v) => view.setUint16(at, v, little), [LONG]: (at, v) => view.setUint32(at, v, little) };
  put[RATIONAL] = put[LONG];
  put[ASCII] = (at, v) => view.setUint8(at, v);
  put[UNDEFINED] = put[ASCII];
  bytes.set(little ? [0x49, 0x49] : [0x4d, 0x4d]);
  put[SHORT](2, 42);
  put[LONG](4, ifds[0]);
  pages.forEach((page, p) => {
    page.strips.forEach((strip, i) => bytes.set(strip, stripsAt[p][i]));
    let at = ifds[p];
    put[SHORT](at, page.tags.length);
    let extra = at + 6 + 12 * page.tags.length;
    at += 2;
    for (const [tag, type, given] of page.tags) {
      const values = given === OFFSETS ? stripsAt[p] : given;
      put[SHORT](at, tag);
      put[SHORT](at + 2, type);
      put[LONG](at + 4, type === RATIONAL ? values.length / 2 : values.length);
      let where = at + 8;
      if (values.length * ELEMENT[type] > 4) {
        where = extra;
        put[LONG](at + 8, extra);
        extra += values.length * ELEMENT[type];
      }
      values.forEach((v, i) => put[type](where + i * ELEMENT[type], v));
      at += 12;
    }
    put[LONG](at, ifds[p + 1] ?? 0);
  });
  return { bytes, ifds, little };
}

/** The image with every pixel flipped, padding bits clear. */
function inverted({ width, height, data }) {
  const stride = rowBytes(width);
  const out = new Uint8Array(data.length);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = y * stride + (x >> 3);
      if (!(data[i] & (0x80 >> (x & 7)))) out[i] |= 0x80 >> (x & 7);
    }
  }
  return { width, height, data: out };
}

function rowsOf(image, top, rows) {
  const stride = rowBytes(image.width);
  return { width: image.width, height: rows, data: image.data.subarray(top * stride, (top + rows) * stride) };
}

/**
 * A page for writeTiff holding image: stored inverted for photometric 1,
 * cut into strips of rowsPerStrip rows (undefined: one strip, no tag), each
 * encoded with options.  omit: tags left out; set: { tag: [type, values] }
 * replacing or adding tags; strips: replacing the encoded strips.
 */
function page(image, {
  compression = JBIG, photometric = 0, rowsPerStrip, stripType = LONG, resolution, options = {},
  omit = [], set = {}, strips,
} = {}) {
  const stored = photometric === 1 ? inverted(image) : image;
  const rows = Math.min(rowsPerStrip ?? image.height, image.height);
  const encoded = strips ?? [];
  for (let top = 0; !strips && top < image.height; top += rows)
    encoded.push(encode(rowsOf(stored, top, Math.min(rows, image.height - top)), options));
  const tags = new Map([
    [T.width, [LONG, [image.width]]],
    [T.length, [SHORT, [image.height]]],
    [T.bits, [SHORT, [1]]],
    [T.compression, [SHORT, [compression]]],
    [T.photometric, [SHORT, [photometric]]],
    [T.stripOffsets, [stripType, OFFSETS]],
    [T.samples, [SHORT, [1]]],
    [T.stripByteCounts, [stripType, encoded.map((s) => s.length)]],
  ]);
  if (rowsPerStrip !== undefined) tags.set(T.rowsPerStrip, [LONG, [rowsPerStrip]]);
  if (resolution) {
    tags.set(T.xResolution, [RATIONAL, resolution.x]);
    tags.set(T.yResolution, [RATIONAL, resolution.y]);
    if (resolution.unit) tags.set(T.resolutionUnit, [SHORT, [resolution.unit]]);
  }
  for (const tag of omit) tags.delete(tag);
  for (const [tag, field] of Object.entries(set)) tags.set(Number(tag), field);
  return { tags: [...tags].sort((a, b) => a[0] - b[0]).map(([tag, [type, values]]) => [tag, type, values]), strips: encoded };
}

/** Offset of a tag's entry in the directory at ifd. */
function entryAt({ bytes, little }, ifd, tag) {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  for (let i = 0, at = ifd + 2; i < view.getUint16(ifd, little); i++, at += 12)
    if (view.getUint16(at, little) === tag) return at;
  throw new Error(`no tag ${tag}`);
}

function patch32(file, at, value) {
  new DataView(file.bytes.buffer).setUint32(at, value, file.little);
  return file.bytes;
}

function assertPages(pages, expected) {
  assert.equal(pages.length, expected.length);
  pages.forEach((got, i) => {
    const { image, compression = JBIG, photometric = 0, resolution } = expected[i];
    assert.equal(got.width, image.width, `page ${i + 1} width`);
    assert.equal(got.height, image.height, `page ${i + 1} height`);
    assert.deepEqual(got.data, image.data, `page ${i + 1} pixels`);
    assert.equal(got.compression, compression);
    assert.equal(got.photometric, photometric);
    if (resolution) {
      assert.equal(got.xResolution, resolution.x[0] / resolution.x[1]);
      assert.equal(got.yResolution, resolution.y[0] / resolution.y[1]);
      assert.equal(got.resolutionUnit, resolution.unit ?? 2);
    } else {
      assert.equal('xResolution' in got, false);
    }
  });
}

const FORMS = [
  { little: true, ifdFirst: false }, { little: false, ifdFirst: false },
  { little: true, ifdFirst: true }, { little: false, ifdFirst: true },
];

// ---- round trips ----------------------------------------------------------

const ROUND_TRIPS = [
  { name: 'one strip, its fields inline', pages: [{ image: makeImage(64, 40, 'text', 1), rowsPerStrip: 40 }] },
  {
    name: 'BlackIsZero, odd width, strips of 7 rows in SHORT fields, T.85',
    pages: [{ image: makeImage(61, 30, 'noise', 2, 0.3), photometric: 1, rowsPerStrip: 7, stripType: SHORT, compression: T85 }],
  },
  {
    name: 'no RowsPerStrip, PhotometricInterpretation, BitsPerSample or SamplesPerPixel',
    pages: [{ image: makeImage(100, 33, 'stripes'), omit: [T.photometric, T.bits, T.samples] }],
  },
  { name: 'two strips in SHORT fields held inline', pages: [{ image: makeImage(17, 20, 'dither', 3), rowsPerStrip: 10, stripType: SHORT }] },
  { name: 'RowsPerStrip beyond the height', pages: [{ image: makeImage(9, 5, 'black'), photometric: 1, rowsPerStrip: 0xffffffff }] },
  {
    name: 'three pages of different sizes, encoder options and resolutions',
    pages: [
      { image: makeImage(203, 50, 'text', 4), rowsPerStrip: 16, options: { stripeRows: 5, twoLine: true }, resolution: { x: [204, 1], y: [196, 1] } },
      { image: makeImage(8, 1, 'noise', 5), photometric: 1, compression: T85, options: { tpbon: false, maxAt: 0 } },
      { image: makeImage(130, 45, 'noise', 6, 0.1), rowsPerStrip: 20, stripType: SHORT, options: { vlength: true, comment: 'x' },
        resolution: { x: [300, 2], y: [77, 1], unit: 3 } },
    ],
  },
];

test('pages read back to the images written, in every byte order and layout', async (t) => {
  for (const { name, pages } of ROUND_TRIPS) {
    for (const form of FORMS) {
      await t.test(`${name} (${form.little ? 'II' : 'MM'}${form.ifdFirst ? ', directories first' : ''})`, () => {
        const written = pages.map(({ image, ...layout }) => page(image, layout));
        const { bytes } = writeTiff(written, form);
        const got = readTiff(bytes);
        assertPages(got, pages);
        // Each page tells where its strips' streams lie, for info().
        got.forEach((p, i) => assert.deepEqual(
          p.strips.map(({ offset, length }) => bytes.subarray(offset, offset + length)), written[i].strips));
      });
    }
  }
});

// ---- hostile files ----------------------------------------------------------

const small = makeImage(40, 20, 'text', 7);
const second = makeImage(33, 12, 'noise', 8);
/** Two pages, the second of two strips. */
const twoPages = (first = {}, next = {}) => writeTiff([page(small, first), page(second, { rowsPerStrip: 6, ...next })]);
const ofBytes = (list) => () => Uint8Array.from(list);

const HOSTILE = [
  { name: 'too short', file: ofBytes([0x49, 0x49, 42, 0]), error: TiffError, message: /^not a TIFF file/ },
  { name: 'no byte order mark', file: ofBytes([0x58, 0x58, 42, 0, 8, 0, 0, 0]), error: TiffError, message: /^not a TIFF file/ },
  { name: 'wrong magic number', file: ofBytes([0x49, 0x49, 41, 0, 8, 0, 0, 0]), error: TiffError, message: /magic number 41/ },
  { name: 'BigTIFF', file: ofBytes([0x4d, 0x4d, 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16]), error: TiffError, message: /BigTIFF/ },
  { name: 'no pages', file: ofBytes([0x49, 0x49, 42, 0, 0, 0, 0, 0]), error: TiffError, message: /^no pages$/ },
  { name: 'first directory past the end', file: () => patch32(twoPages(), 4, 1e6), page: 1, message: /outside the file/ },
  {
    name: 'directory whose entries run past the end',
    file: () => { const f = twoPages(); new DataView(f.bytes.buffer).setUint16(f.ifds[1], 0xffff, true); return f.bytes; },
    page: 2, message: /runs past the end/,
  },
  {
    name: 'chain looping back to page 1',
    file: () => { const f = twoPages(); return patch32(f, f.ifds[1] + 2 + 12 * f.bytes[f.ifds[1]], f.ifds[0]); },
    page: 3, message: /earlier page/,
  },
  {
    name: 'page pointing to itself',
    file: () => { const f = twoPages(); return patch32(f, f.ifds[0] + 2 + 12 * f.bytes[f.ifds[0]], f.ifds[0]); },
    page: 2, message: /earlier page/,
  },
  {
    name: 'a strip overlapping an earlier page\'s',
    file: () => {
      const f = twoPages();
      const view = new DataView(f.bytes.buffer);
      const first = view.getUint32(entryAt(f, f.ifds[0], T.stripOffsets) + 8, true);
      return patch32(f, view.getUint32(entryAt(f, f.ifds[1], T.stripOffsets) + 8, true), first + 1);
    },
    page: 2, message: /^page 2: strip 1 overlaps another strip \(damaged\)$/,
  },
  { name: 'strip past the end', file: () => twoPages({ set: { [T.stripByteCounts]: [LONG, [100000]] } }).bytes, page: 1, message: /strip 1: 100000 bytes .* past the end/ },
  {
    name: 'StripOffsets values past the end',
    file: () => { const f = twoPages({ rowsPerStrip: 7 }); return patch32(f, entryAt(f, f.ifds[0], T.stripOffsets) + 8, 0xfffffff0); },
    page: 1, message: /StripOffsets: 3 values at 4294967280 run past the end/,
  },
  {
    name: 'StripByteCounts count of 2^32 - 1',
    file: () => { const f = twoPages(); return patch32(f, entryAt(f, f.ifds[1], T.stripByteCounts) + 4, 0xffffffff); },
    error: BifaxError, code: bifax.LIMIT, page: 2, message: /^page 2: 4294967295 strips, over the strip limit of 65536 per page$/,
  },
  { name: 'compression 4', file: () => twoPages({}, { compression: 4 }).bytes, page: 2, message: /^page 2: Compression 4 \(CCITT Group 4\), not JBIG or T\.85$/ },
  { name: 'no Compression', file: () => twoPages({ omit: [T.compression] }).bytes, page: 1, message: /^page 1: Compression 1 \(none\), not JBIG or T\.85$/ },
  { name: 'compression 65000', file: () => twoPages({ compression: 65000 }).bytes, page: 1, message: /^page 1: Compression 65000 \(unknown\), not JBIG or T\.85$/ },
  { name: 'Compression as a RATIONAL', file: () => twoPages({ set: { [T.compression]: [RATIONAL, [9, 1]] } }).bytes, page: 1, message: /Compression has field type 5/ },
  { name: 'PhotometricInterpretation 2', file: () => twoPages({ set: { [T.photometric]: [SHORT, [2]] } }).bytes, page: 1, message: /PhotometricInterpretation 2 is not bi-level/ },
  { name: 'BitsPerSample 8', file: () => twoPages({}, { set: { [T.bits]: [SHORT, [8]] } }).bytes, page: 2, message: /1 samples of 8 bits/ },
  { name: 'SamplesPerPixel 3', file: () => twoPages({ set: { [T.samples]: [SHORT, [3]], [T.bits]: [SHORT, [1, 1, 1]] } }).bytes, page: 1, message: /3 samples of 1,1,1 bits/ },
  { name: 'tiled', file: () => twoPages({ set: { [T.tileWidth]: [LONG, [16]] } }).bytes, page: 1, message: /tiled/ },
  { name: 'no ImageWidth', file: () => twoPages({ omit: [T.width] }).bytes, page: 1, message: /no ImageWidth/ },
  { name: 'ImageWidth 0', file: () => twoPages({ set: { [T.width]: [LONG, [0]] } }).bytes, page: 1, message: /no image \(0x20\)/ },
  { name: 'RowsPerStrip 0', file: () => twoPages({ rowsPerStrip: 0, strips: [encode(small)] }).bytes, page: 1, message: /RowsPerStrip 0/ },
  { name: 'no StripByteCounts', file: () => twoPages({ omit: [T.stripByteCounts] }).bytes, page: 1, message: /1 strip offsets and 0 byte counts, 1 expected/ },
  {
    name: 'fewer strips than RowsPerStrip needs',
    file: () => twoPages({}, { set: { [T.rowsPerStrip]: [LONG, [3]] } }).bytes,
    page: 2, message: /2 strip offsets and 2 byte counts, 4 expected from 12 rows of 3/,
  },
  {
    name: 'strip of more rows than RowsPerStrip',
    file: () => twoPages({}, { strips: [encode(rowsOf(second, 0, 7)), encode(rowsOf(second, 6, 6))] }).bytes,
    page: 2, message: /strip 1: stream of 7 rows, 6 expected/,
  },
  { name: 'ImageLength beyond the stream', file: () => twoPages({ set: { [T.length]: [LONG, [21]] } }).bytes, page: 1, message: /stream of 20 rows, 21 expected/ },
  { name: 'stream narrower than ImageWidth', file: () => twoPages({ set: { [T.width]: [LONG, [41]] } }).bytes, page: 1, message: /stream 40 pixels wide, ImageWidth 41/ },
  {
    name: 'page beyond maxPixels', options: { maxPixels: 799 }, error: BifaxError, code: bifax.LIMIT,
    file: () => twoPages().bytes, page: 1, message: /^page 1: page of 40 × 20 pixels is over the pixel limit of 799$/,
  },
  {
    name: 'pages together beyond maxTotalPixels', options: { maxTotalPixels: 1000 }, error: BifaxError, code: bifax.LIMIT,
    file: () => twoPages().bytes, page: 2, message: /^1196 pixels in pages 1 to 2 are over the total pixel limit of 1000$/,
  },
  {
    name: 'stream cut short on page 2', error: BifaxError, code: bifax.MORE_INPUT, page: 2,
    file: () => { const s = encode(rowsOf(second, 6, 6)); return twoPages({}, { strips: [encode(rowsOf(second, 0, 6)), s.subarray(0, s.length - 4)] }).bytes; },
  },
  { name: 'page wider than maxWidth', options: { maxWidth: 32 }, error: BifaxError, code: bifax.NO_MEMORY, page: 1, file: () => twoPages().bytes },
];

test('damaged and hostile files are refused, naming the page', async (t) => {
  for (const { name, file, options, error = TiffError, message, code, page: number } of HOSTILE) {
    await t.test(name, () => {
      assert.throws(() => readTiff(file(), options), (e) => {
        assert.ok(e instanceof error, `${e.name}: ${e.message}`);
        if (message) assert.match(e.message, message);
        if (code !== undefined) assert.equal(e.code, code);
        assert.equal(e.page, number);
        if (error === BifaxError && e.strip) assert.equal(e.strip.offset + e.strip.length <= file().length, true);
        if (number && error === TiffError) assert.ok(e.message.startsWith(`page ${number}: `), e.message);
        return true;
      });
    });
  }
});

/** Throws unless readTiff(bytes) returns whole pages or throws TiffError or BifaxError. */
function readsOrRefuses(bytes, options) {
  try {
    for (const p of readTiff(bytes, options)) assert.equal(p.data.length, rowBytes(p.width) * p.height);
    return 'read';
  } catch (e) {
    if (e instanceof TiffError || e instanceof BifaxError) return 'refused';
    throw e;
  }
}

test('a file cut short at any length is refused', async (t) => {
  for (const form of FORMS) {
    await t.test(`${form.little ? 'II' : 'MM'}${form.ifdFirst ? ', directories first' : ''}`, () => {
      const { bytes } = writeTiff([page(small, { rowsPerStrip: 8 }), page(second, { photometric: 1, resolution: { x: [200, 1], y: [100, 1] } })], form);
      for (let cut = 0; cut < bytes.length; cut++)
        assert.equal(readsOrRefuses(bytes.slice(0, cut)), 'refused', `cut at ${cut} of ${bytes.length}`);
    });
  }
});

test('random damage ends in pages, TiffError or BifaxError', () => {
  const file = writeTiff([page(small, { rowsPerStrip: 8 }), page(second, { rowsPerStrip: 5, stripType: SHORT })], { little: false });
  const next = random(2024);
  const pick = (n) => Math.floor(next() * n);
  // Half the damage lands in the header and the directories, where the
  // container reader is at work; the rest anywhere.
  const container = [...Array(8).keys(), ...file.ifds.flatMap((at) => [...Array(80).keys()].map((i) => at + i))]
    .filter((at) => at < file.bytes.length);
  const outcomes = { read: 0, refused: 0 };
  for (let round = 0; round < 400; round++) {
    const bytes = file.bytes.slice();
    for (let n = 1 + pick(3); n > 0; n--) {
      const at = next() < 0.5 ? container[pick(container.length)] : pick(bytes.length);
      bytes[at] = [0, 0xff, bytes[at] + 1, bytes[at] - 1, pick(256)][pick(5)];
    }
    outcomes[readsOrRefuses(bytes, { maxPixels: 1 << 16 })]++;
  }
  assert.ok(outcomes.refused > 100, JSON.stringify(outcomes));
});

// ---- the Python package's writer ------------------------------------------------

const python = '/usr/bin/python3';
const pythonEnv = { ...process.env, PYTHONPATH: join(root, 'python') };
const noPython = spawnSync(python, ['-c', 'import bifax.tiff'], { env: pythonEnv }).status === 0
  ? false : "the Python package's bifax is not importable";

// Reads page sizes (JSON) from argv and the pages' packed rows from stdin,
// writes the TIFF with the keywords given.
const PYTHON_WRITER = `
import json, sys
import numpy as np
import bifax.tiff
request = json.loads(sys.argv[1])
data = sys.stdin.buffer.read()
pages, at = [], 0
for width, height in request["pages"]:
    stride = (width + 7) // 8
    rows = np.frombuffer(data, np.uint8, stride * height, at).reshape(height, stride)
    pages.append(np.unpackbits(rows, axis=1)[:, :width].astype(bool))
    at += stride * height
sys.stdout.buffer.write(bifax.tiff.to_bytes(pages, **request["keywords"]))
`;

const PYTHON_CASES = [
  { keywords: {}, photometric: 0, compression: JBIG },
  {
    keywords: { compression: 't85', resolution: [204, 196], byteorder: '>', _photometric: 1, _rows_per_strip: 7 },
    photometric: 1, compression: T85, resolution: { x: [204, 1], y: [196, 1] },
  },
];

test("files from the Python package's writer read back to the same pages", { skip: noPython }, async (t) => {
  const images = [makeImage(77, 30, 'text', 9), makeImage(16, 8, 'noise', 10)];
  for (const { keywords, ...expected } of PYTHON_CASES) {
    await t.test(JSON.stringify(keywords), () => {
      const request = JSON.stringify({ pages: images.map((i) => [i.width, i.height]), keywords });
      const r = spawnSync(python, ['-c', PYTHON_WRITER, request], { env: pythonEnv, input: Buffer.concat(images.map((i) => i.data)) });
      assert.equal(r.status, 0, r.stderr.toString());
      assertPages(readTiff(r.stdout), images.map((image) => ({ image, ...expected })));
    });
  }
});

// ---- page by page -----------------------------------------------------------

const { tiffPages, readTiffPage } = bifax;
/** An ASCII field's values: the text's bytes and the closing NUL. */
const ascii = (text) => [...Buffer.from(`${text}\0`, 'latin1')];

const DESCRIBED = [
  {
    image: makeImage(100, 30, 'text', 11), rowsPerStrip: 12, resolution: { x: [204, 1], y: [98, 1] },
    set: { 270: [ASCII, ascii('+1 555 0100 Müller')], 306: [ASCII, ascii('2026:12:13 10:00:00')], 297: [SHORT, [0, 3]],
      327: [SHORT, [1]], 34910: [LONG, [93]], 34911: [UNDEFINED, [1, 2, 3, 4, 5]] },
    expect: { dpi: [204, 98], tags: { 270: '+1 555 0100 Müller', 306: '2026:12:13 10:00:00', 297: [0, 3], 327: 1, 34910: 93,
      34911: Uint8Array.of(1, 2, 3, 4, 5), 282: [204, 1], 283: [98, 1] } },
  },
  {
    image: makeImage(61, 17, 'noise', 12, 0.2), rowsPerStrip: 5, photometric: 1, compression: T85,
    resolution: { x: [80, 1], y: [160, 2], unit: 3 }, set: { 305: [ASCII, ascii('bifax')] },
    expect: { dpi: [80 * 2.54, 80 * 2.54], tags: { 305: 'bifax', 282: [80, 1], 283: [160, 2], 296: 3 } },
  },
  { image: makeImage(8, 3, 'black'), resolution: { x: [2, 1], y: [1, 1], unit: 1 }, expect: { dpi: null, tags: { 282: [2, 1], 283: [1, 1], 296: 1 } } },
  { image: makeImage(9, 4, 'dither'), expect: { dpi: null, tags: {} } },
];

test('tiffPages describes every page, readTiffPage decodes each as readTiff does', () => {
  const written = DESCRIBED.map(({ image, expect, ...layout }) => page(image, layout));
  for (const form of FORMS) {
    const { bytes } = writeTiff(written, form);
    const { pages, error } = tiffPages(bytes);
    assert.equal(error, null);
    for (const wrong of [null, {}, { strips: 3 }, { strips: [] }]) assert.throws(() => readTiffPage(bytes, wrong), TypeError);
    const all = readTiff(bytes);
    assert.equal(pages.length, DESCRIBED.length);
    pages.forEach((p, i) => {
      const { image, expect, compression = JBIG, photometric = 0, rowsPerStrip = image.height } = DESCRIBED[i];
      assert.deepEqual([p.number, p.width, p.height, p.compression, p.photometric, p.error],
        [i + 1, image.width, image.height, compression, photometric, null]);
      assert.deepEqual(p.dpi, expect.dpi);
      assert.deepEqual(p.tags, expect.tags);
      assert.deepEqual(p.strips.map((s) => bytes.subarray(s.offset, s.offset + s.length)), written[i].strips);
      assert.deepEqual(p.strips.map((s) => s.rows),
        written[i].strips.map((_, k) => Math.min(rowsPerStrip, image.height - k * rowsPerStrip)));
      const one = readTiffPage(bytes, p);
      assert.deepEqual(one.data, image.data, `page ${i + 1}`);
      // A page handed over with bytes of another file is checked against them, not trusted.
      assert.throws(() => readTiffPage(bytes.subarray(0, p.strips[0].offset + 1), p), (e) => e instanceof TiffError && e.page === i + 1);
      assert.deepEqual(one, all[i]);
      assert.deepEqual([one.dpi, one.tags], [expect.dpi, expect.tags]);
    });
  }
});

/** Four pages of three strips; page 3's strip 2 replaced by damaged(stream, image rows). */
function fourPages(photometric, damaged) {
  const images = [1, 2, 3, 4].map((k) => makeImage(50 + k, 24, 'noise', 20 + k, 0.3));
  const written = images.map((image, i) => {
    const p = page(image, { rowsPerStrip: 8, photometric });
    if (i === 2) {
      p.strips[1] = damaged(p.strips[1], rowsOf(photometric ? inverted(image) : image, 8, 8));
      p.tags.find(([tag]) => tag === T.stripByteCounts)[2] = p.strips.map((s) => s.length);
    }
    return p;
  });
  return { images, bytes: writeTiff(written).bytes };
}

const DAMAGED_PAGES = [
  { name: 'a stream cut short', damaged: (s) => s.subarray(0, s.length - 3), error: BifaxError, code: bifax.MORE_INPUT },
  {
    name: 'a strip of 9 rows', damaged: (_, rows) => encode({ width: rows.width, height: 9, data: concat(rows.data, rows.data.subarray(0, rowBytes(rows.width))) }),
    error: TiffError, message: /^page 3: strip 2: stream of 9 rows, 8 expected$/,
  },
  {
    name: 'an empty strip', damaged: () => new Uint8Array(0), error: BifaxError, code: bifax.MORE_INPUT,
    message: /^page 3: Unexpected end of input data stream$/,
  },
  {
    name: 'a strip wider than maxWidth', damaged: () => encode(makeImage(8200, 8, 'white')), error: BifaxError, code: bifax.NO_MEMORY,
    message: /^page 3: 8200 pixels wide, over the width limit of 8192$/,
  },
  { name: 'a stream of another width', damaged: () => encode(makeImage(7, 8, 'black')), error: TiffError, message: /strip 2: stream 7 pixels wide, ImageWidth 53/ },
];

test('a damaged page fails alone, with the page\'s rows decoded before the fault', async (t) => {
  for (const { name, damaged, error, code, message } of DAMAGED_PAGES) {
    for (const photometric of [0, 1]) {
      await t.test(`${name}, photometric ${photometric}`, () => {
        const { images, bytes } = fourPages(photometric, damaged);
        const { pages, error: chain } = tiffPages(bytes);
        assert.deepEqual([pages.length, chain, pages.map((p) => p.error)], [4, null, [null, null, null, null]]);
        for (const i of [0, 1, 3]) assert.deepEqual(readTiffPage(bytes, pages[i]).data, images[i].data);
        for (const work of [() => readTiffPage(bytes, pages[2]), () => readTiff(bytes)]) {
          assert.throws(work, (e) => {
            assert.ok(e instanceof error, `${e.name}: ${e.message}`);
            if (code !== undefined) assert.equal(e.code, code);
            if (message) assert.match(e.message, message);
            assert.ok(e.message.startsWith('page 3: '), e.message);
            assert.deepEqual([e.page, e.strip.index, e.strip.offset], [3, 2, pages[2].strips[1].offset]);
            const { width, height, data } = e.partial;
            assert.ok(height >= 8 && height < 24, `${height} rows`);
            if (error === BifaxError) assert.equal(e.rows, height);
            assert.deepEqual({ width, height, data }, rowsOf(images[2], 0, height));
            return true;
          });
        }
      });
    }
  }
});

test('a file cut short gives every page before the cut', () => {
  const images = [1, 2, 3, 4].map((k) => makeImage(30 + k, 10, 'text', 30 + k));
  const { bytes } = writeTiff(images.map((image) => page(image, { rowsPerStrip: 4 })));
  const starts = tiffPages(bytes).pages.map((p) => p.strips[0].offset);
  for (let cut = 8; cut < bytes.length; cut++) {
    const cutBytes = bytes.slice(0, cut);
    let listed;
    try {
      listed = tiffPages(cutBytes);
    } catch (e) {
      assert.ok(e instanceof TiffError, `cut at ${cut}: ${e.message}`);
      continue;
    }
    const whole = starts.filter((start, i) => (starts[i + 1] ?? bytes.length) <= cut).length;
    assert.ok(listed.pages.length >= whole, `cut at ${cut}: ${listed.pages.length} pages listed, ${whole} whole`);
    for (let i = 0; i < whole; i++)
      assert.deepEqual(readTiffPage(cutBytes, listed.pages[i]).data, images[i].data, `cut at ${cut}, page ${i + 1}`);
    // Never read as a whole file of fewer pages.
    assert.ok(listed.error !== null || listed.pages.some((p) => p.error !== null), `cut at ${cut}: no fault`);
    assert.throws(() => readTiff(cutBytes), (e) => e instanceof TiffError || e instanceof BifaxError);
  }
});

test('pages and strips sharing one stream decode to rows of their own', () => {
  const image = makeImage(21, 6, 'noise', 40, 0.4);
  const stream = encode(image);
  const { bytes } = rawTiff({
    blobs: { stream, pair: longs([8, 8]), counts: longs([stream.length, stream.length]) },
    // BlackIsZero first: its rows are inverted, and must not be the ones the next pages get.
    ifds: [
      { entries: [...pageEntries(21, 6, 6, 1, 'stream', stream.length).filter(([tag]) => tag !== 262), [262, SHORT, 1, 1]] },
      { entries: pageEntries(21, 6, 6, 1, 'stream', stream.length) },
      { entries: pageEntries(21, 12, 6, 2, 'pair', 'counts') },
    ],
  });
  const pages = readTiff(bytes);
  const flipped = inverted(image).data;
  assert.deepEqual(pages.map((p) => p.data), [flipped, image.data, concat(image.data, image.data)]);
  pages[1].data.fill(0xff);
  assert.deepEqual(pages[2].data, concat(image.data, image.data));
  const { pages: listed } = tiffPages(bytes);
  assert.deepEqual(readTiffPage(bytes, listed[0]).data, flipped);
});

test('every container limit is settable and Infinity lifts it', async (t) => {
  // Three pages of two strips each: 3 pages, 6 strip records, 2 strips a page.
  const images = [makeImage(20, 10, 'text', 50), makeImage(30, 10, 'text', 51), makeImage(40, 10, 'text', 52)];
  const { bytes } = writeTiff(images.map((image) => page(image, { rowsPerStrip: 5 })));
  const total = 200 + 300 + 400;
  const LIMITS = [
    { option: 'maxPages', fits: 3, file: 'more than 2 pages, over the page limit' },
    { option: 'maxStripRecords', fits: 6, file: '6 strip records in the file, over the strip record limit of 5' },
    { option: 'maxFilePixels', fits: total, file: `the file's pages announce ${total} pixels, over the file pixel limit of ${total - 1}` },
    { option: 'maxStrips', fits: 2, page: 'page 1: 2 strips, over the strip limit of 1 per page' },
    { option: 'maxPixels', fits: 400, page: 'page 3: page of 40 × 10 pixels is over the pixel limit of 399', at: 2 },
  ];
  for (const { option, fits, file, page: onPage, at = 0 } of LIMITS) {
    await t.test(option, () => {
      for (const value of [fits, Infinity]) {
        assert.equal(readTiff(bytes, { [option]: value }).length, 3);
        assert.ok(tiffPages(bytes, { [option]: value }).pages.every((p) => p.error === null));
      }
      const over = { [option]: fits - 1 };
      const isLimit = (message) => (e) => e instanceof BifaxError && e.code === bifax.LIMIT && e.message === message;
      assert.throws(() => readTiff(bytes, over), isLimit(file ?? onPage));
      if (file) assert.throws(() => tiffPages(bytes, over), isLimit(file));
      else assert.ok(isLimit(onPage)(tiffPages(bytes, over).pages[at].error));
      for (const bad of [0, 1.5, -1, NaN, '3'])
        assert.throws(() => tiffPages(bytes, { [option]: bad }), RangeError, `${option}: ${bad}`);
    });
  }
});

test('descriptive texts: shared ones read for every page, distinct ones bounded without costing a page', () => {
  const stream = encode({ width: 1, height: 1, data: new Uint8Array(1) });
  const text = new Uint8Array(60100).fill(0x62);
  const blobs = { strip: stream, text };
  const { blobAt } = rawTiff({ blobs, ifds: [] });
  // ImageDescriptions of 60,000 bytes: the same on pages 1 to 100, then each a byte further on (6 MB of text, all distinct).
  const ifds = Array.from({ length: 200 }, (_, i) => ({
    entries: [...pageEntries(1, 1, 1, 1, 'strip', stream.length), [270, ASCII, 60000, i < 100 ? 'text' : blobAt.text + i - 100]],
  }));
  const { bytes } = rawTiff({ blobs, ifds });
  const { pages } = tiffPages(bytes);
  assert.ok(pages.every((p) => p.error === null));
  assert.ok(pages.slice(0, 100).every((p) => p.tags[270] === 'b'.repeat(60000)));
  const distinct = pages.slice(100).filter((p) => 270 in p.tags).length;
  assert.ok(distinct > 10 && distinct < 100, `${distinct} of the distinct texts read`);
  assert.equal(readTiff(bytes).length, 200);
});
