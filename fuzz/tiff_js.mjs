// SPDX-License-Identifier: MIT
// Seeded mutation fuzzer for the npm package's TIFF reader: every input must
// end in pages (whole rows, the same page by page as all at once) or in
// TiffError / BifaxError; anything else is saved and makes the exit status 1.
//
//   node fuzz/tiff_js.mjs --package DIR [--seconds N] [--seed S] [--out DIR]
//                         [--corpus DIR] [--replay I]
//
// First every seed file is cut at every length; then, until the time is up,
// input i is a seed mutated by a generator seeded with (S, i), so
// `--seed S --replay I` rebuilds and saves input I.  Mutations: random bytes
// (changed, flipped, inserted, dropped, cut) and structural ones found from
// the seed's directories: strips sharing one stream, huge value counts,
// chains looping back, offsets moved onto other fields, field types and tags
// changed, directories repeated many times.  Seeds: a few files made here
// with the package's encoder, and the files of --corpus.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { random } from '../wasm/tests/random.mjs';
import { RATIONAL, SHORT, longs, pageEntries, rawTiff } from '../wasm/tests/tiff_bombs.mjs';

const { values: args } = parseArgs({
  options: {
    package: { type: 'string' }, seconds: { type: 'string', default: '20' }, seed: { type: 'string', default: '1' },
    out: { type: 'string', default: 'fuzz/out/tiff_js' }, corpus: { type: 'string' }, replay: { type: 'string' },
  },
});
if (!args.package) {
  process.stderr.write('usage: node fuzz/tiff_js.mjs --package DIR [--seconds N] [--seed S] [--out DIR] [--corpus DIR] [--replay I]\n');
  process.exit(2);
}
const bifax = await import(pathToFileURL(join(resolve(args.package), 'node.js')).href);
const seed = Number(args.seed) >>> 0;

// ---- seeds ----------------------------------------------------------------------

function noise(width, height, state) {
  const next = random(state);
  return { width, height, data: new Uint8Array(Math.ceil(width / 8) * height).map(() => (next() < 0.3 ? next() * 256 : 0)) };
}

function rowsOf(image, top, rows) {
  const stride = Math.ceil(image.width / 8);
  return { width: image.width, height: rows, data: image.data.subarray(top * stride, (top + rows) * stride) };
}

/** A page of `image` in strips of `rows`, with extra entries. */
function stripped(image, rows, name, extra = []) {
  const strips = [];
  for (let top = 0; top < image.height; top += rows) strips.push(bifax.encode(rowsOf(image, top, Math.min(rows, image.height - top))));
  return { strips, name, extra, image, rows };
}

/** A TIFF of pages made by stripped(): strips first, then lists and the blobs extra entries name. */
function file(pages, extraBlobs = {}) {
  const blobs = {};
  const offsets = {};
  let pos = 8;
  for (const { strips, name } of pages) {
    offsets[name] = strips.map((s, i) => {
      blobs[`${name}${i}`] = s;
      const at = pos;
      pos += s.length + (s.length & 1);
      return at;
    });
  }
  const ifds = pages.map(({ strips, name, extra, image, rows }) => {
    const n = strips.length;
    if (n > 1) {
      blobs[`${name}o`] = longs(offsets[name]);
      blobs[`${name}c`] = longs(strips.map((s) => s.length));
    }
    return {
      entries: [...pageEntries(image.width, image.height, rows, n, n > 1 ? `${name}o` : offsets[name][0],
        n > 1 ? `${name}c` : strips[0].length), ...extra],
    };
  });
  return rawTiff({ blobs: { ...blobs, ...extraBlobs }, ifds }).bytes;
}

function seeds() {
  const resolution = [[282, RATIONAL, 1, 'dpi'], [283, RATIONAL, 1, 'dpi'], [296, SHORT, 1, 2], [270, 2, 6, 'text']];
  const made = [
    file([stripped(noise(37, 20, 1), 20, 'a')]),
    file([
      stripped(noise(64, 30, 2), 7, 'a', resolution),
      stripped(noise(9, 5, 3), 2, 'b', [[262, SHORT, 1, 1]]),
      stripped(noise(130, 12, 4), 12, 'c', [[297, SHORT, 2, 0x00030002]]),
    ], { dpi: longs([204, 1]), text: Uint8Array.from(Buffer.from('fax 1\0')) }),
  ];
  if (args.corpus) for (const name of readdirSync(args.corpus)) made.push(new Uint8Array(readFileSync(join(args.corpus, name))));
  return made;
}

// ---- structure of a seed -------------------------------------------------------------

/** The directories of a classic TIFF: [{ at, entries: [{ at, tag, type, count }] }], as far as they can be read. */
function directories(bytes) {
  if (bytes.length < 8) return [];
  const little = bytes[0] === 0x49;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = [];
  const seen = new Set();
  for (let at = view.getUint32(4, little); at !== 0 && at + 2 <= bytes.length && !seen.has(at) && out.length < 100;) {
    seen.add(at);
    const count = view.getUint16(at, little);
    if (at + 6 + 12 * count > bytes.length) break;
    const entries = [];
    for (let i = 0, e = at + 2; i < count; i++, e += 12)
      entries.push({ at: e, tag: view.getUint16(e, little), type: view.getUint16(e + 2, little), count: view.getUint32(e + 4, little) });
    out.push({ at, entries, next: at + 2 + 12 * count });
    at = view.getUint32(at + 2 + 12 * count, little);
  }
  return out;
}

const HUGE = [0xffffffff, 0x80000000, 0x7fffffff, 65537, 1048577, 0x10000, 214748];

function mutate(source, next) {
  const below = (n) => Math.floor(next() * n);
  let bytes = source.slice();
  const little = bytes[0] === 0x49;
  const put32 = (at, v) => { if (at + 4 <= bytes.length) new DataView(bytes.buffer).setUint32(at, v >>> 0, little); };
  const put16 = (at, v) => { if (at + 2 <= bytes.length) new DataView(bytes.buffer).setUint16(at, v, little); };
  const get16 = (at) => (at + 2 <= bytes.length ? new DataView(bytes.buffer).getUint16(at, little) : 0);
  const get32 = (at) => (at + 4 <= bytes.length ? new DataView(bytes.buffer).getUint32(at, little) : 0);
  const ifds = directories(bytes);
  const entries = ifds.flatMap((d) => d.entries);
  const entry = () => entries[below(entries.length)];
  const withTag = (tag) => entries.filter((e) => e.tag === tag);
  for (let n = 1 + below(3); n > 0; n--) {
    switch (entries.length === 0 ? below(4) : below(12)) {
      case 0: { const at = below(bytes.length); bytes[at] = [0, 0xff, bytes[at] ^ (1 << below(8)), below(256)][below(4)]; break; }
      case 1: { // insert or drop bytes
        const at = below(bytes.length + 1);
        const a = Array.from(bytes);
        if (next() < 0.5) a.splice(at, 1 + below(16));
        else a.splice(at, 0, ...Array.from({ length: 1 + below(16) }, () => below(256)));
        bytes = Uint8Array.from(a);
        return bytes;
      }
      case 2: bytes = bytes.slice(0, below(bytes.length)); return bytes;
      case 3: for (let k = 0; k < 8; k++) { const at = below(bytes.length); bytes[at] = below(256); } break;
      case 4: { // every strip onto the first one's stream
        for (const e of withTag(273)) {
          const size = e.type === SHORT ? 2 : 4;
          const first = e.count * size <= 4 ? e.at + 8 : get32(e.at + 8);
          const value = size === 2 ? get16(first) : get32(first);
          for (let i = 1; i < Math.min(e.count, bytes.length); i++) (size === 2 ? put16 : put32)(first + i * size, value);
        }
        const offsets = withTag(273);
        const counts = withTag(279);
        if (offsets.length > 1 && next() < 0.5) { // a page's strip fields pointed at another's
          const [a, b] = [below(offsets.length), below(offsets.length)];
          put32(offsets[a].at + 4, offsets[b].count);
          put32(offsets[a].at + 8, get32(offsets[b].at + 8));
          if (counts[a] && counts[b]) {
            put32(counts[a].at + 4, counts[b].count);
            put32(counts[a].at + 8, get32(counts[b].at + 8));
          }
        }
        break;
      }
      case 5: put32(entry().at + 4, HUGE[below(HUGE.length)]); break; // a huge count
      case 6: if (ifds.length) put32(ifds[below(ifds.length)].next, ifds[below(ifds.length)].at); break; // a loop
      case 7: put32(entry().at + 8, [0, 8, ifds[0]?.at ?? 0, bytes.length - 1, bytes.length, below(bytes.length)][below(6)]); break;
      case 8: put16(entry().at + 2, below(14)); break; // another field type
      case 9: put16(entry().at, [256, 257, 259, 262, 273, 278, 279, 322, 324, 325, 270, 282][below(12)]); break;
      case 10: { // one value changed: sizes, rows per strip, compression
        const e = entry();
        put32(e.at + 8, [0, 1, 2, 3, 4, 9, 34661, 0xffff, 0xffffffff, 8192, 10922][below(11)]);
        break;
      }
      default: { // the directories repeated: many pages over the same fields
        if (ifds.length === 0) break;
        const d = ifds[below(ifds.length)];
        const size = d.next + 4 - d.at;
        const copies = 1 + below(2000);
        const grown = new Uint8Array(bytes.length + size * copies + 1);
        grown.set(bytes);
        let at = bytes.length + (bytes.length & 1);
        const view = new DataView(grown.buffer);
        view.setUint32(d.next, at, little);
        for (let k = 0; k < copies; k++, at += size) {
          grown.set(bytes.subarray(d.at, d.next + 4), at);
          view.setUint32(at + size - 4, k + 1 < copies ? at + size : 0, little);
        }
        bytes = grown.subarray(0, at);
        return bytes;
      }
    }
  }
  return bytes;
}

// ---- the verdict on one input ------------------------------------------------------------

const expected = (e) => e instanceof bifax.TiffError || e instanceof bifax.BifaxError;

/** Throws unless the input ends in pages or an expected error, alike all at once and page by page. */
function check(bytes) {
  let all = null;
  try {
    all = bifax.readTiff(bytes, { maxPixels: 1 << 22 });
  } catch (e) {
    if (!expected(e)) throw e;
  }
  let listed;
  try {
    listed = bifax.tiffPages(bytes, { maxPixels: 1 << 22 });
  } catch (e) {
    if (!expected(e)) throw e;
    if (all !== null) throw new Error(`readTiff read ${all.length} pages, tiffPages threw ${e.message}`);
    return 'refused';
  }
  listed.pages.forEach((page, i) => {
    let one = null;
    try {
      one = bifax.readTiffPage(bytes, page);
    } catch (e) {
      if (!expected(e)) throw e;
      if (e.partial && e.partial.data.length !== Math.ceil(e.partial.width / 8) * e.partial.height)
        throw new Error(`page ${i + 1}: partial rows of ${e.partial.data.length} bytes`);
    }
    if (one && one.data.length !== Math.ceil(one.width / 8) * one.height) throw new Error(`page ${i + 1}: ${one.data.length} bytes`);
    if (all && (!one || Buffer.compare(Buffer.from(one.data), Buffer.from(all[i].data)) !== 0))
      throw new Error(`page ${i + 1} differs between readTiff and readTiffPage`);
  });
  return all ? 'pages' : 'refused';
}

const found = [];
function save(kind, index, bytes, error) {
  mkdirSync(args.out, { recursive: true });
  const path = join(args.out, `${kind}-${seed}-${index}.tif`);
  writeFileSync(path, bytes);
  found.push(path);
  process.stderr.write(`tiff_js: ${path}: ${error?.stack ?? error}\n`);
}

function run(index, bytes, counts) {
  const start = performance.now();
  try {
    counts[check(bytes)]++;
  } catch (error) {
    save('crash', index, bytes, error);
  }
  const ms = performance.now() - start;
  if (ms > 2000) process.stderr.write(`tiff_js: input ${index} took ${Math.round(ms)} ms (--seed ${seed} --replay ${index})\n`);
}

const corpus = seeds();
const inputAt = (i) => {
  const next = random(seed ^ Math.imul(i + 1, 0x9e3779b1));
  return mutate(corpus[Math.floor(next() * corpus.length)], next);
};

if (args.replay !== undefined) {
  const i = Number(args.replay);
  const bytes = inputAt(i);
  save('replay', i, bytes, 'saved');
  run(i, bytes, { pages: 0, refused: 0 });
  process.exit(found.length > 1 ? 1 : 0);
}

const counts = { pages: 0, refused: 0 };
const began = performance.now();
let inputs = 0;
for (const source of corpus) {
  for (let cut = 0; cut <= source.length; cut++, inputs++) run(-1 - cut, source.subarray(0, cut), counts);
}
const deadline = began + Number(args.seconds) * 1000;
for (let i = 0; performance.now() < deadline; i++, inputs++) run(i, inputAt(i), counts);
const seconds = (performance.now() - began) / 1000;
process.stdout.write(`tiff_js: seed ${seed}: ${inputs} inputs in ${seconds.toFixed(1)} s (${Math.round(inputs / seconds)}/s): `
  + `${counts.pages} read, ${counts.refused} refused, ${found.length} findings\n`);
process.exit(found.length > 0 ? 1 : 0);
