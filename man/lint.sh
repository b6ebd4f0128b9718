#!/bin/sh
# Renders manual pages with groff and every warning enabled; fails when groff
# fails or says anything at all, since groff reports warnings with status 0.
# Usage: sh man/lint.sh GROFF PAGE...
set -u
groff=$1
shift
status=0
for page in "$@"; do
    if ! messages=$("$groff" -man -ww -z "$page" 2>&1) || [ -n "$messages" ]; then
        echo "$page: groff -man -ww reports:" >&2
        printf '%s\n' "${messages:-(failed without a message)}" >&2
        status=1
    fi
done
exit $status
