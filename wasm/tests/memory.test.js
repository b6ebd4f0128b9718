// SPDX-License-Identifier: MIT
// The WebAssembly memory follows the rows a stream delivers, never the
// height it announces.  The package keeps its memory to itself, so this file
// catches it as the module is instantiated, before the package is imported.
import assert from 'node:assert/strict';
import { test } from 'node:test';

let memory = null;
const { Instance } = WebAssembly;
WebAssembly.Instance = class extends Instance {
  constructor(...args) {
    super(...args);
    memory = this.exports.memory;
  }
};
const { bifax, concat, header } = await import('./support.mjs');
WebAssembly.Instance = Instance;

const MB = 1 << 20;

test('memory grows with the rows delivered, not with the height announced', () => {
  assert.ok(memory instanceof WebAssembly.Memory);
  const size = () => memory.buffer.byteLength;
  const start = size();
  // 8192 x 100000 announced and no limit: 100 MB of rows if sized from the header, but none come.
  const announced = header(8192, 100000, { stripeRows: 2 ** 32 - 1 });
  const options = { maxPixels: Infinity };
  const decoder = new bifax.Decoder(options);
  decoder.feed(concat(announced, [0x12, 0x34]));
  for (const work of [() => bifax.decode(announced, options), () => decoder.finish()])
    assert.throws(work, (e) => e.code === bifax.MORE_INPUT && e.rows === 0);
  assert.ok(size() - start < MB, `grew by ${size() - start} bytes for no rows`);
  // A VLENGTH bomb stopped after 1000 rows of 1 KB: about 1 MB kept.
  const bomb = concat(header(8192, 2 ** 32 - 1, { stripeRows: 2 ** 32 - 1, options: 0x28 }), [0xff, 0x02]);
  assert.throws(() => bifax.decode(bomb, { maxPixels: 8192 * 1000 }), (e) => e.code === bifax.LIMIT && e.rows === 1000);
  assert.ok(size() - start < 4 * MB, `grew by ${size() - start} bytes for 1 MB of rows`);
});
