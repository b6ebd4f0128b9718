// SPDX-License-Identifier: MIT
// Imports the package statically and sets its handler at once: messages
// that come while the WebAssembly loads wait for `ready` and are answered.
import { ready, decode, encode, version } from 'bifax';
import { setUp } from './load.js';

setUp();
self.onmessage = async ({ data: { id, width } }) => {
  await ready;
  const image = { width, height: 1, data: new Uint8Array(Math.ceil(width / 8)).fill(0xff) };
  const back = decode(encode(image));
  self.postMessage({ id, width: back.width, version });
};
