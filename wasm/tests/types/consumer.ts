// SPDX-License-Identifier: MIT
// Compiled (not run) against the installed package's declarations by
// wasm/run_tests.sh: every export used as the README shows it.
import {
  decode, encode, Decoder, BifaxError, TiffError, info, readTiff, tiffPages, readTiffPage, describeFile, toRGBA,
  ready, init, initSync, LIMIT, version, type Image, type TiffPage,
} from 'bifax';
await ready;
await init({ wasm: new URL('https://example.org/bifax.wasm') });
initSync({ wasm: new Uint8Array(0) });
const image: Image = { width: 9, height: 2, data: Uint8Array.of(0x80, 0x80, 0x7f, 0x00) };
const stream: Uint8Array = encode(image, { stripeRows: 1, comment: 'x' });
const back: Image = decode(stream, { maxPixels: Infinity });
const d = new Decoder({ maxWidth: 100 });
const piece = d.feed(stream);
const n: number = piece.first + piece.count + d.rows + d.width;
try { decode(stream.subarray(0, 5)); } catch (e) { if (e instanceof BifaxError && e.code !== LIMIT) console.log(e.partial.height, e.consumed); }
const report = info(stream);
for (const m of report.markers) console.log(m.offset, m.name);
const kind: string | null = describeFile(stream) ?? report.description;
const rgba: Uint8ClampedArray = toRGBA(back);
const pages = readTiff(new ArrayBuffer(8), { maxTotalPixels: Infinity, maxPages: 10 });
const listed = tiffPages(new ArrayBuffer(8), { maxStrips: 10, maxStripRecords: 100, maxFilePixels: Infinity });
for (const p of listed.pages as TiffPage[]) {
  if (p.error) console.log(p.error.message);
  else {
    try {
      const one = readTiffPage(new ArrayBuffer(8), p);
      console.log(one.dpi?.[0], one.tags[270], one.strips[0]?.rows);
    } catch (e) { if (e instanceof BifaxError || e instanceof TiffError) console.log(e.page, e.strip?.index); }
  }
}
console.log(version, n, rgba.length, pages.length, report.optionNames?.join(), TiffError.name, kind, listed.error?.page);
