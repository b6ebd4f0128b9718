// SPDX-License-Identifier: MIT
// A file that is plainly no stream is named as what it is, by describeFile
// and in the errors of decode, Decoder (in any pieces), info and readTiff;
// a stream, a TIFF and look-alikes are not named; the width limit says the
// width and the limit while the code stays the library's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bifax, concat, header, splits } from './support.mjs';

const bytes = (...parts) => concat(...parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Uint8Array.from(p))));
const NOT = ', not a JBIG/T.85 stream';

const FILES = [
  { name: 'empty', bytes: new Uint8Array(0), kind: 'empty file' },
  { name: 'PNG', bytes: bytes([0x89], 'PNG\r\n\x1a\n', [0, 0, 0, 13], 'IHDR', new Array(17).fill(0)), kind: `a PNG image${NOT}` },
  { name: 'JPEG', bytes: bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16], 'JFIF\0'), kind: `a JPEG image${NOT}` },
  { name: 'PDF', bytes: bytes('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj'), kind: `a PDF document${NOT}` },
  { name: 'GIF87a', bytes: bytes('GIF87a', [1, 0, 1, 0, 0, 0, 0]), kind: `a GIF image${NOT}` },
  { name: 'GIF89a', bytes: bytes('GIF89a', [1, 0, 1, 0, 0, 0, 0]), kind: `a GIF image${NOT}` },
  { name: 'BMP', bytes: bytes('BM', [30, 0, 0, 0], new Array(24).fill(0)), kind: `a BMP image${NOT}` },
  { name: 'BMP size field over the data', bytes: bytes('BM', [0, 0, 1, 0], new Array(24).fill(0)), kind: `a BMP image${NOT}` },
  { name: '"BM" with a size under the data', bytes: bytes('BM', [5, 0, 0, 0], new Array(24).fill(0)), kind: null },
  { name: 'PBM', bytes: bytes('P4\n8 1\n\xff'), kind: `a PBM/PGM/PPM image${NOT}` },
  { name: 'PPM', bytes: bytes('P6 1 1 255 abc'), kind: `a PBM/PGM/PPM image${NOT}` },
  { name: '"P7" (no such PBM)', bytes: bytes('P7\n1 1'), kind: null },
  { name: '"P4" with no whitespace', bytes: bytes('P4x'), kind: null },
  { name: 'WebP', bytes: bytes('RIFF', [20, 0, 0, 0], 'WEBPVP8 ', new Array(8).fill(0)), kind: `a WebP image${NOT}` },
  { name: 'RIFF of another kind', bytes: bytes('RIFF', [20, 0, 0, 0], 'WAVEfmt ', new Array(8).fill(0)), kind: null },
  { name: 'gzip', bytes: bytes([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]), kind: `a gzip file${NOT}` },
  { name: 'ZIP', bytes: bytes('PK\x03\x04', new Array(26).fill(0)), kind: `a ZIP archive${NOT}` },
  { name: 'a stream header', bytes: header(8, 1), kind: null },
  { name: 'a TIFF header', bytes: bytes('II*\0', [8, 0, 0, 0]), kind: null },
];

test('describeFile names what a file is, and every API error says it', async (t) => {
  for (const { name, bytes: file, kind } of FILES) {
    await t.test(name, () => {
      assert.equal(bifax.describeFile(file), kind);
      assert.equal(bifax.describeFile(file.buffer.slice(file.byteOffset, file.byteOffset + file.length)), kind);
      assert.equal(bifax.info(file).description, kind);
      if (kind === null) return;
      const decoders = [() => bifax.decode(file)];
      for (const cuts of splits(file.length, 7, 3)) {
        decoders.push(() => {
          const decoder = new bifax.Decoder();
          [0, ...cuts].forEach((at, i) => decoder.feed(file.subarray(at, cuts[i] ?? file.length)));
          decoder.finish();
        });
      }
      for (const work of decoders) assert.throws(work, (e) => e instanceof bifax.BifaxError && e.message === kind);
      assert.throws(() => bifax.readTiff(file), (e) => e instanceof bifax.TiffError && e.message === kind);
      assert.throws(() => bifax.tiffPages(file), (e) => e instanceof bifax.TiffError && e.message === kind);
    });
  }
});

test('a page over the width limit says its width and the limit, with the library\'s code', () => {
  const wide = bifax.encode({ width: 8200, height: 2, data: new Uint8Array(1025 * 2) });
  for (const [options, limit] of [[{}, 8192], [{ maxWidth: 100 }, 100]]) {
    const message = `8200 pixels wide, over the width limit of ${limit}`;
    for (const cuts of [[], [3], [7, 8, 30]]) {
      assert.throws(() => {
        const decoder = new bifax.Decoder(options);
        [0, ...cuts].forEach((at, i) => decoder.feed(wide.subarray(at, cuts[i] ?? wide.length)));
        decoder.finish();
      }, (e) => e.code === bifax.NO_MEMORY && e.message === message, `${JSON.stringify(options)} cut at ${cuts}`);
    }
    assert.throws(() => bifax.decode(wide, options), (e) => e.code === bifax.NO_MEMORY && e.message === message);
  }
  // Rounded up to whole bytes as the decoder applies it: 104 fits a limit of 100, 105 does not.
  const of = (width) => bifax.encode({ width, height: 1, data: new Uint8Array(14) });
  assert.equal(bifax.decode(of(104), { maxWidth: 100 }).width, 104);
  assert.throws(() => bifax.decode(of(105), { maxWidth: 100 }), { message: '105 pixels wide, over the width limit of 100' });
});
