// SPDX-License-Identifier: MIT
// The viewer's reduction to greys against the plain per-pixel model, over
// generated pages: widths and steps that split bytes every way, steps over
// 31 (counts flushed before their 8 bits overflow), all-black pages (the
// largest counts), rows not 32-bit aligned, rows only partly decoded, and
// padding bits past the width that must count nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Reducer } from '../reduce.js';

/** The expected grey of reduced pixel (X, Y), counting only rows before `rows`. */
function plainGrey(page, step, rows, X, Y) {
  const stride = Math.ceil(page.width / 8);
  let black = 0;
  let all = 0;
  for (let y = Y * step; y < Math.min(Y * step + step, rows); y++) {
    for (let x = X * step; x < Math.min(X * step + step, page.width); x++, all++)
      if (page.data[y * stride + (x >> 3)] & (0x80 >> (x & 7))) black++;
  }
  return 255 - Math.round((255 * black) / all);
}

function randomPage(seed, width, height, density, dirtyPadding) {
  let x = seed >>> 0 || 1;
  const next = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 2 ** 32;
  };
  const stride = Math.ceil(width / 8);
  const data = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    // Blank rows, solid runs and noise, as on a scanned page.
    const kind = next();
    for (let i = 0; i < stride; i++) {
      if (kind < 0.3) continue;
      data[y * stride + i] = density >= 1 ? 0xff : kind < 0.4 ? 0xff : next() < density ? (next() * 256) | 0 : 0;
    }
    if (!dirtyPadding && width % 8 !== 0) data[y * stride + stride - 1] &= 0xff << (8 - (width % 8));
  }
  return { width, height, data };
}

const identity = Uint32Array.from({ length: 256 }, (_, g) => g);

function check(page, step, rows, label) {
  const reducer = new Reducer(page.width, step);
  const columns = Math.ceil(page.width / step);
  assert.equal(reducer.columns, columns);
  const out = new Uint32Array(columns + 2).fill(999);
  for (let Y = 0; Y * step < rows; Y++) {
    reducer.row(page.data, rows, Y, out, 1, identity);
    assert.equal(out[0], 999, `${label}: wrote before its place`);
    assert.equal(out[columns + 1], 999, `${label}: wrote past its place`);
    for (let X = 0; X < columns; X++) {
      const want = plainGrey(page, step, rows, X, Y);
      if (out[X + 1] !== want) assert.fail(`${label}: pixel ${X},${Y} is ${out[X + 1]}, not ${want}`);
    }
  }
}

test('reduced greys equal the per-pixel model', async (t) => {
  const cases = [];
  let seed = 1;
  for (const width of [1, 7, 8, 9, 31, 33, 64, 100, 257, 1728]) {
    for (const step of [2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 31, 32, 33, 64, 200]) {
      if (step > 4 * width && step !== 2) continue;
      cases.push({ width, step, density: 0.3, seed: seed++ });
    }
  }
  // The largest counts: every pixel black, steps at and past one flush.
  for (const step of [2, 31, 32, 40, 63, 100]) cases.push({ width: 203, step, density: 1, seed: seed++ });
  await t.test('whole pages, every split of a byte', () => {
    for (const c of cases) {
      const height = Math.min(3 * c.step + 5, 400);
      check(randomPage(c.seed, c.width, height, c.density, false), c.step, height, `${c.width} wide by ${c.step}`);
    }
  });
  await t.test('rows decoded part of the way: the last reduced row counts only those', () => {
    const page = randomPage(7, 301, 50, 0.4, false);
    for (const rows of [1, 4, 5, 6, 23, 49]) check(page, 5, rows, `${rows} rows`);
  });
  await t.test('rows not on 32-bit boundaries, in a view of a larger buffer', () => {
    for (const [width, offset] of [[123, 1], [64, 2], [1000, 3], [33, 5]]) {
      const page = randomPage(width, width, 40, 0.3, false);
      const shifted = new Uint8Array(page.data.length + offset);
      shifted.set(page.data, offset);
      check({ ...page, data: shifted.subarray(offset) }, 3, 40, `${width} wide at offset ${offset}`);
    }
  });
  await t.test('bits past the width count nothing', () => {
    const page = randomPage(11, 21, 30, 0.5, true);
    const clean = { ...page, data: page.data.map((b, i) => (i % 3 === 2 ? b & 0xf8 : b)) };
    for (const step of [2, 4, 7]) {
      const a = new Uint32Array(Math.ceil(21 / step));
      const b = new Uint32Array(a.length);
      for (let Y = 0; Y * step < 30; Y++) {
        new Reducer(21, step).row(page.data, 30, Y, a, 0, identity);
        new Reducer(21, step).row(clean.data, 30, Y, b, 0, identity);
        assert.deepEqual(a, b, `step ${step}, row ${Y}`);
      }
      check(clean, step, 30, `step ${step}`);
    }
  });
  await t.test('no reduction asked for is refused', () => {
    for (const [width, step] of [[0, 2], [10, 1], [10, 2.5], [-1, 3]]) assert.throws(() => new Reducer(width, step), RangeError);
  });
});
