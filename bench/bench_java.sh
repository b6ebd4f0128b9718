#!/bin/sh
# SPDX-License-Identifier: MIT
# The Java codec next to the C library on the same pages: megapixels per
# second of decoding and encoding, in CPU time of the thread that does the
# work, from java's org.bifax.bench.Bench (after a JIT warm-up per page) and
# from bench_codec; then one table with both and the ratio of their times.
# "dec" hands the rows to a callback that ignores them on both sides; "kept
# Java" is Bifax.decodePacked, which also stores them.
#
#   bench/bench_java.sh [page.pbm ...]     (default: tests/data/sample.pbm)
#
# Environment: BIFAX_BENCH_CODEC (default build/bench/bench_codec),
# BIFAX_JAVA_CLASSES (default java/target/classes, built with Maven offline
# if missing), WARMUP and TIME in seconds per page for the Java side (3, 2),
# MIN_TIME for bench_codec (1).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
codec=${BIFAX_BENCH_CODEC:-$here/build/bench/bench_codec}
classes=${BIFAX_JAVA_CLASSES:-$here/java/target/classes}
[ $# -gt 0 ] || set -- "$here/tests/data/sample.pbm"

[ -x "$codec" ] || {
    echo "bench_java.sh: no $codec; build first (make build) or set BIFAX_BENCH_CODEC" >&2
    exit 1
}
if [ ! -f "$classes/org/bifax/bench/Bench.class" ]; then
    (cd "$here/java" && mvn -o -q -Dmaven.repo.local=/usr/share/maven-repo -DskipTests package) >&2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

java -cp "$classes" org.bifax.bench.Bench --warmup "${WARMUP:-3}" --time "${TIME:-2}" "$@" | tee "$tmp/java"
"$codec" --benchmark_min_time="${MIN_TIME:-1}" "$@" 2>/dev/null | tee "$tmp/c"

# bench_codec prints MPixel=123.4/s or MPixel=1.2k/s; pages by file name without .pbm.
awk '
    function rate(field,   v) {
        v = field; sub(/^MPixel=/, "", v); sub(/\/s$/, "", v)
        if (v ~ /k$/) { sub(/k$/, "", v); return v * 1000 }
        return v + 0
    }
    FILENAME ~ /c$/ && $1 ~ /^(decode|encode)\// {
        split($1, part, "/")
        for (i = 2; i <= NF; i++) if ($i ~ /^MPixel=/) c[part[1], part[2]] = rate($i)
        next
    }
    FILENAME ~ /java$/ && $1 != "page" && $1 != "all" {
        name = $1; sub(/\.pbm$/, "", name)
        order[++n] = name; jd[name] = $3; jk[name] = $4; je[name] = $5
    }
    END {
        printf "\n%-30s %9s %9s %7s %10s %9s %9s %7s\n", "page (MPixel/s)", "dec Java", "dec C", "Java/C", "kept Java", "enc Java", "enc C", "Java/C"
        for (i = 1; i <= n; i++) {
            p = order[i]; cd = c["decode", p]; ce = c["encode", p]
            printf "%-30s %9.1f %9.1f %7.2f %10.1f %9.1f %9.1f %7.2f\n", p, jd[p], cd, (jd[p] > 0 ? cd / jd[p] : 0), jk[p], je[p], ce, (je[p] > 0 ? ce / je[p] : 0)
            if (jd[p] > 0 && cd > 0) { sd += log(cd / jd[p]); se += log(ce / je[p]); m++ }
        }
        if (m > 0)
            printf "%-30s %9s %9s %7.2f %10s %9s %9s %7.2f\n", "geometric mean of time ratios", "", "", exp(sd / m), "", "", "", exp(se / m)
    }
' "$tmp/java" "$tmp/c"
