// SPDX-License-Identifier: MIT
// Truncated, damaged and hostile streams: the code, bytes used and rows that
// bifaxdec reports, the rows it wrote, whatever the split; and nothing but
// BifaxError (or an image) from decode and Decoder, and a report from info,
// whatever the bytes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  bifax, bifaxdec, damagedStreams, decodeInPieces, describe, header, needPrograms, outcome, random, randomCuts,
  rowBytes, sameBytes, sampleStreams,
} from './support.mjs';

const NO_LIMIT = { maxPixels: Infinity };

/** The same verdict, bytes used and rows. */
function sameOutcome(a, b) {
  const fields = (o) => [o.ok, o.code, o.consumed, o.rows, o.image.width, o.image.height];
  return fields(a).every((value, i) => value === fields(b)[i]) && sameBytes(a.image.data, b.image.data);
}

/** decode's outcome, which a Decoder over random cuts must give too. */
function decodeBothWays(stream, next, options) {
  const whole = outcome(() => bifax.decode(stream, options));
  const cuts = randomCuts(stream.length, next);
  const pieces = outcome(() => decodeInPieces(stream, cuts, options));
  if (!sameOutcome(pieces, whole))
    assert.fail(`cuts ${cuts} of ${Buffer.from(stream).toString('hex')}:\n${describe(pieces)}\n${describe(whole)}`);
  return whole;
}

/** Asserts decode's outcome is bifaxdec's: its verdict, and the rows it wrote. */
function assertAsBifaxdec(mine, stream) {
  const theirs = bifaxdec(stream);
  const what = `${Buffer.from(stream).toString('hex')}:\n${describe(mine)}\n${describe(theirs)}`;
  assert.equal(mine.ok, theirs.ok, what);
  if (!mine.ok) assert.deepEqual([mine.code, mine.consumed, mine.rows], [theirs.code, theirs.consumed, theirs.rows], what);
  assert.equal(mine.image.height, theirs.image.height, what);
  if (theirs.image.height > 0) assert.equal(mine.image.width, theirs.image.width, what);
  assert.ok(sameBytes(mine.image.data, theirs.image.data), what);
}

test('truncated streams fail as in bifaxdec, with the rows before the cut', { skip: needPrograms }, () => {
  const next = random(3);
  // Two-line with a comment and ATMOVE, ATMOVE in short stripes, NEWLEN.
  for (const stream of [sampleStreams()[1], sampleStreams()[3], sampleStreams()[4]]) {
    const image = bifax.decode(stream);
    const step = stream.length > 100 ? 3 : 1;
    for (let length = 0; length < stream.length; length += step) {
      const cut = stream.subarray(0, length);
      const mine = decodeBothWays(cut, next, NO_LIMIT);
      assert.ok(!mine.ok && mine.code === bifax.MORE_INPUT, `${length}: ${describe(mine)}`);
      // Cut before its NEWLEN, the last stripe gives rows past the final height.
      const shown = Math.min(mine.rows, image.height) * rowBytes(image.width);
      assert.ok(sameBytes(mine.image.data.subarray(0, shown), image.data.subarray(0, shown)),
        `${length}: not the image's first rows`);
      assertAsBifaxdec(mine, cut);
    }
  }
});

test('damaged streams fail, or decode, as in bifaxdec', { skip: needPrograms }, () => {
  const next = random(4);
  let failed = 0;
  for (const stream of damagedStreams(sampleStreams(), 11, 300)) {
    // bifaxdec has no pixel limit: streams the damage made into bombs are left out.
    const limited = outcome(() => bifax.decode(stream, { maxPixels: 1 << 22 }));
    if (!limited.ok && limited.code === bifax.LIMIT) continue;
    const mine = decodeBothWays(stream, next, NO_LIMIT);
    assertAsBifaxdec(mine, stream);
    failed += mine.ok ? 0 : 1;
  }
  assert.ok(failed > 100, `only ${failed} damaged streams failed`);
});

/**
 * Random bytes; random bytes behind a valid header; valid streams with header
 * bytes changed; huge announced sizes; damaged streams (bad markers, changed
 * coded data, cut ends).
 */
function hostileInputs() {
  const next = random(5);
  const below = (n) => Math.floor(next() * n);
  const bytes = (n) => Uint8Array.from({ length: n }, () => below(256));
  const noise = Array.from({ length: 300 }, () => bytes(below(64)));
  const bodies = Array.from({ length: 700 }, () => {
    const head = header(1 + below(300), 1 + below(2000), {
      stripeRows: 1 + below(300), maxAt: below(128), options: [0, 0x08, 0x20, 0x28, 0x48, 0x68][below(6)],
    });
    return Uint8Array.from([...head, ...bytes(below(400))]);
  });
  const huge = Array.from({ length: 100 }, () => {
    const head = header(below(2) ? 2 ** 32 - 1 - below(100) : 1 + below(9000), 2 ** 32 - 1 - below(1000), {
      stripeRows: below(2) ? 2 ** 32 - 1 : 1 + below(100), options: [0x08, 0x28, 0x68][below(3)],
    });
    return Uint8Array.from([...head, ...bytes(below(40)), 0xff, 0x02]);
  });
  const headers = Array.from({ length: 300 }, () => {
    const stream = sampleStreams()[below(sampleStreams().length)].slice();
    for (let faults = 1 + below(2); faults > 0; faults--) {
      const at = below(20);
      stream[at] = below(2) ? below(256) : stream[at] ^ (1 << below(8));
    }
    return stream;
  });
  return [...noise, ...bodies, ...headers, ...huge, ...damagedStreams(sampleStreams(), 12, 2000)];
}

test('hostile bytes end in an image or BifaxError, alike in pieces; info always reports', () => {
  const next = random(7);
  const options = { maxPixels: 1 << 20 };
  const codes = new Set();
  for (const stream of hostileInputs()) {
    const mine = decodeBothWays(stream, next, options);
    const what = Buffer.from(stream).toString('hex');
    if (!mine.ok) {
      assert.notEqual(mine.code, bifax.OK, what);
      assert.equal(mine.rows, mine.image.height, what);
      assert.ok(mine.consumed <= stream.length, what);
      codes.add(mine.code);
    }
    const report = bifax.info(stream, options);
    if (mine.ok || mine.code !== bifax.LIMIT) {
      // info counts the rows delivered; a whole image ends at the final height when a NEWLEN lowered it below them.
      const rows = mine.ok ? Math.min(report.rows, report.finalHeight) : report.rows;
      const expected = mine.ok ? [bifax.OK, mine.image.height] : [mine.code, mine.rows, mine.consumed];
      assert.deepEqual([report.result, rows, report.consumed].slice(0, expected.length), expected, what);
    } else {
      // info keeps no rows, so it does not refuse a fixed height at the header: it counts on, within the limit.
      assert.ok(report.rows >= mine.rows && report.rows * report.width <= options.maxPixels, what);
    }
  }
  // The inputs reach every kind of failure.
  for (const code of [bifax.MORE_INPUT, bifax.NO_MEMORY, bifax.BAD_MARKER, bifax.LIMIT])
    assert.ok(codes.has(code), `no failure 0x${code.toString(16)}`);
  assert.ok([...codes].some((c) => (c & 0xf0) === bifax.INVALID), 'no INVALID');
  assert.ok([...codes].some((c) => (c & 0xf0) === bifax.UNSUPPORTED), 'no UNSUPPORTED');
});
