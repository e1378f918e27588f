#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian on the Debian package: no errors (warnings and notes are shown).
#
#   deb_lintian.sh OUT_DIR
set -euo pipefail
out=$1
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (Debian lintian)"
  exit 77
fi
report=$(lintian --tag-display-limit 0 "$out"/*.deb 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$report" ] || echo "$report"
if grep -q '^E: ' <<<"$report"; then
  echo "FAIL: lintian reports errors" >&2
  exit 1
fi
echo "lintian: no errors"
