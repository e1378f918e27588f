#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package for another interpreter than Debian's: the first CPython
# 3.9 or newer on the PATH or under pyenv that has NumPy, pybind11,
# setuptools and wheel of its own builds the package itself from a copy of
# the tree (pip install, no network) into a fresh virtual environment, and
# reads and writes a file there. Skipped, with the interpreters looked at,
# where none has them.
#
#   python_other_test.sh SOURCE_DIR DEBIAN_PYTHON CTSAMPLE
set -euo pipefail
source=$1 debian_python=$2 ctsample=$3

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-python-other.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE CTFILTER_BUILD_DIR CTFILTER_SOURCE_DIR CTFILTER_USE_PKG_CONFIG LD_LIBRARY_PATH PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8}
command -v cmake >/dev/null || { echo "no cmake on the PATH"; exit 77; }

candidates=()
IFS=: read -r -a path_folders <<<"$PATH"
for folder in "${path_folders[@]}" "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin; do
  for python in "$folder"/python3 "$folder"/python3.[0-9]*; do
    [ -x "$python" ] && [[ $python != *-config ]] && candidates+=("$(realpath "$python")")
  done
done
chosen='' looked=()
debian=$(realpath "$debian_python")
for python in $(printf '%s\n' "${candidates[@]}" | sort -u); do
  [ "$python" = "$debian" ] && continue
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.implementation.name == "cpython" and sys.version_info >= (3, 9) else None' 2>/dev/null || true)
  { [ -n "$version" ] && [ "$version" != None ]; } || continue
  if "$python" -c 'import numpy, pybind11, setuptools, wheel, venv' 2>/dev/null; then
    chosen=$python
    break
  fi
  looked+=("$python ($version)")
done
if [ -z "$chosen" ]; then
  echo "no CPython >= 3.9 besides $debian_python has NumPy, pybind11, setuptools and wheel;"
  echo "looked at: ${looked[*]:-none}"
  exit 77
fi
echo "building for $chosen"

mkdir -p "$work/tree"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./hosts/python/build' \
  --exclude='./hosts/python/*.egg-info' --exclude='__pycache__' -cf - . | tar -C "$work/tree" -xf -
"$chosen" -m venv --system-site-packages "$work/venv"
(cd "$work" && "$work/venv/bin/pip" install --no-build-isolation --no-index --quiet "$work/tree/hosts/python") \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install ./python for $chosen"; }
rm -rf "$work/tree"
"$ctsample" 31 7 "$work/rgb.sct" >/dev/null
(cd "$work" && "$work/venv/bin/python" - <<'PY') || fail "the package built for $chosen"
import numpy, ctfilter
image = ctfilter.read("rgb.sct")
assert image.shape == (7, 31, 3)
ctfilter.write("copy.sct", image)
assert numpy.array_equal(ctfilter.read("copy.sct"), image)
print("read and wrote through", ctfilter.module_path())
PY
echo "another interpreter's package passed"
