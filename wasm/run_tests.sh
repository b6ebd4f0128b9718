#!/bin/sh
# SPDX-License-Identifier: MIT
# Tests the package as users get it: `npm pack` of the built package,
# `npm install` of the tarball into a fresh project with no registry access,
# an import by name there, then the package's tests against that installed
# copy.  BIFAX_BIN_DIR, when set, names the directory of the native programs
# the tests compare with.
#   run_tests.sh PACKAGE_DIR WORK_DIR [node --test arguments...]
set -eu
[ $# -ge 2 ] || { echo "usage: $0 PACKAGE_DIR WORK_DIR [node --test arguments...]" >&2; exit 2; }
package=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$work/app" "$work"/bifax-*.tgz
mkdir -p "$work/app"
tarball=$(cd "$work" && npm pack --silent "$package")
cd "$work/app"
printf '{ "name": "bifax-install-check", "private": true, "type": "module" }\n' >package.json
npm install --offline --no-audit --no-fund --silent "../$tarball"
# The package has no runtime dependencies: nothing but itself was installed.
[ "$(ls node_modules)" = bifax ] || { echo "run_tests.sh: unexpected packages: $(ls node_modules)" >&2; exit 1; }
node --input-type=module -e "
import { decode, encode, version } from 'bifax';
const image = { width: 9, height: 2, data: Uint8Array.of(0x80, 0x80, 0x7f, 0x00) };
const back = decode(encode(image));
if (back.data.join() !== image.data.join()) throw new Error('round trip differs');
console.log('installed bifax ' + version + ' imports and round-trips');
"
export BIFAX_NPM_DIR="$work/app/node_modules/bifax"
cd "$root"
exec node --test "$@" wasm/tests/
