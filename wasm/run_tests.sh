#!/bin/sh
# SPDX-License-Identifier: MIT
# Tests the package as users get it: `npm pack` of the built package,
# `npm install` of the tarball into a fresh project with no registry access,
# an import by name there, a TypeScript consumer compiled against its
# declarations, then the package's tests against that installed copy.  BIFAX_BIN_DIR, when set, names the directory of the native programs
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
# The TypeScript declarations, as a TypeScript user's compiler resolves them.
if command -v tsc >/dev/null 2>&1; then
    cp "$root/wasm/tests/types/consumer.ts" .
    tsc --noEmit --strict --module node16 --moduleResolution node16 --target es2022 consumer.ts
    echo "the declarations type-check a consumer (tsc $(tsc --version | sed 's/Version //'))"
else
    echo "tsc not found: declarations not checked (Debian: node-typescript)"
fi
export BIFAX_NPM_DIR="$work/app/node_modules/bifax"
cd "$root"
exec node --test "$@" wasm/tests/
