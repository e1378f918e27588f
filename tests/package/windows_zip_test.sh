#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# windows_zip_test.sh BUILD_DIR win64|win32: the portable zip of a Windows
# build, as a Windows user meets it. CPack makes it from the build; it is
# unpacked into an empty folder and run from there, from another folder, in
# the tests' Wine prefix (scripts/test's is made for the run; none ever has
# anything of ours installed: the tests run the build's programs where they
# lie), with nothing else of the build within reach: it must hold everything
# ctconv.exe needs, and exactly the files the zip is said to hold.
set -euo pipefail
build=$(cd "${1:?usage: windows_zip_test.sh BUILD_DIR win64|win32}" && pwd)
flavour=${2:?usage: windows_zip_test.sh BUILD_DIR win64|win32}
# shellcheck source=scripts/lib/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-zip-$flavour.XXXXXX")"
trap 'rm -rf "$work"' EXIT
[ "$flavour" = win64 ] && export CT_WINE_ARCH=win64
ct_wine_env

fail() {
  echo "windows zip ($flavour): $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
zip="$work/package/ctfilter-$version-$flavour.zip"
[ -f "$zip" ] || fail "no $(basename "$zip") (cpack made: $(ls "$work/package"))"

mkdir -p "$work/unzipped" "$work/files"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
top="$work/unzipped/ctfilter-$version-$flavour"
expected=(ctcolour.dll ctconv.exe ctconv.txt ctfilter.dll ctkernel.dll LICENSE.txt README.txt
  licenses/VERSIONS.txt licenses/lcms2.txt licenses/libpng.txt licenses/libtiff.txt licenses/zlib.txt)
listed=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$want" ] || fail "the zip holds: $listed; expected: $want"
cmp -s "$top/ctfilter.dll" "$build/bin/ctfilter.dll" || fail "the module is not the one built"
grep -q "^libpng1.6 " "$top/licenses/VERSIONS.txt" || fail "VERSIONS.txt names no libpng"
grep -q "ctconv - probe, decode and encode" "$top/ctconv.txt" || fail "ctconv.txt is not the manual"

exe="$top/ctconv.exe"
cd "$work/files"
[ "$(wine "$exe" --version)" = "ctconv $version" ] || fail "ctconv.exe --version: $(wine "$exe" --version 2>&1)"
# An image of 5 x 3 pixels, encoded, probed and decoded back.
{
  printf 'P6\n5 3\n255\n'
  for i in $(seq 0 14); do
    printf '%b' "\\0$(printf '%03o' $((i * 17)))\\0$(printf '%03o' $((255 - i * 17)))\\0$(printf '%03o' $((i * 5)))"
  done
} >in.ppm
wine "$exe" encode --resolution 300 in.ppm "写真.sct" 2>"$work/encode.err" || fail "encode: $(cat "$work/encode.err")"
info=$(wine "$exe" info "写真.sct")
[[ "$info" == "写真.sct: 5x3, 24 bpp, 300x300 ppi, RGB"* ]] || fail "info: $info"
wine "$exe" decode "写真.sct" back.ppm || fail "decode failed"
cmp -s in.ppm back.ppm || fail "the image decoded is not the image encoded"
wine "$exe" decode "写真.sct" back.png || fail "decode to PNG failed"
wine "$exe" decode "写真.sct" back.tif || fail "decode to TIFF failed"
echo "windows zip ($flavour): $(basename "$zip") unpacked and run in an empty prefix"
