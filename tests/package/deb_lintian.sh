#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian on every Debian package made: no errors and no warnings (notes and
# the rest are shown).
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
if grep -Eq '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian reports errors or warnings" >&2
  exit 1
fi
debs=("$out"/*.deb)
echo "lintian: no errors or warnings on ${#debs[@]} packages"
