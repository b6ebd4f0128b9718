#!/bin/sh
# SPDX-License-Identifier: MIT
# The bundler test as make test runs it: installs esbuild, Vite and
# puppeteer-core from the lockfile when they are missing (npm registry),
# then bundles a consumer of the package with each and runs it in headless
# Chromium.  BIFAX_NPM_DIR names the built package, CHROMIUM the browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/esbuild/package.json" ] || [ ! -f "$here/node_modules/vite/package.json" ] \
    || [ ! -f "$here/node_modules/puppeteer-core/package.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --silent)
fi
exec node --test "$here/bundlers.mjs"
