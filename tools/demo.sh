#!/bin/sh
# SPDX-License-Identifier: MIT
# Compresses the sample page with bifaxenc, decompresses it with bifaxdec and
# checks that the round trip gives back the same file.
# Usage: sh tools/demo.sh [build-directory]
set -eu

build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
sample=$here/tests/data/sample.pbm
enc=$build/tools/bifaxenc
dec=$build/tools/bifaxdec

fail() {
    echo "demo: $*" >&2
    exit 1
}

[ -x "$enc" ] && [ -x "$dec" ] || fail "no $enc or $dec; build first (make build)"
[ -r "$sample" ] || fail "no $sample"

work=$(mktemp -d "${TMPDIR:-/tmp}/bifax-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

size() { wc -c < "$1" | tr -d ' '; }

"$enc" "$sample" "$work/sample.bie" || fail "bifaxenc failed"
in_size=$(size "$sample")
bie_size=$(size "$work/sample.bie")
echo "input  $sample: $in_size bytes"
echo "output sample.bie: $bie_size bytes"

"$dec" "$work/sample.bie" "$work/sample.pbm" || fail "bifaxdec failed on the BIE that bifaxenc wrote"
if ! cmp "$sample" "$work/sample.pbm"; then
    fail "ROUND TRIP FAILED: the decoded image differs from the original"
fi
echo "round trip: decoded image identical to the original"
awk -v a="$in_size" -v b="$bie_size" 'BEGIN { printf "compression ratio %.1f : 1\n", a / b }'
