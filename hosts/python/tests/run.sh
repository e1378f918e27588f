#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package's tests, as CTest runs them:
#
#   run.sh install BUILD_DIR SOURCE_DIR PYTHON   a virtual environment in
#       BUILD_DIR/hosts/python/venv that sees the system's packages (NumPy, Pillow,
#       pybind11, pytest), and the package pip-installed into it from a copy of
#       SOURCE_DIR/hosts/python, built against this build tree, without the network.
#   run.sh test BUILD_DIR SOURCE_DIR TEST_FILE   pytest on one test file with
#       that environment's Python. A run that collects no test fails.
set -euo pipefail

command=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work="$build/hosts/python"
venv="$work/venv"

case "$command" in
install)
  python=$4
  rm -rf "$venv" "$work/package"
  mkdir -p "$work"
  "$python" -m venv --system-site-packages "$venv"
  # A copy, so that the build leaves nothing in the source tree.
  cp -a "$source/hosts/python" "$work/package"
  rm -rf "$work/package/build" "$work/package"/*.egg-info
  # A test build: the test hold compiled in (never in a shipped build).
  CTFILTER_BUILD_DIR="$build" CTFILTER_TEST_BUILD=1 \
    "$venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir \
    --disable-pip-version-check --quiet "$work/package"
  "$venv/bin/python" -c 'import ctfilter, ctfilter.pillow; print("installed", ctfilter.__file__)'
  ;;
test)
  test_file=$4
  name=$(basename "$test_file" .py)
  unset CTFILTER_MODULE PYTHONPATH
  export PYTHONDONTWRITEBYTECODE=1
  mkdir -p "$work/tmp"
  cd "$work"
  status=0
  "$venv/bin/python" -m pytest -p no:cacheprovider --basetemp="$work/tmp/$name" \
    -o console_output_style=classic -rs "$source/hosts/python/tests/$test_file" || status=$?
  if [ "$status" -eq 5 ]; then
    echo "run.sh: pytest collected no tests from $test_file"
    exit 1
  fi
  exit "$status"
  ;;
*)
  echo "usage: run.sh install BUILD SOURCE PYTHON | run.sh test BUILD SOURCE TEST_FILE" >&2
  exit 2
  ;;
esac
