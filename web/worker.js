// SPDX-License-Identifier: MIT
// The viewer's decoding, off the page's thread.  A stream is fed to a
// Decoder in pieces and every piece's finished rows are posted at once
// (their buffers transferred), so a large page appears band by band.  A TIFF
// is read whole and sent page by page.  Messages carry the request's id; the
// page terminates this worker to cancel, so nothing here needs to check.
//
//   in:  { id, name, buffer }
//   out: { id, type: 'begin', kind: 'stream' | 'tiff', fileBytes }
//        { id, type: 'size', page, width, height }        header read
//        { id, type: 'rows', page, first, count, data }   decoded rows
//        { id, type: 'page', page, pages, width, height, data, compression, photometric }
//        { id, type: 'info', page, info, streamBytes }    info() of the page's (first) stream
//        { id, type: 'done', pages, error }               error: null or { code, message, page, rows }
//        { id, type: 'fail', message }                    not a file we read
// Pages count from 0 here.

// Imported dynamically so the message handler is in place at once: a
// message that came while a static import was still instantiating the
// WebAssembly would be lost.
const loading = import('./bifax/bifax.js');
loading.catch(() => {}); // reported with the first file
let bifax;

// Small enough that the first band shows before a large stream is through,
// large enough that posting stays cheap next to decoding.
const PIECE = 16 * 1024;

self.onmessage = async ({ data: { id, buffer } }) => {
  const bytes = new Uint8Array(buffer);
  try {
    bifax = await loading;
    if (isTiff(bytes)) openTiff(id, bytes);
    else openStream(id, bytes);
  } catch (err) {
    self.postMessage({ id, type: 'fail', message: err instanceof Error ? err.message : String(err) });
  }
};

function isTiff(bytes) {
  if (bytes.length < 4) return false;
  const le = bytes[0] === 0x49 && bytes[1] === 0x49 && bytes[3] === 0x00 && (bytes[2] === 42 || bytes[2] === 43);
  const be = bytes[0] === 0x4d && bytes[1] === 0x4d && bytes[2] === 0x00 && (bytes[3] === 42 || bytes[3] === 43);
  return le || be;
}

/** The bytes in a buffer of their own, so it can be transferred. */
function own(data) {
  return data.byteOffset === 0 && data.byteLength === data.buffer.byteLength ? data : data.slice();
}

function errorReport(err, page) {
  return { code: err.code, message: err.message, page, rows: err.rows, consumed: err.consumed };
}

function openStream(id, bytes) {
  self.postMessage({ id, type: 'begin', kind: 'stream', fileBytes: bytes.length });
  const decoder = new bifax.Decoder();
  let sized = false;
  const send = (first, count, rows) => {
    if (!sized && decoder.width > 0) {
      sized = true;
      self.postMessage({ id, type: 'size', page: 0, width: decoder.width, height: decoder.height });
    }
    if (count === 0) return;
    const data = own(rows);
    self.postMessage({ id, type: 'rows', page: 0, first, count, data }, [data.buffer]);
  };
  let error = null;
  try {
    for (let pos = 0; pos < bytes.length && !decoder.done; pos += PIECE) {
      const piece = decoder.feed(bytes.subarray(pos, pos + PIECE));
      send(piece.first, piece.count, piece.data);
    }
    const last = decoder.finish();
    send(last.first, last.count, last.data);
  } catch (err) {
    if (!(err instanceof bifax.BifaxError)) throw err;
    if (err.partial) send(err.partial.first, err.partial.height, err.partial.data);
    error = errorReport(err, 0);
  }
  // A stream that stops before its header is complete has no size; the
  // page still gets the info and the error.
  if (!sized) self.postMessage({ id, type: 'size', page: 0, width: decoder.width, height: decoder.height });
  self.postMessage({ id, type: 'info', page: 0, info: bifax.info(bytes), streamBytes: bytes.length });
  self.postMessage({ id, type: 'done', pages: 1, error });
}

/** The streams of a page's strips, where readTiff says they lie. */
function stripStreams(bytes, strips) {
  return strips.map(({ offset, length }) => bytes.subarray(offset, offset + length));
}

/** info() of a page's first stream, with where it lies in the file. */
function sendInfo(id, page, bytes, streams) {
  if (streams.length === 0) return;
  const [first] = streams;
  const report = { ...bifax.info(first), fileOffset: first.byteOffset - bytes.byteOffset, strips: streams.length };
  const streamBytes = streams.reduce((sum, stream) => sum + stream.length, 0);
  self.postMessage({ id, type: 'info', page, info: report, streamBytes });
}

function sendPage(id, page, pages, image) {
  const data = own(image.data);
  self.postMessage({
    id, type: 'page', page, pages, width: image.width, height: image.height, data,
    compression: image.compression ?? null, photometric: image.photometric ?? null,
  }, [data.buffer]);
}

function openTiff(id, bytes) {
  self.postMessage({ id, type: 'begin', kind: 'tiff', fileBytes: bytes.length });
  let pages;
  try {
    pages = bifax.readTiff(bytes);
  } catch (err) {
    if (!(err instanceof bifax.BifaxError)) throw err;
    // A damaged page ends the file for the reader: show what that page
    // delivered, under its own number (err.page counts from 1).
    const index = Number.isInteger(err.page) && err.page > 0 ? err.page - 1 : 0;
    sendPage(id, index, index + 1, err.partial ?? { width: 0, height: 0, data: new Uint8Array(0) });
    if (err.strip) sendInfo(id, index, bytes, stripStreams(bytes, [err.strip]));
    self.postMessage({ id, type: 'done', pages: index + 1, error: errorReport(err, index) });
    return;
  }
  pages.forEach((page, index) => {
    sendPage(id, index, pages.length, page);
    sendInfo(id, index, bytes, stripStreams(bytes, page.strips));
  });
  self.postMessage({ id, type: 'done', pages: pages.length, error: null });
}
