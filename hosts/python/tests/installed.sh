#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package built against an installed ctfilter: cmake --install into a
# temporary prefix, pip install through pkg-config ctfilter into a virtual
# environment, and a file read, written and opened by Pillow from there, with
# the module the installed pkg-config names.
#
#   installed.sh BUILD_DIR SOURCE_DIR PYTHON CTSAMPLE CMAKE
set -euo pipefail
build=$1 source=$2 python=$3 ctsample=$4 cmake=$5

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-python-installed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE CTFILTER_BUILD_DIR CTFILTER_SOURCE_DIR LD_LIBRARY_PATH PYTHONPATH

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
pc=$(find "$prefix" -name ctfilter.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || fail "no ctfilter.pc"

"$python" -m venv --system-site-packages "$work/venv"
cp -a "$source/hosts/python" "$work/package"
rm -rf "$work/package/build" "$work/package"/*.egg-info
PKG_CONFIG_PATH="$(dirname "$pc")" CTFILTER_USE_PKG_CONFIG=1 \
  "$work/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir \
  --disable-pip-version-check --quiet "$work/package" || fail "pip install against the prefix"

"$ctsample" 31 7 "$work/rgb.sct" >/dev/null
"$ctsample" --cmyk --padded 9 4 "$work/cmyk.sct" >/dev/null
cd "$work"
PYTHONDONTWRITEBYTECODE=1 "$work/venv/bin/python" - "$prefix" <<'PY' || fail "the installed package"
import os, sys
import numpy
import ctfilter, ctfilter.pillow
from PIL import Image

prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(ctfilter.module_path()).startswith(prefix + os.sep), ctfilter.module_path()
rgb = ctfilter.read("rgb.sct")
assert rgb.shape == (7, 31, 3) and ctfilter.info("cmyk.sct").colour == "CMYK"
assert ctfilter.read("cmyk.sct").shape == (4, 9, 3)
ctfilter.write("copy.sct", rgb)
assert numpy.array_equal(ctfilter.read("copy.sct"), rgb)
with Image.open("rgb.sct") as image:
    assert numpy.array_equal(numpy.asarray(image), rgb)
assert not hasattr(ctfilter._ctfilter, "_test_fail_kernel_call")
assert not hasattr(ctfilter._ctfilter, "_test_hold"), "a shipped build has no test hold"
print("installed package read, wrote and opened through", ctfilter.module_path())
PY
# The extension finds the installed libraries by its RPATH, nothing of the build tree.
extension=$(find "$work/venv" -name '_ctfilter*.so' | head -n 1)
runpath=$(readelf -d "$extension" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
case "$runpath" in
"$prefix"/*) ;;
*) fail "the extension's search path is $runpath" ;;
esac
if grep -q "$build" <<<"$runpath"; then fail "the extension searches the build tree"; fi
echo "ok"
