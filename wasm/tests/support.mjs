// SPDX-License-Identifier: MIT
// Shared by the package's tests: the built package, the native programs to
// compare with, PBM files and generated images.
//   BIFAX_NPM_DIR  the built package (default build-wasm/npm)
//   BIFAX_BIN_DIR  bifaxenc, bifaxdec and bifaxinfo (default build/tools);
//                  tests comparing with them are skipped when absent
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { random } from './random.mjs';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const packageDir = resolve(process.env.BIFAX_NPM_DIR ?? join(root, 'build-wasm/npm'));
// The Node.js entry: the module is loaded as it is imported.
export const bifax = await import(pathToFileURL(join(packageDir, 'node.js')).href);
export const binDir = resolve(process.env.BIFAX_BIN_DIR ?? join(root, 'build/tools'));

/** Path of a native program, or null when it is not built. */
export function program(name) {
  const path = join(binDir, name);
  return existsSync(path) ? path : null;
}

/** Skip option for node:test when the native programs are missing. */
export const needPrograms = ['bifaxenc', 'bifaxdec', 'bifaxinfo'].every((n) => program(n) !== null)
  ? false : `native programs not found in ${binDir}`;

/** Runs a program with input bytes; { status, stdout, stderr } (Buffers). */
export function run(name, args, input = Buffer.alloc(0)) {
  const r = spawnSync(program(name), args, { input, maxBuffer: 256 << 20 });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

/** A scratch directory removed after `work` returns. */
export function withTempDir(work) {
  const dir = mkdtempSync(join(tmpdir(), 'bifax-js-'));
  try {
    return work(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function rowBytes(width) {
  return Math.ceil(width / 8);
}

/** A raw PBM (P4) file's bytes for an image. */
export function toPbm({ width, height, data }) {
  const head = Buffer.from(`P4\n${width} ${height}\n`, 'latin1');
  return Buffer.concat([head, Buffer.from(data.buffer, data.byteOffset, rowBytes(width) * height)]);
}

/** An image from a raw PBM (P4) file's bytes. */
export function fromPbm(bytes) {
  const head = bytes.toString('latin1', 0, Math.min(bytes.length, 256)).replace(/#[^\n]*\n/g, '\n');
  const m = /^P4\s+(\d+)\s+(\d+)\s/.exec(head);
  if (m === null) throw new Error('not a raw PBM (P4)');
  const width = Number(m[1]);
  const height = Number(m[2]);
  const size = rowBytes(width) * height;
  return { width, height, data: new Uint8Array(bytes.subarray(bytes.length - size)) };
}

export function readPbm(path) {
  return fromPbm(readFileSync(path));
}

export function writePbm(path, image) {
  writeFileSync(path, toPbm(image));
}

export { random } from './random.mjs';

/**
 * A generated image with padding bits clear.  kind: 'noise' (density p),
 * 'text' (dark blocks on white, with repeated rows, as a page), 'white',
 * 'black', 'stripes' (vertical bars that move), 'dither' (ordered halftone),
 * 'periodic' (random rows that repeat every 11 pixels: in a wide image with
 * short stripes, such as 396 x 64 in stripes of 8, the encoder moves the AT
 * pixel to offset 11).
 */
export function makeImage(width, height, kind = 'text', seed = 1, p = 0.5) {
  const next = random(seed);
  const stride = rowBytes(width);
  const data = new Uint8Array(stride * height);
  const set = (x, y) => { data[y * stride + (x >> 3)] |= 0x80 >> (x & 7); };
  const period = [];
  for (let y = 0; y < height; y++) {
    if (kind === 'periodic') for (let i = 0; i < 11; i++) period[i] = next() < p;
    if (kind === 'text' && y > 0 && next() < 0.3) {
      data.copyWithin(y * stride, (y - 1) * stride, y * stride);
      continue;
    }
    for (let x = 0; x < width; x++) {
      let black = false;
      switch (kind) {
        case 'noise': black = next() < p; break;
        case 'black': black = true; break;
        case 'white': black = false; break;
        case 'stripes': black = ((x + (y >> 2)) % 11) < 3; break;
        case 'dither': black = ((x * 7 + y * 13) % 17) < 8 * p + 4; break;
        case 'periodic': black = period[x % 11]; break;
        default: black = ((x >> 3) + (y >> 4)) % 5 === 0 && next() < 0.8; break;
      }
      if (black) set(x, y);
    }
  }
  return { width, height, data };
}

/** Asserts two images have the same size and rows. */
export function assertImage(actual, expected, message) {
  assert.equal(actual.width, expected.width, message);
  assert.equal(actual.height, expected.height, message);
  assert.ok(sameBytes(actual.data, expected.data), `${message}: rows differ`);
}

export function sameBytes(a, b) {
  return Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.byteLength), Buffer.from(b.buffer, b.byteOffset, b.byteLength)) === 0;
}

export { execFileSync };

// ---- streams and the native programs' verdicts ------------------------------

export function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** A stream header with the given fields (one plane, no layers). */
export function header(width, height, { stripeRows = 128, maxAt = 0, options = 0x08 } = {}) {
  const bytes = new Uint8Array(20);
  const fields = new DataView(bytes.buffer);
  bytes.set([0, 0, 1, 0]);
  fields.setUint32(4, width);
  fields.setUint32(8, height);
  fields.setUint32(12, stripeRows);
  bytes[16] = maxAt;
  bytes[19] = options;
  return bytes;
}

/**
 * A VLENGTH stream: `stream` (whose last stripe ends the image) with the
 * header's height raised to `announced` and a NEWLEN back to the real height
 * right behind the last stripe's end.
 */
export function withNewlen(stream, announced) {
  const head = stream.slice(0, 20);
  const fields = new DataView(head.buffer);
  const real = fields.getUint32(8);
  fields.setUint32(8, announced);
  head[19] |= 0x20;
  const newlen = new Uint8Array([0xff, 0x05, 0, 0, 0, 0]);
  new DataView(newlen.buffer).setUint32(2, real);
  return concat(head, stream.subarray(20), newlen);
}

/** bifaxenc's stream for an image, with its arguments. */
export function bifaxenc(image, args = []) {
  const r = run('bifaxenc', [...args, '-'], toPbm(image));
  if (r.status !== 0) throw new Error(`bifaxenc ${args.join(' ')}: ${r.stderr}`);
  return new Uint8Array(r.stdout);
}

/**
 * bifaxdec's verdict on a stream: { ok: true, image }, or { ok: false, code,
 * consumed, rows, image } from its message, image holding the rows it wrote.
 * The output is a file: a stream that lowers its height needs one that seeks.
 */
export function bifaxdec(stream) {
  return withTempDir((dir) => {
    const output = join(dir, 'out.pbm');
    const r = run('bifaxdec', ['-', output], stream);
    const image = pbmRows(existsSync(output) ? readFileSync(output) : Buffer.alloc(0));
    if (r.status === 0) return { ok: true, image };
    const m = /\(error code 0x([0-9a-f]+), (\d+) = 0x[0-9a-f]+ BIE bytes and (\d+) pixel rows/.exec(r.stderr);
    if (m === null) throw new Error(`bifaxdec: unexpected message: ${r.stderr}`);
    return { ok: false, code: parseInt(m[1], 16), consumed: Number(m[2]), rows: Number(m[3]), image };
  });
}

/** The whole rows of a PBM that bifaxdec wrote, also one cut short (height: the rows there). */
function pbmRows(bytes) {
  if (bytes.length === 0) return { width: 0, height: 0, data: new Uint8Array(0) };
  const m = /^P4\s+(\d+)\s+(\d+)\s/.exec(bytes.toString('latin1', 0, 64));
  if (m === null) throw new Error('bifaxdec wrote no raw PBM');
  const width = Number(m[1]);
  const height = Math.floor((bytes.length - m[0].length) / rowBytes(width));
  return { width, height, data: new Uint8Array(bytes.subarray(m[0].length, m[0].length + height * rowBytes(width))) };
}

/**
 * What a decoding gives, in one comparable form: { ok: true, image } or
 * { ok: false, code, consumed, rows, image } with image the error's partial.
 * Any exception but BifaxError propagates.
 */
export function outcome(work) {
  try {
    return { ok: true, image: work() };
  } catch (error) {
    if (!(error instanceof bifax.BifaxError)) throw error;
    return { ok: false, code: error.code, consumed: error.consumed, rows: error.rows, image: error.partial };
  }
}

/** An outcome as text for assert messages: the verdict, then the size and first bytes of the rows. */
export function describe(result) {
  const { width, height, data } = result.image;
  const rows = `${height} rows of ${width} (${Buffer.from(data.subarray(0, 24)).toString('hex')}...)`;
  if (result.ok) return `image: ${rows}`;
  return `code 0x${result.code.toString(16)}, consumed ${result.consumed}, ${result.rows} rows: ${rows}`;
}

/**
 * The image a Decoder gives for the stream cut at `cuts`, checking that the
 * pieces' first and count add up.  A BifaxError is rethrown with partial
 * holding every row delivered, as decode() gives it.
 */
export function decodeInPieces(stream, cuts, options) {
  const decoder = new bifax.Decoder(options);
  const pieces = [];
  let rows = 0;
  const take = (piece, count) => {
    if (piece.first !== rows) throw new Error(`piece starts at row ${piece.first}, expected ${rows}`);
    const stride = rowBytes(decoder.width);
    if (piece.data.length !== count * stride) throw new Error(`piece of ${count} rows holds ${piece.data.length} bytes`);
    rows += count;
    pieces.push(piece.data);
  };
  const bounds = [0, ...cuts, stream.length];
  try {
    for (let i = 1; i < bounds.length; i++) {
      const piece = decoder.feed(stream.subarray(bounds[i - 1], bounds[i]));
      take(piece, piece.count);
    }
    const last = decoder.finish();
    take(last, last.count);
  } catch (error) {
    if (!(error instanceof bifax.BifaxError)) throw error;
    take(error.partial, error.partial.height);
    if (rows !== error.rows) throw new Error(`pieces hold ${rows} rows, the error says ${error.rows}`);
    error.partial = { width: error.partial.width, height: rows, data: concat(...pieces) };
    throw error;
  }
  // A NEWLEN may lower the height below the rows already delivered, never the rows below the height;
  // the image then ends at that height, as decode() gives it.
  if (rows < decoder.height) throw new Error(`pieces hold ${rows} rows of ${decoder.height}`);
  const height = decoder.height;
  return { width: decoder.width, height, data: concat(...pieces).subarray(0, height * rowBytes(decoder.width)) };
}

/** Cut lists for a stream: one byte at a time, and `count` random ones. */
export function splits(length, seed, count = 5) {
  const next = random(seed);
  const lists = [Array.from({ length: Math.max(length - 1, 0) }, (_, i) => i + 1)];
  for (let n = 0; n < count && length > 1; n++) lists.push(randomCuts(length, next));
  return lists;
}

/** 1 to 12 sorted cut points inside a stream of `length` bytes. */
export function randomCuts(length, next, most = 12) {
  if (length < 2) return [];
  const cuts = new Set();
  const wanted = 1 + Math.floor(next() * Math.min(most, length - 1));
  while (cuts.size < wanted) cuts.add(1 + Math.floor(next() * (length - 1)));
  return [...cuts].sort((a, b) => a - b);
}

/**
 * Valid streams that exercise the decoder's paths: several stripes, the
 * two-line template with a comment, no typical prediction, a moving AT pixel,
 * NEWLEN, a tiny image.  Made on first use.
 */
export function sampleStreams() {
  samples ??= [
    bifax.encode(makeImage(203, 150, 'text', 3), { stripeRows: 16 }),
    bifax.encode(makeImage(203, 150, 'text', 3), { twoLine: true, stripeRows: 50, comment: 'a comment' }),
    bifax.encode(makeImage(61, 70, 'noise', 5, 0.3), { tpbon: false, stripeRows: 9 }),
    bifax.encode(makeImage(396, 64, 'periodic', 4), { stripeRows: 8 }),
    withNewlen(bifax.encode(makeImage(40, 37, 'text', 6), { stripeRows: 10, vlength: true }), 5000),
    bifax.encode(makeImage(9, 3, 'black')),
  ];
  return samples;
}
let samples = null;

const MARKERS = [[0xff, 0x02], [0xff, 0x03], [0xff, 0x04], [0xff, 0x05], [0xff, 0x06], [0xff, 0x07], [0xff, 0x00],
  [0xff], [0xff, 0x01], [0xff, 0x09], [0xff, 0x05, 0, 0, 0, 1], [0xff, 0x06, 0, 0, 0, 2, 5, 0],
  [0xff, 0x07, 0, 0, 0, 3, 0x61, 0x62, 0x63], [0xff, 0x07, 0xff, 0xff, 0xff, 0xff]];

/**
 * Valid streams with one to four faults: bytes changed or bits flipped,
 * marker codes put in, bytes dropped or repeated, the end cut off.
 */
export function damagedStreams(streams, seed, count) {
  const next = random(seed);
  const below = (n) => Math.floor(next() * n);
  const out = [];
  for (let n = 0; n < count; n++) {
    let data = Array.from(streams[below(streams.length)]);
    for (let faults = 1 + below(4); faults > 0; faults--) {
      const at = below(data.length + 1);
      switch (below(6)) {
        case 0: if (at < data.length) data[at] = below(256); break;
        case 1: if (at < data.length) data[at] ^= 1 << below(8); break;
        case 2: data.splice(at, 0, ...MARKERS[below(MARKERS.length)]); break;
        case 3: data.splice(at, 1 + below(8)); break;
        case 4: data.splice(at, 0, ...data.slice(at, at + 1 + below(16))); break;
        default: data = data.slice(0, Math.max(at, 1)); break;
      }
    }
    out.push(Uint8Array.from(data));
  }
  return out;
}
