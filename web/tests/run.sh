#!/bin/sh
# SPDX-License-Identifier: MIT
# The viewer's browser test as make test runs it: installs puppeteer-core
# from the lockfile when web/tests/node_modules lacks it (npm registry), then
# runs the test, which fails instead of skipping when the package, the
# browser or puppeteer-core is missing.  BIFAX_NPM_DIR names the built
# package (default web/bifax), CHROMIUM the browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/puppeteer-core/package.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --silent)
fi
BIFAX_REQUIRE_BROWSER=1 exec node --test "$here/"
