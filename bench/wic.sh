#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The WIC codec (the win64 build's ctwic.dll, registered in a 64-bit prefix
# of the script's own) under one warm Wine server, in one run:
#   - the full decode of an 8000x6000 RGB file through the imaging factory
#     (CopyPixels of the whole frame) against ctconv.exe's decode of it to
#     PPM, Wine's start-up of a process (ctconv.exe --version) taken off the
#     latter: the codec runs inside its caller, ctconv.exe in a process of
#     its own;
#   - the scaled decode that fits 256x256 (IWICBitmapSourceTransform)
#     against the same preview through the Linux pixbuf loader
#     (gdk_pixbuf_new_from_file_at_scale).
# Every row is timed inside its process (bench/wicbench.cpp,
# bench/pixbufpreview.cpp), in rounds that take each row once, so that the
# machine's noise falls on every row alike. Before anything is timed, the
# codec's full decode is checked against ctconv.exe's and its scaled decode
# against the pixbuf loader's. Prints the medians and the two ratios:
#   full:   wic-full / (ctconv.exe decode - ctconv.exe --version)   at most 1.3
#   scaled: wic-256 / pixbuf-256                                     at most 1.3
# (the status is 1 when either is missed).
#
#   bench/wic.sh [--runs N] [--width W] [--height H]    (defaults 7, 8000, 6000)
source "$(dirname "$0")/../scripts/lib/common.sh"

runs=7 width=8000 height=6000
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --width) width=$2; shift 2 ;;
  --height) height=$2; shift 2 ;;
  *) echo "usage: bench/wic.sh [--runs N] [--width W] [--height H]" >&2; exit 2 ;;
  esac
done

ct_install "${CT_BUILD_PACKAGES[@]}" "${CT_CROSS_PACKAGES[@]}"
jobs="$(ct_jobs)"
scripts/mingw-libs x86_64-w64-mingw32 >/dev/null
cmake --preset native >/dev/null &&
  cmake --build build/native -j "$jobs" --target ctsample pixbufloader-sct pixbufpreview >/dev/null
cmake --preset win64 -DCT_BUILD_BENCH=ON >/dev/null &&
  cmake --build build/win64 -j "$jobs" --target wicbench >/dev/null
bin="$CT_ROOT/build/win64/bin"
query_loaders="$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)"

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-wic-bench.XXXXXX")"
export CT_WINE_ARCH=win64 CT_WINE64PREFIX="$work/prefix"
ct_wine_env
trap 'ct_wine_server_stop; rm -rf "$work"' EXIT
ct_wine_boot
ct_wine_server_start
cd "$work" || exit 1
"$CT_ROOT/build/native/bin/ctsample" "$width" "$height" in.sct
wine regsvr32 /s "$(winepath -w "$bin/ctwic.dll")" || { echo "regsvr32 ctwic.dll failed" >&2; exit 1; }
# The pixbuf loader alone in a loader cache of the run's own.
"$query_loaders" "$CT_ROOT/build/native/bin/libpixbufloader-sct.so" \
  >loaders.cache 2>/dev/null
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
# and a MIME database that knows the format, which gdk-pixbuf asks first.
mkdir -p xdg/mime/packages
cp "$CT_ROOT/share/mime/packages/ctfilter.xml" xdg/mime/packages/
update-mime-database xdg/mime >/dev/null 2>&1
export XDG_DATA_DIRS="$work/xdg:/usr/share"

file="$(winepath -w "$work/in.sct")"
ctconv="$(winepath -w "$bin/ctconv.exe")"
out="$(winepath -w "$work")"
wine "$bin/wicbench.exe" check "$file" "$ctconv" "$out" || exit 1
"$CT_ROOT/build/native/bin/pixbufpreview" check in.sct pixbuf-256.ppm || exit 1
cmp -s wic-256.ppm pixbuf-256.ppm || {
  echo "the codec's scaled decode is not the pixbuf loader's preview" >&2
  exit 1
}

: >rounds
for ((i = 0; i < runs; i++)); do
  wine "$bin/wicbench.exe" time "$file" "$ctconv" "$out" >>rounds || exit 1
  "$CT_ROOT/build/native/bin/pixbufpreview" time in.sct >>rounds || exit 1
done
tr -d '\r' <rounds >times.txt

# median NAME: the median of the row's times; best NAME: the least.
median() { awk -v n="$1" '$1 == n {print $2}' times.txt | sort -g | awk '{t[NR]=$1} END {print t[int((NR+1)/2)]}'; }
best() { awk -v n="$1" '$1 == n {print $2}' times.txt | sort -g | head -n 1; }

echo "| row ($width x $height RGB, in-process times, median of $runs) | median (s) | best (s) |"
echo "|---|---|---|"
for row in wic-full ctconv ctconv-start wic-256 pixbuf-256 wic-open; do
  case $row in
  wic-full) what="WIC factory: decoder, frame, CopyPixels of the whole frame" ;;
  ctconv) what="ctconv.exe decode to PPM (a child process)" ;;
  ctconv-start) what="ctconv.exe --version (Wine's start-up of a process)" ;;
  wic-256) what="WIC factory: IWICBitmapSourceTransform::CopyPixels at the 256 box" ;;
  pixbuf-256) what="Linux pixbuf loader: gdk_pixbuf_new_from_file_at_scale 256x256" ;;
  wic-open) what="WIC factory: decoder and frame alone (no pixels)" ;;
  esac
  printf '| %s | %.3f | %.3f |\n' "$what" "$(median "$row")" "$(best "$row")"
done
awk -v f="$(median wic-full)" -v d="$(median ctconv)" -v s="$(median ctconv-start)" \
  -v w="$(median wic-256)" -v p="$(median pixbuf-256)" 'BEGIN {
  full = f / (d - s); scaled = w / p
  printf "\nfull: %.2fx ctconv.exe'"'"'s decode less Wine'"'"'s start-up (at most 1.3x)\n", full
  printf "scaled: %.2fx the pixbuf loader'"'"'s preview (at most 1.3x)\n", scaled
  exit (full <= 1.3 && scaled <= 1.3) ? 0 : 1
}'
