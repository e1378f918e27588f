#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ctconv inspect without --pixels (headers only) over many small CT files,
# against one `head -q -c 2048 FILE...` process over the same files (the
# reading of every header and nothing else), alternately in one run: the
# medians of N runs each and their ratio. Every file is checked to inspect
# as whole before the clock starts.
#
#   bench/inspect.sh [--runs N] [--files N] [--against CTCONV]
#
# (defaults 7 and 10000). --against also times another ctconv program (an
# earlier build's, e.g. a copy of its bin/ folder) in the same rounds, right
# beside this build's, for a before-and-after row. Builds the native
# preset's ctconv and ctsample; the rows go to stdout (Markdown).
source "$(dirname "$0")/../scripts/lib/common.sh"

runs=7 count=10000 against=""
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --files) count=$2; shift 2 ;;
  --against) against=$2; shift 2 ;;
  *) echo "usage: bench/inspect.sh [--runs N] [--files N] [--against CTCONV]" >&2; exit 2 ;;
  esac
done
if [ -n "$against" ] && [ ! -x "$against" ]; then
  echo "bench/inspect.sh: $against: not a program" >&2
  exit 2
fi

ct_install "${CT_BUILD_PACKAGES[@]}"
log="$(mktemp "${TMPDIR:-/tmp}/ctfilter-inspect-bench.XXXXXX")"
work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-inspect-bench.XXXXXX")"
trap 'rm -rf "$work" "$log"' EXIT
ct_build "$log" build/native --preset native -- ctconv ctsample || exit 1
ctconv="$CT_ROOT/build/native/bin/ctconv"
ctsample="$CT_ROOT/build/native/bin/ctsample"

# A few kinds of small file (RGB, CMYK, odd widths padded and not), copied
# round-robin under names of their own.
if ! { "$ctsample" 16 16 "$work/rgb.sct" && "$ctsample" --cmyk 24 10 "$work/cmyk.sct" &&
  "$ctsample" 33 7 "$work/odd.sct" && "$ctsample" --padded 33 7 "$work/padded.sct"; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
kinds=("$work/rgb.sct" "$work/cmyk.sct" "$work/odd.sct" "$work/padded.sct")
mkdir "$work/files"
files=()
for ((i = 0; i < count; i++)); do
  files+=("$work/files/$(printf 'scan-%05d.sct' "$i")")
  cp "${kinds[i % ${#kinds[@]}]}" "${files[i]}"
done
for program in "$ctconv" ${against:+"$against"}; do
  "$program" inspect "${files[@]}" >/dev/null 2>"$log" || { tail -n 5 "$log"; exit 1; }
done
head -q -c 2048 "${files[@]}" >/dev/null || exit 1

# The microseconds one command takes.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))"
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
heads=() inspects=() earlier=()
for ((run = 0; run < runs; run++)); do
  heads+=("$(elapsed head -q -c 2048 "${files[@]}")")
  # Which build goes first alternates from round to round.
  if [ -n "$against" ] && ((run % 2 == 0)); then
    earlier+=("$(elapsed "$against" inspect "${files[@]}")")
    inspects+=("$(elapsed "$ctconv" inspect "${files[@]}")")
  else
    inspects+=("$(elapsed "$ctconv" inspect "${files[@]}")")
    [ -z "$against" ] || earlier+=("$(elapsed "$against" inspect "${files[@]}")")
  fi
done
head_us=$(printf '%s\n' "${heads[@]}" | median)
inspect_us=$(printf '%s\n' "${inspects[@]}" | median)
row() {
  awk -v what="$1" -v h="$head_us" -v i="$2" -v n="$count" -v r="$runs" 'BEGIN {
    ratio = i / h
    printf "| %s: %d small files, headers only, %d runs | %.3f s | %.3f s | %.2fx | <= 2x | %s |\n",
      what, n, r, h / 1e6, i / 1e6, ratio, (ratio <= 2 ? "met" : "NOT met")
  }'
}
printf "| case | head -q -c 2048 (median) | ctconv inspect (median) | ratio | goal | |\n"
printf "|---|---:|---:|---:|---|---|\n"
if [ -n "$against" ]; then
  row "$against" "$(printf '%s\n' "${earlier[@]}" | median)"
fi
row "this build" "$inspect_us"
