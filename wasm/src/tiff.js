// SPDX-License-Identifier: MIT
// Placeholder: replaced by the TIFF container reader.
export function readTiffPages(bytes, decodeStream) {
  throw new TypeError('not a TIFF file');
}
