#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Decoding speed of the WebAssembly package in Node next to the native
// library in process.
//
//   node bench/bench_wasm.mjs [--package DIR] [--native BENCH_CODEC] [--rounds N] page.pbm ...
//
// Each raw PBM (P4) page is encoded with the package's defaults (the bytes
// bifaxenc writes), then decoded `rounds` times by the decoder alone, its
// rows counted (as bench_codec's decode/ figures count them), and by
// decode(), which also copies the rows out.  With --native, bench_codec
// (built in build/bench) is run on the same pages for its decode/ medians.
// Prints per-page medians in milliseconds and the totals with their ratios.
// Measures; asserts nothing.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { basename, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { median, readPbm } from './pbm.mjs';

const args = process.argv.slice(2);
let packageDir = 'build-wasm/npm';
let native = null;
let rounds = 15;
const files = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--package') packageDir = args[++i];
  else if (args[i] === '--native') native = args[++i];
  else if (args[i] === '--rounds') rounds = Number(args[++i]);
  else files.push(args[i]);
}
if (files.length === 0) {
  console.error('usage: node bench/bench_wasm.mjs [--package DIR] [--native BENCH_CODEC] [--rounds N] page.pbm ...');
  process.exit(2);
}
// The Node.js entry loads the module as it is imported (packages before it: bifax.js).
const entry = existsSync(resolve(packageDir, 'node.js')) ? 'node.js' : 'bifax.js';
const bifax = await import(pathToFileURL(resolve(packageDir, entry)).href);


function time(work) {
  const start = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function nativeMedians() {
  if (native === null) return new Map();
  const out = execFileSync(native, [
    '--benchmark_filter=^decode/', `--benchmark_repetitions=${rounds}`, '--benchmark_report_aggregates_only=true',
    '--benchmark_format=json', ...files,
  ], { maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  const found = new Map();
  for (const b of JSON.parse(out).benchmarks)
    if (b.aggregate_name === 'median') found.set(b.run_name.replace(/^decode\//, ''), b.real_time);
  return found;
}

const natives = nativeMedians();
const rowsOut = [];
let totals = { core: 0, full: 0, native: 0 };
for (const file of files) {
  const image = readPbm(file);
  const stream = bifax.encode(image);
  const check = bifax.decode(stream, { maxPixels: Infinity });
  if (Buffer.compare(Buffer.from(check.data), Buffer.from(image.data)) !== 0) throw new Error(`${file}: round trip differs`);
  const core = [];
  const full = [];
  for (let r = 0; r < rounds; r++) {
    core.push(time(() => bifax._decodeCounting(stream)));
    full.push(time(() => bifax.decode(stream, { maxPixels: Infinity })));
  }
  const name = basename(file).replace(/\.pbm$/, '');
  const nat = natives.get(name) ?? natives.get(basename(file)) ?? null;
  const row = { name, core: median(core), full: median(full), native: nat };
  totals.core += row.core;
  totals.full += row.full;
  if (nat !== null) totals.native += nat;
  rowsOut.push(row);
}
const fmt = (x) => (x === null ? '-' : x.toFixed(3));
console.log(`bifax ${bifax.version}, Node ${process.version}, ${rounds} rounds, medians in ms`);
console.log(['page', 'native', 'wasm decoder', 'wasm decode()', 'decoder/native'].join('\t'));
for (const r of rowsOut)
  console.log([r.name, fmt(r.native), fmt(r.core), fmt(r.full), r.native ? (r.core / r.native).toFixed(2) : '-'].join('\t'));
console.log(['total', fmt(native ? totals.native : null), fmt(totals.core), fmt(totals.full),
  native ? (totals.core / totals.native).toFixed(2) : '-'].join('\t'));
if (native)
  console.log(`decode() over native: ${(totals.full / totals.native).toFixed(2)}`);
