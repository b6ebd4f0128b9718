#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the npm package into OUT/npm (default build-wasm/npm): the
# WebAssembly module (the library's C++ sources with wasm/src/bifax_wasm.cpp,
# built with emscripten as a standalone module, loaded by our own ES module),
# the JavaScript (bifax.js for browsers, workers and bundlers; node.js, which
# loads the module as it is imported; bifax.cjs for require()), the TypeScript declarations, package.json, README and
# LICENSE.  With --web it also copies the package to web/bifax/ for the viewer.
#   EMCC  the emscripten compiler (default emcc)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=build-wasm
web=0
for arg in "$@"; do
    case $arg in
    --web) web=1 ;;
    *) out=$arg ;;
    esac
done
EMCC=${EMCC:-emcc}
command -v "$EMCC" >/dev/null 2>&1 || { echo "build.sh: $EMCC not found (Debian: apt-get install emscripten)" >&2; exit 1; }
# Debian's emscripten runs its optimiser with Debian's Node modules.
NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export NODE_PATH

version=$(sed -n 's/^#define BIFAX_VERSION_\(MAJOR\|MINOR\|PATCH\) *\([0-9]*\).*/\2/p' "$root/bifax/bifax.h" | paste -sd.)
pkg=$out/npm
tmp=$out/npm.tmp
rm -rf "$tmp"
mkdir -p "$tmp" "$out"

# The decoder's pixel loop at -O3, everything else at -Os: 58 KB of
# WebAssembly that decodes the sample pages in 1.26 times the native time,
# where -O3 throughout takes 68 KB and -Os throughout is 2.2 times slower
# (bench/bench_wasm.mjs).  No exceptions: every allocation the decoder makes
# is checked in bifax_wasm.cpp.  emmalloc: the smallest allocator.
flags="-std=c++17 -fno-exceptions -fno-rtti -DNDEBUG -DBIFAX_API= -I$root -Wall -Wextra -Werror"
objects=$out/obj
rm -rf "$objects"
mkdir -p "$objects"
for source in "$root"/bifax/*.cpp "$root"/jbig_ar/*.cpp "$root/wasm/src/bifax_wasm.cpp"; do
    case $source in
    */bifax_dec.cpp) level=-O3 ;;
    *) level=-Os ;;
    esac
    "$EMCC" $level $flags -c "$source" -o "$objects/$(basename "$source" .cpp).o"
done
"$EMCC" -Os --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 -sMALLOC=emmalloc -sFILESYSTEM=0 \
    "$objects"/*.o -o "$tmp/bifax.wasm"

cp "$root/wasm/src/bifax.js" "$root/wasm/src/node.js" "$root/wasm/src/bifax.cjs" "$root/wasm/src/tiff.js" \
    "$root/wasm/src/describe.js" "$root/wasm/src/bifax.d.ts" "$root/LICENSE" "$tmp/"
cp "$root/wasm/README.md" "$tmp/README.md"
sed "s/@VERSION@/$version/" "$root/wasm/package.json.in" >"$tmp/package.json"
rm -rf "$pkg"
mv "$tmp" "$pkg"
if [ $web -eq 1 ]; then
    mkdir -p "$root/web"
    rm -rf "$root/web/bifax"
    cp -r "$pkg" "$root/web/bifax"
fi
echo "build.sh: $pkg ($(wc -c <"$pkg/bifax.wasm") bytes of WebAssembly, version $version)"
