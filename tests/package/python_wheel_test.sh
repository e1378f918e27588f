#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as a Python user builds it, from a copy of the source
# tree with no build folder, through its own build backend (CMake driven from
# setup.py), without the network:
#
#   - pip install ./python into a fresh virtual environment builds the module,
#     the kernel and the colour library itself and bundles them;
#   - pip wheel ./python and python3 -m build (an sdist, then a wheel from the
#     unpacked sdist) give wheels that carry the libraries and the licence;
#   - with the source tree and every build folder removed, the wheel built
#     from the sdist installs into another fresh environment and works, and so
#     does the first environment;
#   - CTFILTER_BUILD_DIR wins over a build left in hosts/python/build by an earlier
#     run, and the tree's libraries are bundled too.
#
#   python_wheel_test.sh SOURCE_DIR BUILD_DIR PYTHON CTSAMPLE
set -euo pipefail
source=$1 build=$2 python=$3 ctsample=$4

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-python-wheel.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE CTFILTER_BUILD_DIR CTFILTER_SOURCE_DIR CTFILTER_USE_PKG_CONFIG LD_LIBRARY_PATH PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8}
pip_offline=(--no-build-isolation --no-index)
if ! "$python" -c 'import ensurepip, venv, setuptools, wheel, pybind11, numpy, build' 2>/dev/null; then
  echo "$python lacks venv, setuptools, wheel, pybind11, NumPy or build (Debian python3-venv,"
  echo "python3-setuptools, python3-wheel, python3-pybind11, python3-numpy, python3-build)"
  exit 77
fi
command -v cmake >/dev/null || { echo "no cmake on the PATH"; exit 77; }

# The tree as a clone has it: no build folder, nothing built in hosts/python/.
tree="$work/tree"
copy_tree() {
  mkdir -p "$tree"
  tar -C "$source" --exclude=./build --exclude=./.git --exclude='./hosts/python/build' \
    --exclude='./hosts/python/*.egg-info' --exclude='__pycache__' -cf - . | tar -C "$tree" -xf -
}
copy_tree

"$ctsample" 31 7 "$work/rgb.sct" >/dev/null
"$ctsample" --cmyk --padded 9 4 "$work/cmyk.sct" >/dev/null

# use VENV WHAT: the package in VENV reads, writes and opens the samples, with
# the module, the kernel and the colour library from its own .libs folder.
use() {
  local venv=$1 what=$2
  (cd "$work" && "$venv/bin/python" - "$venv" <<'PY') || fail "$what: the installed package does not work"
import os, sys
import numpy
import ctfilter

venv = os.path.realpath(sys.argv[1])
libs = os.path.join(os.path.dirname(os.path.realpath(ctfilter.__file__)), ".libs")
assert libs.startswith(venv + os.sep), libs
image = ctfilter.read("rgb.sct")
assert image.shape == (7, 31, 3) and ctfilter.info("cmyk.sct").colour == "CMYK"
assert ctfilter.read("cmyk.sct").shape == (4, 9, 3)
ctfilter.write("copy.sct", image)
assert numpy.array_equal(ctfilter.read("copy.sct"), image)
assert os.path.realpath(ctfilter.module_path()) == os.path.join(libs, "libctfilter.so"), ctfilter.module_path()
with open("/proc/self/maps") as maps:
    mapped = {line.split()[-1] for line in maps if ".so" in line}
for name in ("libctfilter.so", "libctkernel.so", "libctcolour.so"):
    assert os.path.join(libs, name) in mapped, (name, sorted(m for m in mapped if "libct" in m))
print(sys.argv[1], "reads and writes through", ctfilter.module_path())
PY
}

# The search paths of the installed extension and libraries: their own
# folders only.
runpaths_own() {
  local venv=$1 elf paths
  while IFS= read -r -d '' elf; do
    paths=$(readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    # shellcheck disable=SC2016 # the loader's $ORIGIN, compared as text
    case "$(basename "$elf")" in
    _ctfilter*) [ "$paths" = '$ORIGIN/.libs' ] || fail "$elf searches $paths" ;;
    *) [ -z "$paths" ] || [ "$paths" = '$ORIGIN' ] || fail "$elf searches $paths" ;;
    esac
  done < <(find "$venv" -path '*/ctfilter/*' -name '*.so' -print0)
}

# 1. pip install ./python: the package builds what it needs.
"$python" -m venv --system-site-packages "$work/venv-a"
(cd "$work" && "$work/venv-a/bin/pip" install "${pip_offline[@]}" --quiet "$tree/hosts/python") >"$work/pip-a.log" 2>&1 ||
  { cat "$work/pip-a.log"; fail "pip install ./python with no build tree"; }
runpaths_own "$work/venv-a"
use "$work/venv-a" "pip install ./hosts/python"
"$work/venv-a/bin/python" -c 'import ctfilter._ctfilter as e; assert not hasattr(e, "_test_fail_kernel_call")' ||
  fail "a package built for users has the kernel's test control"

# 2. pip wheel, and python3 -m build: sdist, then the wheel from the sdist.
(cd "$work" && "$work/venv-a/bin/pip" wheel "${pip_offline[@]}" --no-deps --quiet -w "$work/wheels" "$tree/hosts/python") \
  >"$work/pip-wheel.log" 2>&1 || { cat "$work/pip-wheel.log"; fail "pip wheel ./hosts/python"; }
(cd "$work" && "$python" -m build --no-isolation --sdist --wheel -o "$work/dist" "$tree/hosts/python") \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "python3 -m build"; }
sdist=$(ls "$work"/dist/ctfilter-*.tar.gz)
tar -tzf "$sdist" >"$work/sdist.files"
for f in cpp/CMakeLists.txt cpp/CMakePresets.json cpp/LICENSE cpp/platform/kernel/CMakeLists.txt cpp/module/exports/CMakeLists.txt \
  cpp/base/interface/records.h setup.py pyproject.toml LICENSE; do
  grep -q "^ctfilter-[^/]*/$f$" "$work/sdist.files" || fail "the sdist lacks $f"
done
# The package's version is the project's.
version=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
[ -f "$work/dist/ctfilter-$version.tar.gz" ] || fail "the sdist is not of version $version: $(ls "$work/dist")"
for wheel in "$work"/wheels/ctfilter-*.whl "$work"/dist/ctfilter-*.whl; do
  case $(basename "$wheel") in
  "ctfilter-$version-"*) ;;
  *) fail "$wheel is not of version $version" ;;
  esac
  "$python" - "$wheel" <<'PY' || fail "$wheel"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for name in ("libctfilter.so", "libctkernel.so", "libctcolour.so"):
    assert "ctfilter/.libs/" + name in names, (name, names)
assert any(n.startswith("ctfilter/_ctfilter.") and n.endswith(".so") for n in names), names
metadata = zipfile.ZipFile(sys.argv[1]).read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
assert "License: MIT" in metadata.splitlines(), metadata
assert any(n.endswith(".dist-info/LICENSE") for n in names), names
PY
done

# 3. Nothing of the tree left: the wheel from the sdist installs and works in
# another fresh environment, and the first one still works.
rm -rf "$tree"
"$python" -m venv --system-site-packages "$work/venv-b"
"$work/venv-b/bin/pip" install "${pip_offline[@]}" --quiet "$work"/dist/ctfilter-*.whl >"$work/pip-b.log" 2>&1 ||
  { cat "$work/pip-b.log"; fail "installing the wheel built from the sdist"; }
runpaths_own "$work/venv-b"
use "$work/venv-b" "the wheel from the sdist, with the tree gone"
use "$work/venv-a" "pip install ./python, with the tree gone"

# 4. A build left in hosts/python/build does not win over CTFILTER_BUILD_DIR: the
# tree's extension (with the kernel's test control) is the one installed, and
# the tree's libraries are bundled beside it.
copy_tree
(cd "$tree/hosts/python" && "$work/venv-a/bin/pip" wheel "${pip_offline[@]}" --no-deps --quiet -w "$work/left" .) \
  >"$work/left.log" 2>&1 || { cat "$work/left.log"; fail "the build left in hosts/python/build"; }
[ -d "$tree/hosts/python/build" ] || fail "pip left no hosts/python/build to test against"
"$python" -m venv --system-site-packages "$work/venv-c"
(cd "$work" && CTFILTER_BUILD_DIR="$build" "$work/venv-c/bin/pip" install "${pip_offline[@]}" --quiet "$tree/hosts/python") \
  >"$work/pip-c.log" 2>&1 || { cat "$work/pip-c.log"; fail "pip install with CTFILTER_BUILD_DIR"; }
"$work/venv-c/bin/python" -c 'import ctfilter._ctfilter as e; assert hasattr(e, "_test_fail_kernel_call")' ||
  fail "the extension left in hosts/python/build was installed, not the one built against CTFILTER_BUILD_DIR"
runpaths_own "$work/venv-c"
use "$work/venv-c" "CTFILTER_BUILD_DIR"
echo "python wheel test passed"
