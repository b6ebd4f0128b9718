// SPDX-License-Identifier: MIT
// Shared by the JavaScript benchmarks: pages from raw PBM files, medians.
import { readFileSync } from 'node:fs';

/** A raw PBM (P4) file as { width, height, data } (rows packed, 1 = black). */
export function readPbm(file) {
  const bytes = readFileSync(file);
  const head = bytes.toString('latin1', 0, Math.min(bytes.length, 256)).replace(/#[^\n]*\n/g, '\n');
  const m = /^P4\s+(\d+)\s+(\d+)\s/.exec(head);
  if (m === null) throw new Error(`${file}: not a raw PBM (P4)`);
  const width = Number(m[1]);
  const height = Number(m[2]);
  const size = Math.ceil(width / 8) * height;
  return { width, height, data: bytes.subarray(bytes.length - size) };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
