#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ctconv.exe (the win64 build) under a warm Wine server beside the Linux
# build, in one run: the decode of an 8000x6000 RGB file to PPM, and Wine's
# own start-up (ctconv.exe --version, which loads the same DLLs and does no
# work). Before anything is timed, the two decodes are checked to be the same
# bytes. Prints the times (median of N runs) and peak memory (largest of
# them), and the two ratios the Windows build is held to:
#   time:   exe decode / (Linux decode + Wine start-up)        at most 1.3
#   memory: exe peak - (Linux peak + Wine's trivial peak)      at most 4 MiB
# (the status is 1 when either is missed).
#
#   bench/windows.sh [--runs N] [--width W] [--height H]    (defaults 7, 8000, 6000)
source "$(dirname "$0")/../scripts/lib/common.sh"

runs=7 width=8000 height=6000
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --width) width=$2; shift 2 ;;
  --height) height=$2; shift 2 ;;
  *) echo "usage: bench/windows.sh [--runs N] [--width W] [--height H]" >&2; exit 2 ;;
  esac
done

ct_install "${CT_BUILD_PACKAGES[@]}" "${CT_CROSS_PACKAGES[@]}" time
jobs="$(ct_jobs)"
scripts/mingw-libs x86_64-w64-mingw32 >/dev/null
cmake --preset native >/dev/null && cmake --build build/native -j "$jobs" --target ctconv ctsample ctconv_images >/dev/null
cmake --preset win64 >/dev/null && cmake --build build/win64 -j "$jobs" --target ctconv >/dev/null
linux="$CT_ROOT/build/native/bin/ctconv"
exe="$CT_ROOT/build/win64/bin/ctconv.exe"

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-windows-bench.XXXXXX")"
export CT_WINE_ARCH=win64 CT_WINE64PREFIX="$work/prefix"
ct_wine_env
trap 'ct_wine_server_stop; rm -rf "$work"' EXIT
ct_wine_boot
ct_wine_server_start
cd "$work" || exit 1
"$CT_ROOT/build/native/bin/ctsample" "$width" "$height" in.sct
"$linux" decode in.sct linux.ppm
wine "$exe" decode in.sct exe.ppm
cmp -s linux.ppm exe.ppm || { echo "the decodes differ" >&2; exit 1; }

# measure NAME COMMAND...: the median time and the largest peak of N runs.
measure() {
  local name=$1 i
  shift
  : >"$work/$name.runs"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -a -o "$work/$name.runs" "$@" >/dev/null 2>&1
  done
  local median peak
  median=$(sort -n "$work/$name.runs" | awk '{t[NR]=$1} END {print t[int((NR+1)/2)]}')
  peak=$(awk 'BEGIN {m=0} $2>m {m=$2} END {print m}' "$work/$name.runs")
  echo "$median $peak"
}
read -r linux_time linux_peak < <(measure linux "$linux" decode in.sct out.ppm)
read -r exe_time exe_peak < <(measure exe wine "$exe" decode in.sct out.ppm)
read -r start_time start_peak < <(measure start wine "$exe" --version)

echo "| run ($width x $height RGB to PPM, median of $runs) | time (s) | peak (MiB) |"
echo "|---|---|---|"
awk -v lt="$linux_time" -v lp="$linux_peak" -v et="$exe_time" -v ep="$exe_peak" \
  -v st="$start_time" -v sp="$start_peak" 'BEGIN {
  printf "| ctconv decode (Linux) | %.3f | %.1f |\n", lt, lp / 1024
  printf "| ctconv.exe decode (Wine, warm server) | %.3f | %.1f |\n", et, ep / 1024
  printf "| ctconv.exe --version (Wine start-up) | %.3f | %.1f |\n", st, sp / 1024
  ratio = et / (lt + st); extra = (ep - lp - sp) / 1024
  printf "\ntime: %.2fx the Linux decode plus Wine start-up (at most 1.3x)\n", ratio
  printf "memory: %+.1f MiB beyond the Linux peak plus Wine'"'"'s own (at most 4 MiB)\n", extra
  exit (ratio <= 1.3 && extra <= 4) ? 0 : 1
}'
