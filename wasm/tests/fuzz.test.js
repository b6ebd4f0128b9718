// SPDX-License-Identifier: MIT
// The TIFF reader's mutation fuzzer (fuzz/tiff_js.mjs), run briefly with a
// fixed seed and a capped heap: every input ends in pages or TiffError /
// BifaxError.  BIFAX_FUZZ_SECONDS and BIFAX_FUZZ_SEED run it longer or
// elsewhere.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { packageDir, root, withTempDir } from './support.mjs';

test('the TIFF fuzzer finds nothing', (t) => withTempDir((out) => {
  const seconds = process.env.BIFAX_FUZZ_SECONDS ?? '20';
  const seed = process.env.BIFAX_FUZZ_SEED ?? '1';
  const child = spawnSync(process.execPath, ['--max-old-space-size=1024', join(root, 'fuzz/tiff_js.mjs'),
    '--package', packageDir, '--seconds', seconds, '--seed', seed, '--out', out], { encoding: 'utf8' });
  t.diagnostic(child.stdout.trim());
  assert.equal(child.status, 0, `${child.stdout}${child.stderr.slice(0, 4000)}`);
}));
