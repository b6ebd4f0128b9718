#!/bin/sh
# SPDX-License-Identifier: MIT
# Times bifaxenc and bifaxdec as whole processes against `cp` of the same
# page, the floor of any program that reads and writes a page's worth of
# bytes.  Each round runs the three commands with hyperfine (no shell in
# between) and takes their medians; the printed ratios are the medians of
# the per-round ratios, so a machine that drifts between rounds still
# compares like with like.
#
#   bench/whole_process.sh [page.pbm ...]     (default: tests/data/sample.pbm)
#
# Environment: BIFAX_BIN (default build/tools), ROUNDS (5), RUNS per command
# and round (20), TMPDIR for the outputs (default a tmpfs, /dev/shm).  Needs
# hyperfine (Debian package hyperfine).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIFAX_BIN:-$here/build/tools}
rounds=${ROUNDS:-5}
runs=${RUNS:-20}

command -v hyperfine >/dev/null 2>&1 || {
    echo "whole_process.sh: needs hyperfine (apt-get install hyperfine)" >&2
    exit 1
}
for program in bifaxenc bifaxdec; do
    [ -x "$bin/$program" ] || {
        echo "whole_process.sh: no $bin/$program; build first (make build) or set BIFAX_BIN" >&2
        exit 1
    }
done
[ $# -gt 0 ] || set -- "$here/tests/data/sample.pbm"

# Outputs go to memory where there is a tmpfs: on a disk, overwriting a
# file that is still being written back can stall any of the three.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=$(mktemp -d -p /dev/shm)
else
    work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT INT TERM

# The median of the numbers on standard input.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-32s %10s %10s %10s %8s %8s\n' page cp_ms enc_ms dec_ms enc/cp dec/cp
for page in "$@"; do
    "$bin/bifaxenc" "$page" "$work/page.bie"
    : >"$work/rounds"
    round=0
    while [ "$round" -lt "$rounds" ]; do
        hyperfine -N --style none --warmup 3 --runs "$runs" --export-csv "$work/round.csv" \
            "cp $page $work/copy.pbm" \
            "$bin/bifaxenc $page $work/out.bie" \
            "$bin/bifaxdec $work/page.bie $work/out.pbm" >/dev/null
        # CSV columns: command,mean,stddev,median,...; rows in command order.
        awk -F, 'NR > 1 { m[NR - 1] = $4 } END { print m[1], m[2], m[3], m[2] / m[1], m[3] / m[1] }' \
            "$work/round.csv" >>"$work/rounds"
        round=$((round + 1))
    done
    cp_ms=$(awk '{ print $1 * 1000 }' "$work/rounds" | median)
    enc_ms=$(awk '{ print $2 * 1000 }' "$work/rounds" | median)
    dec_ms=$(awk '{ print $3 * 1000 }' "$work/rounds" | median)
    enc_ratio=$(awk '{ print $4 }' "$work/rounds" | median)
    dec_ratio=$(awk '{ print $5 }' "$work/rounds" | median)
    printf '%-32s %10.3f %10.3f %10.3f %8.2f %8.2f\n' "$(basename "$page" .pbm)" \
        "$cp_ms" "$enc_ms" "$dec_ms" "$enc_ratio" "$dec_ratio"
done
