// SPDX-License-Identifier: MIT
// encode and decode: the bytes of bifaxenc and the pixels of bifaxdec over
// generated images and options, round trips, input forms, argument errors.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  assertImage, bifax, bifaxdec, bifaxenc, concat, makeImage, needPrograms, random, root, rowBytes, sameBytes,
} from './support.mjs';

const SIZES = [[1, 1], [1, 40], [7, 3], [8, 8], [13, 29], [61, 70], [203, 150], [3, 700], [1728, 9], [396, 64]];
const KINDS = ['text', 'noise', 'white', 'black', 'stripes', 'dither', 'periodic'];
const umlauts = new TextEncoder().encode('Grüße');
// Each option's values; undefined leaves it out.  stripeRows 'over' is one
// more than the image height; bifaxenc -s takes no more than 2^31 - 1.
const CHOICES = {
  stripeRows: [undefined, 1, 2, 7, 'over', 2 ** 31 - 1],
  tpbon: [undefined, true, false],
  twoLine: [undefined, false, true],
  vlength: [undefined, false, true],
  maxAt: [undefined, 0, 5, 127],
  comment: [undefined, '', 'scanned page 1', 'a "quoted" \\ word', umlauts],
};

/** bifaxenc's arguments for encode's options. */
function programArgs(options) {
  const args = [];
  if (options.stripeRows !== undefined) args.push('-s', String(options.stripeRows));
  if (options.maxAt !== undefined) args.push('-m', String(options.maxAt));
  if (['tpbon', 'twoLine', 'vlength'].some((k) => options[k] !== undefined)) {
    const byte = ((options.tpbon ?? true) ? 8 : 0) | (options.twoLine ? 64 : 0) | (options.vlength ? 32 : 0);
    args.push('-p', String(byte));
  }
  if (typeof options.comment === 'string') args.push('-C', options.comment);
  else if (options.comment !== undefined) args.push('-C', new TextDecoder().decode(options.comment));
  return args;
}

test('encode gives bifaxenc\'s bytes, decode and bifaxdec give the image back', { skip: needPrograms }, () => {
  const next = random(85);
  const pick = (values) => values[Math.floor(next() * values.length)];
  const seen = new Set();
  for (let n = 0; n < 80; n++) {
    const [width, height] = SIZES[n % SIZES.length];
    const kind = n < SIZES.length ? 'text' : pick(KINDS);
    const image = makeImage(width, height, kind, n, 0.3);
    const options = {};
    // The first round of sizes takes the defaults.
    if (n >= SIZES.length) {
      for (const [key, values] of Object.entries(CHOICES)) {
        const value = pick(values);
        seen.add(`${key}=${value}`);
        if (value !== undefined) options[key] = value === 'over' ? height + 1 : value;
      }
    }
    const args = programArgs(options);
    const what = `${kind} ${width}x${height} ${args.join(' ')}`;
    const stream = bifax.encode(image, options);
    assert.ok(sameBytes(stream, bifaxenc(image, args)), `${what}: not bifaxenc's bytes`);
    assertImage(bifax.decode(stream), image, what);
    const native = bifaxdec(stream);
    assert.ok(native.ok, what);
    assertImage(native.image, image, `${what}: bifaxdec`);
  }
  // The seed reaches every value of every option.
  for (const [key, values] of Object.entries(CHOICES))
    for (const value of values) assert.ok(seen.has(`${key}=${value}`), `${key}=${value} never chosen`);
});

test('an image whose rows repeat moves the AT pixel as bifaxenc does', { skip: needPrograms }, () => {
  const image = makeImage(396, 64, 'periodic', 4);
  for (const maxAt of [127, 11, 10, 0]) {
    const stream = bifax.encode(image, { stripeRows: 8, maxAt });
    assert.ok(sameBytes(stream, bifaxenc(image, ['-s', '8', '-m', String(maxAt)])), `maxAt ${maxAt}`);
    const moves = bifax.info(stream).markers.filter((m) => m.name === 'ATMOVE');
    assert.equal(moves.length > 0, maxAt >= 11, `maxAt ${maxAt}`);
    assertImage(bifax.decode(stream), image, `maxAt ${maxAt}`);
  }
});

const ROUND_TRIP_OPTIONS = [{}, { stripeRows: 3, twoLine: true }, { tpbon: false, maxAt: 0 },
  { vlength: true, stripeRows: 1, comment: new Uint8Array([0xff, 0x02, 0, 0xff, 0x07]) },
  { stripeRows: 2 ** 32 - 1, twoLine: true, tpbon: false }];

test('round trips over every padding width and the options', () => {
  const widths = [...Array.from({ length: 17 }, (_, i) => i + 1), 31, 33, 64, 70];
  for (const [number, options] of ROUND_TRIP_OPTIONS.entries()) {
    for (const kind of ['noise', 'text', 'white', 'black']) {
      for (const width of widths) {
        for (const height of [1, 2, 3, 57]) {
          const image = makeImage(width, height, kind, width * 1000 + height);
          assertImage(bifax.decode(bifax.encode(image, options)), image, `${kind} ${width}x${height} options ${number}`);
        }
      }
    }
  }
});

test('the widest default page round trips', () => {
  const image = makeImage(8192, 60, 'text', 9);
  assertImage(bifax.decode(bifax.encode(image)), image, '8192x60');
});

// How else the rows of an image may come; each must give the same stream.
const IMAGE_FORMS = {
  'ArrayBuffer': (data) => data.slice().buffer,
  'Uint8ClampedArray': (data) => new Uint8ClampedArray(data),
  'DataView': (data) => new DataView(data.slice().buffer),
  'Buffer': (data) => Buffer.from(data),
  'view at an offset': (data) => concat(new Uint8Array(3), data).subarray(3),
  'more bytes than rows': (data) => concat(data, new Uint8Array([0xff, 0xff])),
};

test('every form of the rows, and padding bits, give the same stream', () => {
  for (const [width, height, kind] of [[70, 33, 'text'], [9, 4, 'noise'], [16, 2, 'black'], [1, 5, 'noise']]) {
    const image = makeImage(width, height, kind, 2);
    const expected = bifax.encode(image, { stripeRows: 5 });
    for (const [form, convert] of Object.entries(IMAGE_FORMS)) {
      const stream = bifax.encode({ width, height, data: convert(image.data) }, { stripeRows: 5 });
      assert.ok(sameBytes(stream, expected), `${form}, ${width}x${height}`);
    }
    // Bits past the last pixel of a row are not pixels: ignored, and clear in what decode gives.
    const dirty = image.data.slice();
    const stride = rowBytes(width);
    if (width % 8 !== 0) for (let y = 0; y < height; y++) dirty[y * stride + stride - 1] |= 0xff >> (width % 8);
    const stream = bifax.encode({ width, height, data: dirty }, { stripeRows: 5 });
    assert.ok(sameBytes(stream, expected), `padding bits set, ${width}x${height}`);
    assertImage(bifax.decode(stream), image, `padding bits set, ${width}x${height}`);
  }
  const stream = bifax.encode(makeImage(30, 20, 'text', 1));
  for (const [form, convert] of Object.entries(IMAGE_FORMS)) {
    if (form === 'more bytes than rows') continue;
    assertImage(bifax.decode(convert(stream)), bifax.decode(stream), `decode from ${form}`);
  }
});

const tiny = () => ({ width: 2, height: 2, data: new Uint8Array(2) });
const stream = () => bifax.encode(tiny());
// [what, call, the error class]
const ARGUMENT_ERRORS = [
  ['image null', () => bifax.encode(null), TypeError],
  ['image a number', () => bifax.encode(5), TypeError],
  ['no data', () => bifax.encode({ width: 2, height: 2 }), TypeError],
  ['data an Array', () => bifax.encode({ width: 2, height: 2, data: [0, 0] }), TypeError],
  ['data a string', () => bifax.encode({ width: 2, height: 2, data: 'ab' }), TypeError],
  ['width 0', () => bifax.encode({ ...tiny(), width: 0 }), RangeError],
  ['height 0', () => bifax.encode({ ...tiny(), height: 0 }), RangeError],
  ['width 1.5', () => bifax.encode({ ...tiny(), width: 1.5 }), RangeError],
  ['width a string', () => bifax.encode({ ...tiny(), width: '2' }), RangeError],
  ['width 2^32', () => bifax.encode({ ...tiny(), width: 2 ** 32 }), RangeError],
  ['height NaN', () => bifax.encode({ ...tiny(), height: NaN }), RangeError],
  ['data a row short', () => bifax.encode({ ...tiny(), data: new Uint8Array(1) }), RangeError],
  ['stripeRows 0', () => bifax.encode(tiny(), { stripeRows: 0 }), RangeError],
  ['stripeRows -1', () => bifax.encode(tiny(), { stripeRows: -1 }), RangeError],
  ['stripeRows 2^32', () => bifax.encode(tiny(), { stripeRows: 2 ** 32 }), RangeError],
  ['stripeRows 1.5', () => bifax.encode(tiny(), { stripeRows: 1.5 }), RangeError],
  ['maxAt -1', () => bifax.encode(tiny(), { maxAt: -1 }), RangeError],
  ['maxAt 128', () => bifax.encode(tiny(), { maxAt: 128 }), RangeError],
  ['maxAt a string', () => bifax.encode(tiny(), { maxAt: '8' }), RangeError],
  ['comment a number', () => bifax.encode(tiny(), { comment: 5 }), TypeError],
  ['comment an Array', () => bifax.encode(tiny(), { comment: ['a'] }), TypeError],
  ['decode a string', () => bifax.decode('stream'), TypeError],
  ['decode null', () => bifax.decode(null), TypeError],
  ['maxPixels 0', () => bifax.decode(stream(), { maxPixels: 0 }), RangeError],
  ['maxPixels -5', () => bifax.decode(stream(), { maxPixels: -5 }), RangeError],
  ['maxPixels 2.5', () => bifax.decode(stream(), { maxPixels: 2.5 }), RangeError],
  ['maxPixels a string', () => bifax.decode(stream(), { maxPixels: '10' }), RangeError],
  ['maxPixels NaN', () => bifax.decode(stream(), { maxPixels: NaN }), RangeError],
  ['maxWidth -1', () => bifax.decode(stream(), { maxWidth: -1 }), RangeError],
  ['maxWidth 2^32', () => bifax.decode(stream(), { maxWidth: 2 ** 32 }), RangeError],
  ['maxWidth Infinity', () => bifax.decode(stream(), { maxWidth: Infinity }), RangeError],
  ['Decoder maxPixels 0', () => new bifax.Decoder({ maxPixels: 0 }), RangeError],
  ['Decoder maxWidth 8.5', () => new bifax.Decoder({ maxWidth: 8.5 }), RangeError],
  ['feed a string', () => new bifax.Decoder().feed('stream'), TypeError],
  ['feed an Array', () => new bifax.Decoder().feed([0, 0, 1, 0]), TypeError],
  ['info a string', () => bifax.info('stream'), TypeError],
  ['info maxPixels -1', () => bifax.info(stream(), { maxPixels: -1 }), RangeError],
];

test('bad arguments throw TypeError or RangeError, never BifaxError', () => {
  for (const [what, call, error] of ARGUMENT_ERRORS) {
    assert.throws(call, (thrown) => thrown instanceof error && !(thrown instanceof bifax.BifaxError), what);
  }
  // Nothing is left behind that spoils the next call.
  assertImage(bifax.decode(stream()), tiny(), 'after the errors');
});

test('version is the header\'s, and result codes have their texts', () => {
  const text = readFileSync(join(root, 'bifax/bifax.h'), 'latin1');
  const parts = ['MAJOR', 'MINOR', 'PATCH'].map((p) => new RegExp(`^#define BIFAX_VERSION_${p} +(\\d+)`, 'm').exec(text)[1]);
  assert.equal(bifax.version, parts.join('.'));
  assert.equal(bifax.strerror(bifax.OK), 'All OK');
  assert.equal(bifax.strerror(bifax.MORE_INPUT), 'Unexpected end of input data stream');
  assert.equal(bifax.strerror(bifax.LIMIT), 'image larger than the pixel limit');
  assert.equal(bifax.LIMIT, 0x100);
});
