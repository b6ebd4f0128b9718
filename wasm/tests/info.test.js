// SPDX-License-Identifier: MIT
// info(): the header, the markers with their offsets, the rows and the
// result that bifaxinfo prints, for valid, truncated and damaged streams.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  bifax, bifaxenc, concat, damagedStreams, header, makeImage, needPrograms, run, sampleStreams,
} from './support.mjs';

const hex2 = (n) => n.toString(16).padStart(2, '0');

/** A comment as bifaxinfo shows it: its first 64 bytes quoted, escaped, then ... if more follow. */
function quoted(bytes, limit = 64) {
  let text = '';
  for (const b of bytes.subarray(0, limit)) {
    if (b === 0x22 || b === 0x5c) text += `\\${String.fromCharCode(b)}`;
    else if (b >= 0x20 && b < 0x7f) text += String.fromCharCode(b);
    else text += `\\x${hex2(b)}`;
  }
  return `"${text}"${bytes.length > limit ? '...' : ''}`;
}

function markerLine({ offset, name, value }, stream, cut) {
  switch (name) {
    case 'NEWLEN': return `${offset} NEWLEN height ${value}`;
    case 'ATMOVE': {
      const vertical = value.vertical ? ` vertical ${value.vertical}` : '';
      return `${offset} ATMOVE row ${value.row} offset ${value.offset}${vertical}`;
    }
    case 'COMMENT':
      if (cut?.offset === offset && cut.name === 'COMMENT payload') {
        // Cut short: the length announced, what there is of the payload.
        const announced = new DataView(stream.buffer, stream.byteOffset).getUint32(offset + 2);
        return `${offset} COMMENT length ${announced} ${quoted(value.subarray(0, 64))}...`;
      }
      return `${offset} COMMENT length ${value.length} ${quoted(value)}`;
    case 'unknown': return `${offset} unknown marker 0x${hex2(value)}`;
    default: return `${offset} ${name}`;
  }
}

/** info's report in bifaxinfo's words. */
function reportLines(report, stream) {
  const lines = [];
  if (report.width !== null) {
    lines.push(`header: XD ${report.width} YD ${report.height} L0 ${report.stripeRows} MX ${report.maxAt} ` +
      `options ${report.optionNames.join(' ') || 'none'} (0x${hex2(report.options)}) order 0x${hex2(report.order)} ` +
      `DL ${report.dl} D ${report.d} P ${report.planes} fill ${report.fill} MY ${report.my}`);
  }
  const cut = report.incomplete;
  for (const marker of report.markers) lines.push(markerLine(marker, stream, cut));
  if (cut !== null && cut.name !== 'COMMENT payload') lines.push(`${cut.offset} ${cut.name} incomplete`);
  const stripes = report.markers.filter((m) => m.name === 'SDNORM' || m.name === 'SDRST').length;
  const unused = report.result === bifax.OK ? `, unused ${stream.length - report.consumed}` : '';
  lines.push(`stripes ${stripes}, coded bytes ${report.codedBytes}`, `rows ${report.rows}, height ${report.finalHeight}`,
    `bytes used ${report.consumed}${unused}`, `result: ${report.resultText} (0x${hex2(report.result)})`);
  return lines;
}

function assertAsBifaxinfo(stream, what = '') {
  const report = bifax.info(stream, { maxPixels: Infinity });
  const printed = run('bifaxinfo', ['-'], stream);
  const expected = printed.stdout.toString('latin1').split('\n').slice(0, -1);
  assert.deepEqual(reportLines(report, stream), expected, `${what} ${Buffer.from(stream).toString('hex')}`);
  assert.equal(printed.status, report.result === bifax.OK ? 0 : 1, what);
  return report;
}

const newlen = (height) => [0xff, 0x05, height >>> 24, (height >>> 16) & 0xff, (height >>> 8) & 0xff, height & 0xff];

// Valid streams beyond the samples, with what each must show.
const VALID = [
  ['a comment longer than shown', () => bifax.encode(makeImage(30, 30, 'text', 1),
    { comment: Uint8Array.from({ length: 512 }, (_, i) => i & 0xff), stripeRows: 7 }), 'COMMENT'],
  ['a comment of quotes, backslashes and marker bytes', () => bifax.encode(makeImage(12, 5, 'noise', 2),
    { comment: Uint8Array.from([0x22, 0x5c, 0xff, 0x02, 0, 0x7f, 0x41]) }), 'COMMENT'],
  ['an empty comment', () => bifax.encode(makeImage(12, 5, 'noise', 2), { comment: '' }), 'COMMENT'],
  ['bifaxenc\'s NEWLEN', () => bifaxenc(makeImage(77, 90, 'text', 8), ['-s', '16', '-Y', '1000', '45']), 'NEWLEN'],
  ['a NEWLEN that keeps the height', () => concat(header(8, 1, { options: 0x28 }), [0xff, 0x02], newlen(1)), 'NEWLEN'],
  ['trailing bytes', () => concat(sampleStreams()[0], [0xff, 0x02, 1, 2, 3]), 'SDNORM'],
  ['options none, order and two-line', () => {
    const stream = bifax.encode(makeImage(9, 9, 'noise', 3), { tpbon: false, twoLine: true });
    stream[18] = 0x0f; // order bits the decoder does not look at
    return stream;
  }, 'SDNORM'],
];

test('info of valid streams is what bifaxinfo prints', { skip: needPrograms }, () => {
  for (const [number, stream] of sampleStreams().entries()) assertAsBifaxinfo(stream, `sample ${number}`);
  for (const [what, make, shows] of VALID) {
    const report = assertAsBifaxinfo(make(), what);
    assert.equal(report.result, bifax.OK, what);
    assert.ok(report.markers.some((m) => m.name === shows), `${what}: no ${shows}`);
  }
});

test('info of truncated streams is what bifaxinfo prints, naming the marker cut', { skip: needPrograms }, () => {
  const cutInside = new Set();
  // Two-line with a comment and ATMOVE, ATMOVE in short stripes, NEWLEN.
  for (const stream of [sampleStreams()[1], sampleStreams()[3], sampleStreams()[4]]) {
    const step = stream.length > 100 ? 4 : 1;
    for (let length = 0; length < stream.length; length += length < 40 ? 1 : step) {
      const report = assertAsBifaxinfo(stream.subarray(0, length), `${length} bytes`);
      if (report.incomplete !== null) cutInside.add(report.incomplete.name);
    }
  }
  for (const name of ['marker', 'COMMENT', 'COMMENT payload', 'ATMOVE', 'NEWLEN'])
    assert.ok(cutInside.has(name), `never cut inside ${name}`);
});

test('info of damaged streams is what bifaxinfo prints', { skip: needPrograms }, () => {
  const results = new Set();
  for (const stream of damagedStreams(sampleStreams(), 13, 200)) {
    // bifaxinfo has no pixel limit: streams the damage made into bombs are left out.
    if (bifax.info(stream, { maxPixels: 1 << 22 }).result === bifax.LIMIT) continue;
    results.add(assertAsBifaxinfo(stream).result);
  }
  assert.ok(results.has(bifax.BAD_MARKER) && results.has(bifax.MORE_INPUT) && results.has(bifax.OK));
  // An unknown marker is listed with its code.
  assertAsBifaxinfo(concat(sampleStreams()[5].subarray(0, 20), [0xff, 0x09]), 'unknown marker');
});

test('info stops a bomb at the limit and keeps the header as announced', () => {
  const bomb = concat(header(8192, 2 ** 32 - 1, { stripeRows: 2 ** 32 - 1 }), [0xff, 0x02]);
  const report = bifax.info(bomb, { maxPixels: 8192 * 100 });
  assert.deepEqual([report.result, report.rows, report.height, report.width], [bifax.LIMIT, 100, 2 ** 32 - 1, 8192]);
  assert.deepEqual(report.markers, [{ offset: 20, name: 'SDNORM', value: null }]);
  assert.deepEqual(report.optionNames, ['TPBON']);
  assert.equal(report.resultText, bifax.strerror(bifax.LIMIT));
});
