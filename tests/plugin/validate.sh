#!/bin/sh
# Validates a bundle's descriptions: passes only when lv2_validate reports
# "Found 0 errors" and prints no error line.
set -u
bundle="$1"
report="$(lv2_validate "$bundle"/*.ttl 2>&1)"
echo "$report" | grep -v '^Skipping'
echo "$report" | grep -q 'Found 0 errors' || exit 1
if echo "$report" | grep -qi '^error'; then exit 1; fi
exit 0
