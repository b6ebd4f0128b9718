#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds and tests the Java package with Maven, offline against Debian's
# repository, in a copy of java/ under WORK_DIR (the source tree is left
# as it is), then checks the jar as users get it: a fresh JVM with only the
# jar (and the check's own class) on its class path.  BIFAX_BIN_DIR names
# the directory of the C programs the byte-exact tests compare with;
# BIFAX_PYTHON an interpreter with the Python package, for the TIFF interplay.
#   run_tests.sh WORK_DIR [maven arguments...]
set -eu
[ $# -ge 1 ] || { echo "usage: $0 WORK_DIR [maven arguments...]" >&2; exit 2; }
work=$(mkdir -p "$1" && cd "$1" && pwd)
shift
source=$(cd "$(dirname "$0")" && pwd)
copy=$work/java

rm -rf "$copy"
mkdir -p "$copy"
cp -R "$source/pom.xml" "$source/src" "$copy/"
cd "$copy"
# Offline, Maven reads the repository and writes nothing there.
"${MVN:-mvn}" -o -q -Dmaven.repo.local=/usr/share/maven-repo "-Dbifax.bin.dir=${BIFAX_BIN_DIR:-}" "$@" package

jar=$(ls target/bifax-*.jar)
smoke=$work/smoke
rm -rf "$smoke"
mkdir -p "$smoke"
"${JAVA:-java}" -cp "$jar:target/test-classes" org.bifax.imageio.JarSmokeMain "$smoke"
