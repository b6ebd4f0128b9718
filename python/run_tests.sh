#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Python package into a new virtual environment under WORK_DIR
# (the install commands of the README) and runs its tests with that
# environment's interpreter, from WORK_DIR so that the source tree's bifax/
# is not imported in place of the installed one.  BIFAX_BIN_DIR, when set,
# names the directory of bifaxenc, bifaxdec and bifaxinfo.
#   run_tests.sh WORK_DIR [pytest arguments...]
set -eu
[ $# -ge 1 ] || { echo "usage: $0 WORK_DIR [pytest arguments...]" >&2; exit 2; }
work=$(mkdir -p "$1" && cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$work/venv

rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index ./python)

cd "$work"
"$venv/bin/python" -c 'import bifax, sys; assert bifax.__file__.startswith(sys.prefix), bifax.__file__'
# pytest exits non-zero when a test fails and also when it collects none.
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests" "$@"
