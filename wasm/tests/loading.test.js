// SPDX-License-Identifier: MIT
// Loading the module: the portable entry (bifax.js) loads nothing until
// init() or an await of `ready`, says so clearly before, takes the module in
// every documented form, recovers from a failed load; the Node.js entry is
// ready as it is imported, by import and by require.  Each case runs in a
// fresh Node.js process, since loading happens once per process.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { packageDir } from './support.mjs';

const portable = pathToFileURL(join(packageDir, 'bifax.js')).href;
const wasmPath = join(packageDir, 'bifax.wasm');

/** Runs an ES module's source in a new process; its stdout's last line. */
function run(source, cwd = packageDir) {
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', source], { cwd, encoding: 'utf8', timeout: 60000 });
  assert.equal(child.status, 0, child.stderr);
  return child.stdout.trim().split('\n').pop();
}

const PRELUDE = `
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
const bifax = await import(${JSON.stringify(portable)});
const bytes = readFileSync(${JSON.stringify(wasmPath)});
const works = () => bifax.decode(bifax.encode({ width: 3, height: 1, data: Uint8Array.of(0xa0) })).data[0] === 0xa0;
/** A server of the module's bytes, for the URL forms. */
async function serve() {
  const server = createServer((_, response) => response.writeHead(200, { 'content-type': 'application/wasm' }).end(bytes));
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  server.unref();
  return 'http://127.0.0.1:' + server.address().port + '/bifax.wasm';
}
`;

const SOURCES = {
  'a Uint8Array': 'bytes',
  'an ArrayBuffer': 'bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)',
  'a Response': 'new Response(bytes)',
  'a promise of a Response': 'Promise.resolve(new Response(bytes))',
  'a WebAssembly.Module': 'new WebAssembly.Module(bytes)',
  'a URL': 'new URL(await serve())',
  'a URL string': 'await serve()',
};

test('init takes the module in every form; nothing works before, everything after', async (t) => {
  for (const [name, source] of Object.entries(SOURCES)) {
    await t.test(name, () => {
      assert.equal(run(`${PRELUDE}
        assert.throws(works, (e) => !(e instanceof bifax.BifaxError) && /not loaded yet: \`await ready\`/.test(e.message));
        assert.equal(bifax.version, '');
        const loading = bifax.init({ wasm: ${source} });
        assert.equal(bifax.init(), loading);
        await loading;
        await bifax.ready;
        assert.ok(works());
        assert.match(bifax.version, /^\\d+\\.\\d+\\.\\d+$/);
        console.log('ok');`), 'ok');
    });
  }
});

test('awaiting ready loads from the default place, and only when init was not given the module', () => {
  const fetching = `
    const fetched = [];
    globalThis.fetch = async (url) => { fetched.push(String(url)); return new Response(bytes); };`;
  assert.equal(run(`${PRELUDE}${fetching}
    await bifax.ready;
    assert.ok(works());
    assert.equal(fetched.length, 1);
    assert.ok(fetched[0].endsWith('/bifax.wasm'), fetched[0]);
    console.log('ok');`), 'ok');
  assert.equal(run(`${PRELUDE}${fetching}
    bifax.init({ wasm: bytes });
    await bifax.ready;
    assert.deepEqual(fetched, []);
    console.log('ok');`), 'ok');
});

test('a failed load rejects init and ready; init then tries again', () => {
  assert.equal(run(`${PRELUDE}
    const broken = Uint8Array.of(0, 0x61, 0x73, 0x6d, 9, 9, 9, 9);
    await assert.rejects(bifax.init({ wasm: broken }), WebAssembly.CompileError);
    await assert.rejects(bifax.ready, WebAssembly.CompileError);
    await assert.rejects(bifax.init({ wasm: new Response('', { status: 404 }) }), /HTTP 404/);
    await bifax.init({ wasm: bytes });
    assert.ok(works());
    console.log('ok');`), 'ok');
});

test('initSync loads at once; not while init is loading', () => {
  assert.equal(run(`${PRELUDE}
    bifax.initSync({ wasm: bytes });
    assert.ok(works());
    bifax.initSync({ wasm: bytes });
    console.log('ok');`), 'ok');
  assert.equal(run(`${PRELUDE}
    const loading = bifax.init({ wasm: Promise.resolve(bytes) });
    assert.throws(() => bifax.initSync({ wasm: bytes }), /already loading/);
    await loading;
    console.log('ok');`), 'ok');
});

// The installed package (run_tests.sh installs it into an app): resolved by name.
const app = dirname(dirname(packageDir));
const installed = existsSync(join(app, 'package.json')) && packageDir.endsWith(join('node_modules', 'bifax'))
  ? false : 'the package is not installed in an app (run through run_tests.sh)';

test('by name, Node.js gets a package ready at import, by import and by require', { skip: installed }, () => {
  assert.equal(run(`
    import { createRequire } from 'node:module';
    import assert from 'node:assert/strict';
    import * as bifax from 'bifax';
    assert.equal(bifax.decode(bifax.encode({ width: 1, height: 1, data: Uint8Array.of(0x80) })).data[0], 0x80);
    const required = createRequire(import.meta.url)('bifax');
    assert.equal(required.decode, bifax.decode);
    console.log('ok');`, app), 'ok');
});

test('require() where Node.js cannot require an ES module says to use import()', () => {
  const source = readFileSync(join(packageDir, 'bifax.cjs'), 'utf8');
  const load = (fault) => {
    const module = { exports: {} };
    new Function('module', 'require', source)(module, () => { throw fault; });
    return module.exports;
  };
  for (const code of ['ERR_REQUIRE_ESM', 'ERR_REQUIRE_ASYNC_MODULE']) {
    assert.throws(() => load(Object.assign(new Error('cannot'), { code })),
      (e) => /await import\('bifax'\)/.test(e.message) && e.cause.code === code);
  }
  const other = new Error('disk on fire');
  assert.throws(() => load(other), (e) => e === other);
});
