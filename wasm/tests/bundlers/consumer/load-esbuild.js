// SPDX-License-Identifier: MIT
// esbuild's way: the module's URL from esbuild's file loader
// (--loader:.wasm=file), handed to init().
import { init } from 'bifax';
import wasm from 'bifax/bifax.wasm';

export function setUp() {
  init({ wasm: new URL(wasm, import.meta.url) });
}
