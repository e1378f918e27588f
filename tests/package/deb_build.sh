#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian package of this build with CPack, into a folder of its own
# that the package tests share.
#
#   deb_build.sh BUILD_DIR OUT_DIR CPACK
set -euo pipefail
build=$1 out=$2 cpack=$3
rm -rf "$out"
mkdir -p "$out"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in $out" >&2; exit 1; }
echo "made ${debs[0]}"
