#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Qt plug-in packages, each unpacked with the ctfilter package alone into
# a temporary root (dpkg-deb -x): a fresh Qt program of that Qt, finding
# plug-ins only by Qt's own search ($QT_PLUGIN_PATH at the unpacked plug-in
# folder), lists sct and ct and reads a file through the unpacked plug-in,
# which loads the unpacked module.
#
#   qt_deb_test.sh OUT_DIR CTSAMPLE MAJOR FORMATS_PROGRAM [MAJOR FORMATS_PROGRAM]
set -euo pipefail
out=$1 ctsample=$2
shift 2

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-qt-deb-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE LD_LIBRARY_PATH QT_PLUGIN_PATH

deb_of() { ls "$out/$1"_*.deb 2>/dev/null || true; }
"$ctsample" 33 21 "$work/sample.sct"

while [ $# -ge 2 ]; do
  major=$1 formats=$2
  shift 2
  package=ctfilter-qt$major-imageformats
  root="$work/root-qt$major"
  for deb in "$(deb_of ctfilter)" "$(deb_of "$package")"; do
    [ -n "$deb" ] || fail "no ctfilter or $package package in $out"
    dpkg-deb -x "$deb" "$root"
  done
  plugin=$(find "$root/usr/lib" -path "*/qt$major/plugins/imageformats/*.so" | head -n 1)
  [ -n "$plugin" ] || fail "$package holds no plug-in under a qt$major/plugins/imageformats folder"
  plugins=$(dirname "$(dirname "$plugin")")

  listed=$(QT_PLUGIN_PATH="$plugins" "$formats" "$work/sample.sct") ||
    fail "Qt $major: $listed"
  for key in sct ct; do
    grep -qw "$key" <<<"$(head -n 1 <<<"$listed")" || fail "Qt $major lists no $key: $listed"
  done
  grep -qx "$work/sample.sct: 33x21 sct" <<<"$listed" || fail "Qt $major: $listed"
  # Without the package's folder, that Qt lists no sct: the one found is the package's.
  if grep -qw sct <<<"$("$formats" | head -n 1)"; then
    fail "Qt $major lists sct without the package (a plug-in is installed on this machine)"
  fi
  echo "Qt $major: $package lists sct and ct and reads a file"
done
