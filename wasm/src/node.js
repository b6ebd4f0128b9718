// SPDX-License-Identifier: MIT
// The package as Node.js imports it: the module is read and instantiated
// while this file is imported (synchronously, with no top-level await, so
// require() can load it too), and every function is usable at once.
import { readFileSync } from 'node:fs';
import { initSync } from './bifax.js';

initSync({ wasm: readFileSync(new URL('./bifax.wasm', import.meta.url)) });

export * from './bifax.js';
