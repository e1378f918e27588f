#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The plug-in where a user puts it, opened by GIMP: installed by cmake
# --install into a temporary prefix (which is then moved: the plug-in finds
# the module relative to itself), or the build tree's plug-in copied into a
# private plug-in folder, as the README says. Exit 77 (skipped) without
# gimp-console.
#
#   install_test.sh installed BUILD_DIR CTSAMPLE CMAKE
#   install_test.sh copied PLUGIN CTSAMPLE
set -euo pipefail
mode=$1
command -v gimp-console-2.10 >/dev/null || { echo "no gimp-console-2.10 (Debian gimp)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-gimp-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE LD_LIBRARY_PATH

case $mode in
installed)
  build=$2 ctsample=$3 cmake=$4
  "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
  plugin=$(find "$work/prefix" -path '*/gimp/2.0/plug-ins/file-sct/file-sct' -type f)
  [ -n "$plugin" ] || fail "no lib/gimp/2.0/plug-ins/file-sct/file-sct installed"
  [ "${plugin#"$work/prefix/"}" = lib/gimp/2.0/plug-ins/file-sct/file-sct ] ||
    fail "installed as $plugin"
  mv "$work/prefix" "$work/moved"
  plugins="$work/moved/lib/gimp/2.0/plug-ins"
  ;;
copied)
  built=$2 ctsample=$3
  plugins="$work/plug-ins"
  mkdir -p "$plugins/file-sct"
  cp "$built" "$plugins/file-sct/"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac

"$ctsample" 33 17 "$work/image.sct" >/dev/null
# shellcheck disable=SC2016 # ${gimp_plug_in_dir} is GIMP's own variable, for gimprc to expand
printf '(plug-in-path "${gimp_plug_in_dir}/plug-ins:%s")\n' "$plugins" >"$work/gimprc"
out=$(GIMP2_DIRECTORY="$work/home" gimp-console-2.10 -i -d -f -g "$work/gimprc" \
  -b "(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$work/image.sct\" \"image.sct\")))) (gimp-message (string-append \"ct: \" (number->string (car (gimp-image-width i))) \"x\" (number->string (car (gimp-image-height i))))))" \
  -b '(gimp-quit 0)' 2>&1) || fail "gimp-console: $out"
grep -q "ct: 33x17" <<<"$out" || fail "GIMP did not open the file: $out"
echo "ok: $mode"
