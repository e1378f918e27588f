#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages of this build with CPack, into a folder of its own
# that the package tests share: one .deb for each package named, and no other.
#
#   deb_build.sh BUILD_DIR OUT_DIR CPACK PACKAGE...
set -euo pipefail
build=$1 out=$2 cpack=$3
shift 3
rm -rf "$out"
mkdir -p "$out"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
expected=("$@")
made=()
for deb in "$out"/*.deb; do
  [ -f "$deb" ] && made+=("$(dpkg-deb -f "$deb" Package)")
done
want=$(printf '%s\n' "${expected[@]}" | sort)
got=$(printf '%s\n' "${made[@]}" | sort)
[ "$want" = "$got" ] || { echo "FAIL: cpack made [${got//$'\n'/ }], not [${want//$'\n'/ }]" >&2; exit 1; }
echo "made: ${got//$'\n'/ }"
