// SPDX-License-Identifier: MIT
// How this bundle hands the package its module: the default (bifax.wasm
// next to the package's code, which the bundler emits or the build copies).
export function setUp() {}
