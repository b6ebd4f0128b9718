// SPDX-License-Identifier: MIT
// Reads a TIFF file with readTiff in a process of its own and prints what
// came of it as one JSON line, with the process's peak memory, so a test
// can run it under a memory cap:
//   node --max-old-space-size=N tiff_child.mjs MODULE FILE [readTiff|pages]
// MODULE: the package's entry file; pages: tiffPages() and then
// readTiffPage() for every page, the first fault reported after all pages
// were tried.  The result: { outcome: 'pages', pages: [[width, height]...] }
// or { outcome: 'error', name, code, message }, with maxRSS (bytes) and ms.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [module, file, mode = 'readTiff'] = process.argv.slice(2);
const bifax = await import(pathToFileURL(module).href);
if (bifax.ready) await bifax.ready;
const bytes = readFileSync(file);
const start = performance.now();
let result;
/** Every page, one at a time: the first fault thrown once all were tried. */
function pageByPage() {
  const { pages, error } = bifax.tiffPages(bytes);
  let first = null;
  const sizes = pages.map((page) => {
    try {
      const { width, height } = bifax.readTiffPage(bytes, page);
      return [width, height];
    } catch (fault) {
      first ??= fault;
      return null;
    }
  });
  if (first ?? error) throw first ?? error;
  return sizes;
}

try {
  const pages = mode === 'pages' ? pageByPage() : bifax.readTiff(bytes).map((p) => [p.width, p.height]);
  result = { outcome: 'pages', pages };
} catch (error) {
  const code = Object.entries(bifax).find(([name, value]) => /^[A-Z_]+$/.test(name) && value === error.code)?.[0];
  result = { outcome: 'error', name: error.name, code: code ?? null, message: error.message };
}
result.ms = Math.round(performance.now() - start);
result.maxRSS = process.resourceUsage().maxRSS * 1024;
process.stdout.write(`${JSON.stringify(result)}\n`);
