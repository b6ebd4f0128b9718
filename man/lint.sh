#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders manual pages with groff and every warning enabled; fails when groff
# fails or says anything at all, since groff reports warnings with status 0,
# or when a page's title line names another version than the library's.
# Usage: sh man/lint.sh GROFF VERSION PAGE...
set -u
groff=$1
version=$2
shift 2
status=0
for page in "$@"; do
    if ! head -n 5 "$page" | grep -q "^\.TH .*\"bifax $version\""; then
        echo "$page: the .TH line does not name bifax $version" >&2
        status=1
    fi
    if ! messages=$("$groff" -man -ww -z "$page" 2>&1) || [ -n "$messages" ]; then
        echo "$page: groff -man -ww reports:" >&2
        printf '%s\n' "${messages:-(failed without a message)}" >&2
        status=1
    fi
done
exit $status
