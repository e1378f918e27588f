#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package's build refuses what it cannot build from in words, and
# leaves nothing behind: for each case pip fails, says why, installs nothing,
# and leaves no temporary build or install folder.
#
#   python_refusals_test.sh SOURCE_DIR PYTHON
set -euo pipefail
source=$1 python=$2

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-python-refusals.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE CTFILTER_BUILD_DIR CTFILTER_SOURCE_DIR CTFILTER_USE_PKG_CONFIG LD_LIBRARY_PATH PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
if ! "$python" -c 'import ensurepip, venv, setuptools, wheel, pybind11, numpy' 2>/dev/null; then
  echo "$python lacks venv, setuptools, wheel, pybind11 or NumPy"
  exit 77
fi

mkdir -p "$work/tree" "$work/alone" "$work/empty" "$work/not-built" "$work/tmp"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./hosts/python/build' \
  --exclude='./hosts/python/*.egg-info' --exclude='__pycache__' -cf - . | tar -C "$work/tree" -xf -
# The hosts/python/ folder alone, without the C++ tree around it.
cp -a "$work/tree/hosts/python" "$work/alone/python"
"$python" -m venv --system-site-packages "$work/venv"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
platsite=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')

# case NAME EXPECTED-WORDS PACKAGE-FOLDER [VAR=VALUE...]
case_() {
  local name=$1 words=$2 package=$3
  shift 3
  rm -rf "$work/tmp"/* "$package/build"
  if (cd "$work" && env TMPDIR="$work/tmp" "$@" "$work/venv/bin/pip" install --no-build-isolation --no-index \
    --quiet "$package") >"$work/$name.log" 2>&1; then
    fail "$name: pip installed the package"
  fi
  grep -qF -- "$words" "$work/$name.log" || { cat "$work/$name.log"; fail "$name: pip did not say '$words'"; }
  for folder in "$site" "$platsite"; do
    [ ! -e "$folder/ctfilter" ] || fail "$name: something was installed in $folder/ctfilter"
  done
  if find "$work/tmp" -maxdepth 1 -name 'ctfilter-*' | grep -q .; then
    fail "$name: left $(find "$work/tmp" -maxdepth 1 -name 'ctfilter-*')"
  fi
  echo "ok: $name"
}

case_ no-cmake "cmake is not on the PATH" "$work/tree/hosts/python" PATH="$work/empty"
case_ no-sources "no ctfilter C++ sources" "$work/alone/python"
case_ not-a-source-tree "CTFILTER_SOURCE_DIR=$work/empty is not a ctfilter source tree" "$work/alone/python" \
  CTFILTER_SOURCE_DIR="$work/empty"
case_ build-dir-not-built "libctkernel.so is missing: build the tree first" "$work/tree/hosts/python" \
  CTFILTER_BUILD_DIR="$work/not-built"
case_ no-pkg-config-ctfilter "pkg-config finds no ctfilter" "$work/tree/hosts/python" CTFILTER_USE_PKG_CONFIG=1 \
  PKG_CONFIG_PATH="$work/empty" PKG_CONFIG_LIBDIR="$work/empty"
# CMake refuses the sources: its own words are shown, and the step named.
printf 'message(FATAL_ERROR "these sources are broken")\n' >>"$work/tree/CMakeLists.txt"
case_ cmake-fails "configuring the C++ libraries with CMake failed" "$work/tree/hosts/python"
grep -qF "these sources are broken" "$work/cmake-fails.log" || fail "cmake-fails: CMake's words were not shown"
echo "python refusals test passed"
