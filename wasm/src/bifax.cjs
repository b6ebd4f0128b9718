// SPDX-License-Identifier: MIT
// require('bifax'): the ES module itself where Node.js can require() one
// (20.19, 22.12 and later); elsewhere an error that says what to do.
'use strict';
try {
  module.exports = require('./node.js');
} catch (error) {
  if (error && (error.code === 'ERR_REQUIRE_ESM' || error.code === 'ERR_REQUIRE_ASYNC_MODULE')) {
    throw new Error("bifax is an ES module and this Node.js cannot require() one: load it with "
      + "`const bifax = await import('bifax')` (or use Node.js 20.19 or later)", { cause: error });
  }
  throw error;
}
