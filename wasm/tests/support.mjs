// SPDX-License-Identifier: MIT
// Shared by the package's tests: the built package, the native programs to
// compare with, PBM files and generated images.
//   BIFAX_NPM_DIR  the built package (default build-wasm/npm)
//   BIFAX_BIN_DIR  bifaxenc, bifaxdec and bifaxinfo (default build/tools);
//                  tests comparing with them are skipped when absent
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const packageDir = resolve(process.env.BIFAX_NPM_DIR ?? join(root, 'build-wasm/npm'));
export const bifax = await import(pathToFileURL(join(packageDir, 'bifax.js')).href);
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

/** A small deterministic generator (mulberry32), so failures repeat. */
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A generated image with padding bits clear.  kind: 'noise' (density p),
 * 'text' (dark blocks on white, with repeated rows, as a page), 'white',
 * 'black', 'stripes' (vertical bars that move), 'dither' (ordered halftone).
 */
export function makeImage(width, height, kind = 'text', seed = 1, p = 0.5) {
  const next = random(seed);
  const stride = rowBytes(width);
  const data = new Uint8Array(stride * height);
  const set = (x, y) => { data[y * stride + (x >> 3)] |= 0x80 >> (x & 7); };
  for (let y = 0; y < height; y++) {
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
        default: black = ((x >> 3) + (y >> 4)) % 5 === 0 && next() < 0.8; break;
      }
      if (black) set(x, y);
    }
  }
  return { width, height, data };
}

export function sameBytes(a, b) {
  return Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.byteLength), Buffer.from(b.buffer, b.byteOffset, b.byteLength)) === 0;
}

export { execFileSync };
