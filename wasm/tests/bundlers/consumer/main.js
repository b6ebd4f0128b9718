// SPDX-License-Identifier: MIT
// A page bundled with the bifax package: a worker that imports the package
// statically is sent messages at once, before its WebAssembly can be
// loaded, and must answer every one; the page decodes on its own thread
// too.  The outcome lands in window.outcome for the test.
import { ready, decode, encode, describeFile } from 'bifax';
import { setUp } from './load.js';

const SENT = 5;

async function main() {
  const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  const answers = [];
  const answered = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      answers.push(data);
      if (answers.length === SENT) resolve();
    };
    worker.onerror = (event) => reject(new Error(`worker: ${event.message}`));
  });
  for (let i = 0; i < SENT; i++) worker.postMessage({ id: i, width: 9 + i });

  setUp();
  await ready;
  const image = { width: 10, height: 2, data: Uint8Array.of(0xff, 0xc0, 0x80, 0x40) };
  const back = decode(encode(image));
  await answered;
  return {
    answers: answers.sort((a, b) => a.id - b.id),
    page: Array.from(back.data),
    kind: describeFile(new Uint8Array(0)),
  };
}

main().then((outcome) => { window.outcome = outcome; }, (error) => { window.outcome = { error: String(error) }; });
