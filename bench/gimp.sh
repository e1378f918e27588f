#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GIMP plug-in's start-up and loading, timed beside ctconv's decode of the
# same files and beside GIMP opening a PNG of the same pixels with its own
# plug-in. Each GIMP row is a whole gimp-console run (-i -d -f) in a GIMP
# folder made beforehand, as a user's batch runs it; "start-up" is such a run
# that only quits, so the rows above it less that row is the load itself.
# Before anything is timed, what GIMP loaded (written back as PNG) is checked
# against ctconv's decode of the same file.
#
#   bench/gimp.sh [--runs N] [--width W] [--height H]    (defaults 9, 4000, 3000)
#
# BUILD_DIR picks the build folder (build/native). The table goes to stdout
# (Markdown, from hyperfine: mean, spread, min and max of N runs).
source "$(dirname "$0")/../scripts/lib/common.sh"

runs=9 width=4000 height=3000
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --width) width=$2; shift 2 ;;
  --height) height=$2; shift 2 ;;
  *) echo "usage: bench/gimp.sh [--runs N] [--width W] [--height H]" >&2; exit 2 ;;
  esac
done

ct_install "${CT_BUILD_PACKAGES[@]}" "${CT_GIMP_PACKAGES[@]}" imagemagick hyperfine
build="${BUILD_DIR:-build/native}"
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$(ct_jobs)" --target file-sct ctconv ctsample >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-gimp-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
unset CTFILTER_MODULE
plugins="$(cd "$build/gimp/plug-ins" && pwd)"
# shellcheck disable=SC2016 # ${gimp_plug_in_dir} is GIMP's own variable, for gimprc to expand
printf '(plug-in-path "${gimp_plug_in_dir}/plug-ins:%s")\n' "$plugins" >"$work/gimprc"
export GIMP2_DIRECTORY="$work/home"
console=(gimp-console-2.10 -i -d -f -g "$work/gimprc")
load() { # the batch command that opens $1 (and writes it as PNG to $2, when given)
  local save=""
  [ -n "${2:-}" ] && save="(file-png-save-defaults RUN-NONINTERACTIVE i (car (gimp-image-get-active-drawable i)) \"$2\" \"$2\")"
  echo "(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE \"$1\" \"$1\")))) $save)"
}

"$build/bin/ctsample" "$width" "$height" "$work/rgb.sct" >/dev/null
"$build/bin/ctsample" --cmyk "$width" "$height" "$work/cmyk.sct" >/dev/null
"$build/bin/ctconv" decode --quiet "$work/rgb.sct" "$work/rgb.png"
"$build/bin/ctconv" decode --quiet "$work/cmyk.sct" "$work/cmyk.png"

# The first run makes the GIMP folder; then every path is checked.
"${console[@]}" -b '(gimp-quit 0)' >/dev/null 2>&1
for kind in rgb cmyk; do
  "${console[@]}" -b "$(load "$work/$kind.sct" "$work/$kind-gimp.png")" -b '(gimp-quit 0)' >/dev/null 2>&1
  differ=$(compare -metric AE "$work/$kind-gimp.png" "$work/$kind.png" null: 2>&1 || true)
  if [ "$differ" != 0 ]; then
    echo "bench/gimp.sh: GIMP's load of $kind.sct differs from ctconv's decode ($differ pixels)" >&2
    exit 1
  fi
done

q() { printf '%q ' "$@"; }
hyperfine --style basic --runs "$runs" --warmup 1 --export-markdown "$work/table.md" \
  -n "GIMP start-up (quit at once)" "$(q "${console[@]}" -b '(gimp-quit 0)')" \
  -n "GIMP start-up + load ${width}x${height} RGB .sct" "$(q "${console[@]}" -b "$(load "$work/rgb.sct")" -b '(gimp-quit 0)')" \
  -n "GIMP start-up + load ${width}x${height} CMYK .sct" "$(q "${console[@]}" -b "$(load "$work/cmyk.sct")" -b '(gimp-quit 0)')" \
  -n "GIMP start-up + load the same RGB as PNG" "$(q "${console[@]}" -b "$(load "$work/rgb.png")" -b '(gimp-quit 0)')" \
  -n "ctconv decode RGB .sct -> PPM" "$(q "$build/bin/ctconv" decode --quiet "$work/rgb.sct" "$work/out.ppm")" \
  -n "ctconv decode CMYK .sct -> PPM" "$(q "$build/bin/ctconv" decode --quiet "$work/cmyk.sct" "$work/out.ppm")" \
  >&2
cat "$work/table.md"
