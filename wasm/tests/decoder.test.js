// SPDX-License-Identifier: MIT
// Decoder and decode: every split of a stream gives the same rows, trailing
// bytes, the width limit, failures met in pieces, and the pixel limit that
// stops decompression bombs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  assertImage, bifax, bifaxdec, bifaxenc, concat, decodeInPieces, header, makeImage, needPrograms, sameBytes, sampleStreams, splits,
  withNewlen,
} from './support.mjs';

function assertSplitsAgree(stream, seed, what) {
  const whole = bifax.decode(stream);
  for (const cuts of [[], ...splits(stream.length, seed)])
    assertImage(decodeInPieces(stream, cuts), whole, `${what}, cuts ${cuts.slice(0, 6)}...`);
  return whole;
}

test('every split of a stream gives the rows decode gives', () => {
  for (const [number, stream] of sampleStreams().entries()) assertSplitsAgree(stream, number, `sample ${number}`);
});

test('NEWLEN streams from bifaxenc decode alike in any pieces', { skip: needPrograms }, () => {
  const image = makeImage(77, 90, 'text', 8);
  // [announced height, the row after which NEWLEN comes]
  for (const [announced, after] of [[1000, 89], [1000, 45], [91, 0], [2 ** 31 - 1, 60]]) {
    const stream = bifaxenc(image, ['-s', '16', '-Y', String(announced), String(after)]);
    assert.ok(bifax.info(stream).markers.some((m) => m.name === 'NEWLEN'), `-Y ${announced} ${after}`);
    assertImage(assertSplitsAgree(stream, announced, `-Y ${announced} ${after}`), image, `-Y ${announced} ${after}`);
  }
});

test('Decoder properties follow the stream', () => {
  const image = makeImage(30, 20, 'text', 1);
  const stream = withNewlen(bifax.encode(image, { stripeRows: 4, vlength: true }), 1000);
  const decoder = new bifax.Decoder();
  const state = () => [decoder.width, decoder.height, decoder.rows, decoder.consumed, decoder.done];
  assert.deepEqual(state(), [0, 0, 0, 0, false]);
  assert.deepEqual(decoder.feed(stream.subarray(0, 19)), { first: 0, count: 0, data: new Uint8Array(0) });
  assert.deepEqual(state(), [0, 0, 0, 19, false]);
  decoder.feed(stream.subarray(19, 20));
  assert.deepEqual(state(), [30, 1000, 0, 20, false]);
  const rest = decoder.feed(stream.subarray(20));
  const last = decoder.finish();
  assert.equal(rest.first, 0);
  assert.equal(last.first, rest.count);
  assertImage({ width: 30, height: rest.count + last.count, data: concat(rest.data, last.data) }, image, 'rows');
  assert.deepEqual(state(), [30, 20, 20, stream.length, true]);
  // Complete: more input and another finish give nothing.
  assert.deepEqual(decoder.feed(stream), { first: 20, count: 0, data: new Uint8Array(0) });
  assert.deepEqual(decoder.finish(), { first: 20, count: 0, data: new Uint8Array(0) });
});

test('sizes of 2^31 and more read as such', () => {
  const tall = header(8192, 2 ** 32 - 1, { options: 0x28 });
  const decoder = new bifax.Decoder();
  decoder.feed(tall);
  assert.deepEqual([decoder.width, decoder.height], [8192, 2 ** 32 - 1]);
  assert.equal(bifax.info(tall).finalHeight, 2 ** 32 - 1);
  const wide = new bifax.Decoder();
  const error = caught(() => wide.feed(header(2 ** 31, 5)));
  assert.deepEqual([error.code, error.partial.width, wide.width, wide.height], [bifax.NO_MEMORY, 2 ** 31, 2 ** 31, 5]);
});

test('bytes after the image are ignored', () => {
  const stream = sampleStreams()[1];
  const whole = bifax.decode(stream);
  for (const tail of [[0], [0xff, 0x02], new Array(100).fill(0xff), Array.from({ length: 256 }, (_, i) => i)]) {
    const longer = concat(stream, tail);
    assertImage(bifax.decode(longer), whole, `tail of ${tail.length}`);
    const decoder = new bifax.Decoder();
    const piece = decoder.feed(longer);
    assert.ok(decoder.done);
    assert.equal(decoder.consumed, stream.length);
    assert.equal(decoder.finish().count, 0);
    assertImage({ width: whole.width, height: piece.count, data: piece.data }, whole, `Decoder, tail of ${tail.length}`);
  }
});

test('every form of input bytes decodes alike', () => {
  const stream = sampleStreams()[0];
  const whole = bifax.decode(stream);
  const forms = [stream.slice().buffer, Buffer.from(stream), new DataView(stream.slice().buffer),
    concat(new Uint8Array(5), stream).subarray(5), new Uint8ClampedArray(stream)];
  for (const [number, form] of forms.entries()) {
    assertImage(bifax.decode(form), whole, `form ${number}`);
    const decoder = new bifax.Decoder();
    const piece = decoder.feed(form);
    assert.ok(sameBytes(concat(piece.data, decoder.finish().data), whole.data), `Decoder, form ${number}`);
  }
});

// [width, maxWidth, two-line template, decodes]: the line buffer of bifaxdec -x
const WIDTH_CASES = [
  [8192, 8192, false, true],
  [8193, 8192, false, false],
  [16, 9, false, true], // whole bytes: 9 pixels take 2 bytes a row
  [17, 9, false, false],
  [24, 16, true, true], // two rows of 3 bytes fit in three of 2
  [25, 16, true, false],
  [1, 0, false, false],
];

test('maxWidth refuses wider images with NO_MEMORY', () => {
  for (const [width, maxWidth, twoLine, fits] of WIDTH_CASES) {
    const image = makeImage(width, 2, 'black');
    const stream = bifax.encode(image, { twoLine });
    const what = `width ${width}, maxWidth ${maxWidth}`;
    if (fits) {
      assertImage(bifax.decode(stream, { maxWidth }), image, what);
    } else {
      for (const work of [() => bifax.decode(stream, { maxWidth }), () => decodeInPieces(stream, [7, 20], { maxWidth })]) {
        assert.throws(work, (e) => e instanceof bifax.BifaxError && e.code === bifax.NO_MEMORY && e.consumed === 20 &&
          e.rows === 0 && e.partial.height === 0, what);
      }
    }
  }
});

test('a failure met in pieces reports the failing call\'s rows, and every later call fails', () => {
  const image = makeImage(40, 30, 'text', 2);
  const stream = bifax.encode(image, { stripeRows: 5 });
  const ends = []; // just past each stripe's end
  for (let i = 20; i < stream.length - 1; i++) if (stream[i] === 0xff && stream[i + 1] === 0x02) ends.push(i + 2);
  // Two stripes fed first; then two more and an unknown marker.
  const good = stream.subarray(0, ends[1]);
  const damaged = concat(stream.subarray(0, ends[3]), [0xff, 0x09], stream.subarray(ends[3]));
  const whole = caught(() => bifax.decode(damaged));
  assert.deepEqual([whole.code, whole.consumed, whole.rows], [bifax.BAD_MARKER, ends[3] + 2, 20]);
  assert.equal(whole.message, bifax.strerror(bifax.BAD_MARKER));

  const decoder = new bifax.Decoder();
  const first = decoder.feed(good);
  assert.deepEqual([first.first, first.count], [0, 10]);
  const error = caught(() => decoder.feed(damaged.subarray(good.length)));
  assert.deepEqual([error.code, error.consumed, error.rows], [whole.code, whole.consumed, whole.rows]);
  assert.deepEqual([error.partial.first, error.partial.height, error.partial.width], [10, 10, 40]);
  assert.ok(sameBytes(concat(first.data, error.partial.data), image.data.subarray(0, 20 * 5)));
  assert.ok(decoder.done);
  for (const later of [() => decoder.feed(stream), () => decoder.finish()]) {
    const again = caught(later);
    assert.deepEqual([again.code, again.consumed, again.rows], [whole.code, whole.consumed, whole.rows]);
    assert.deepEqual([again.partial.first, again.partial.height], [20, 0]);
  }
});

function caught(work) {
  try {
    work();
  } catch (error) {
    if (error instanceof bifax.BifaxError) return error;
    throw error;
  }
  assert.fail('no BifaxError');
}

test('an empty stream fails with MORE_INPUT, named an empty file', () => {
  for (const work of [() => bifax.decode(new Uint8Array(0)), () => new bifax.Decoder().finish()]) {
    const error = caught(work);
    assert.equal(error.name, 'BifaxError');
    assert.equal(error.message, 'empty file');
    assert.deepEqual([error.code, error.consumed, error.rows, error.partial.height], [bifax.MORE_INPUT, 0, 0, 0]);
  }
});

// ---- the pixel limit ----------------------------------------------------------

const HUGE = 2 ** 32 - 1;

/** A white image of one stripe announcing `height` rows: the decoder makes every row from nothing. */
function bomb(width, height, options) {
  return concat(header(width, height, { stripeRows: HUGE, options }), [0xff, 0x02]);
}

test('a fixed height past the limit is refused at the header', () => {
  for (const [width, height, options] of [[8192, HUGE, {}], [8192, HUGE, { maxPixels: 8192 * 1000 }],
    [8192, HUGE, { maxPixels: 1 }], [100, 50, { maxPixels: 4999 }]]) {
    const stream = bomb(width, height, 0x08);
    const what = `${width}x${height} ${JSON.stringify(options)}`;
    for (const work of [() => bifax.decode(stream, options), () => decodeInPieces(stream, [], options),
      () => decodeInPieces(stream, Array.from({ length: 21 }, (_, i) => i + 1), options)]) {
      const error = caught(work);
      assert.deepEqual([error.code, error.consumed, error.rows, error.partial.height], [bifax.LIMIT, 20, 0, 0], what);
      assert.match(error.message, /pixel limit/);
    }
  }
  // At the limit exactly, it decodes.
  assert.equal(bifax.decode(bomb(100, 50, 0x08), { maxPixels: 5000 }).height, 50);
});

test('a variable height stops as soon as the rows pass the limit', () => {
  const stream = bomb(8192, HUGE, 0x28);
  const bytewise = Array.from({ length: stream.length - 1 }, (_, i) => i + 1);
  for (const [options, stopRow] of [[{}, Math.floor(bifax.DEFAULT_MAX_PIXELS / 8192)],
    [{ maxPixels: 8192 * 1000 }, 1000], [{ maxPixels: 8192 * 1000 + 8191 }, 1000], [{ maxPixels: 1 }, 0]]) {
    const what = JSON.stringify(options);
    const error = caught(() => bifax.decode(stream, options));
    assert.deepEqual([error.code, error.rows, error.partial.height, error.partial.width],
      [bifax.LIMIT, stopRow, stopRow, 8192], what);
    assert.ok(error.partial.data.length === stopRow * 1024 && error.partial.data.every((b) => b === 0), what);
    const inPieces = caught(() => decodeInPieces(stream, bytewise, options));
    assert.deepEqual([inPieces.code, inPieces.rows, inPieces.consumed], [bifax.LIMIT, stopRow, error.consumed], what);
  }
});

test('maxPixels Infinity lifts the limit', () => {
  assert.equal(bifax.decode(bomb(8192, 12000, 0x28), { maxPixels: Infinity }).height, 12000);
  assert.equal(bifax.decode(bomb(8192, 12000, 0x08), { maxPixels: Infinity }).height, 12000);
  assert.equal(decodeInPieces(bomb(8192, 12000, 0x28), [10], { maxPixels: Infinity }).height, 12000);
});

test('a huge announced height lowered by NEWLEN under the limit decodes', () => {
  const newlen = [0xff, 0x05, 0, 0, 0, 10];
  for (const tail of [[0xff, 0x02, ...newlen], [...newlen, 0xff, 0x02]]) {
    const stream = concat(header(8192, HUGE, { stripeRows: HUGE, options: 0x28 }), tail);
    const image = bifax.decode(stream);
    assert.deepEqual([image.width, image.height], [8192, 10]);
    assert.ok(image.data.every((b) => b === 0));
    assert.equal(decodeInPieces(stream, [3, 20, 21]).height, 10);
  }
  const page = makeImage(1728, 50, 'text', 4);
  assertImage(bifax.decode(withNewlen(bifax.encode(page, { vlength: true }), HUGE)), page, 'hand-made NEWLEN');
});

test('bifaxenc\'s NEWLEN stream announcing past the limit decodes', { skip: needPrograms }, () => {
  // 1728 x (2^31 - 1) announced, far past the default limit; 50 rows come.
  const page = makeImage(1728, 50, 'text', 4);
  const stream = bifaxenc(page, ['-Y', String(2 ** 31 - 1), '30']);
  assert.equal(bifax.info(stream).height, 2 ** 31 - 1);
  assertImage(bifax.decode(stream), page, 'decode');
  assertImage(decodeInPieces(stream, [20, 100, 200]), page, 'Decoder');
});

test('a NEWLEN below the rows already delivered ends the image at the lowered height, as bifaxdec writes it', () => {
  const page = makeImage(20, 10, 'text', 5);
  // The stream's last rows are out before the NEWLEN behind its final stripe end lowers the height to 4.
  const stream = concat(bifax.encode(page, { vlength: true }), [0xff, 0x05, 0, 0, 0, 4]);
  const image = bifax.decode(stream);
  assertImage(image, { width: 20, height: 4, data: page.data.subarray(0, 4 * 3) }, 'lowered below the rows');
  if (!needPrograms) {
    const c = bifaxdec(stream);
    assert.ok(c.ok);
    assertImage(c.image, image, 'bifaxdec');
  }
});
