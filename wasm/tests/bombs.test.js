// SPDX-License-Identifier: MIT
// TIFF containers built to exhaust a reader (pages sharing one strip, strips
// sharing one block, streams announcing endless rows, millions of strip
// records through shared lists): each read in a child process whose heap is
// capped, with readTiff and page by page, must end in its image or the
// documented error, within the memory budget.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { bifax, packageDir, root, withTempDir } from './support.mjs';
import { BOMBS } from './tiff_bombs.mjs';

const HEAP_MB = 1024;
const BUDGET = 1 << 30;

test('hostile containers end in their image or error within 1 GB', async (t) => {
  for (const { name, build, expect } of BOMBS) {
    const bytes = build(bifax);
    assert.ok(bytes.length <= 10 << 20, `${name}: ${bytes.length} bytes`);
    for (const mode of ['readTiff', 'pages']) {
      await t.test(`${name} (${mode})`, () => withTempDir((dir) => {
        const file = join(dir, 'bomb.tif');
        writeFileSync(file, bytes);
        const child = spawnSync(process.execPath,
          [`--max-old-space-size=${HEAP_MB}`, join(root, 'wasm/tests/tiff_child.mjs'), join(packageDir, 'node.js'), file, mode],
          { encoding: 'utf8', timeout: 300000 });
        assert.equal(child.status, 0, `${child.signal ?? ''} ${child.stderr.slice(0, 2000)}`);
        const result = JSON.parse(child.stdout);
        if (expect.image) {
          assert.deepEqual(result.pages, [expect.image], JSON.stringify(result));
        } else if (expect.pages) {
          assert.equal(result.pages?.length, expect.pages, JSON.stringify(result).slice(0, 500));
        } else {
          assert.deepEqual([result.outcome, result.name, result.message], ['error', expect.error, expect.message]);
          if (expect.code) assert.equal(result.code, expect.code);
        }
        assert.ok(result.maxRSS < BUDGET, `peak memory ${result.maxRSS} bytes`);
      }));
    }
  }
});
