#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# windows_test.sh CASE | --list: ctconv.exe under Wine as a Windows user runs
# it, against the Linux build of the same sources. Each case runs one command
# line twice, in two folders holding the same input files: the Linux ctconv in
# one, ctconv.exe in the other. The exit status, standard output, standard
# error and every file the folders hold afterwards (outputs, inputs, anything
# left behind) must be the same, byte for byte.
#
# The environment names the programs: CT_CTCONV_EXE (ctconv.exe), CT_WINE_RUN
# (scripts/wine-run, with --win64 for a 64-bit build), CT_REFERENCE_BIN (the
# folder of the Linux ctconv and ctsample, which make the inputs) and
# CT_CMYK_PROFILE. Without the Linux build the case is skipped (status 77).
set -euo pipefail

# name|command line (words split on spaces; run in the case's folder; a first
# word <FILE gives the command FILE as its standard input; @regression stands
# for every file of the regression folder, tests/regression/files/). A batch
# with more than one failing file runs with -j 1: with several jobs its
# messages come in the order the files finish, which varies from run to run.
cases=(
  "info|info rgb.sct cmyk.sct gray.sct padded.sct"
  "info_json|info --json rgb.sct missing.sct cut.sct in.ppm"
  "decode_ppm|decode rgb.sct out.ppm"
  "decode_png_cmyk|decode cmyk.sct out.png"
  "decode_tiff_lzw|decode --tiff-compression lzw padded.sct out.tif"
  "decode_gray_pgm|decode gray.sct out.pgm"
  "decode_keep_cmyk|decode --keep-cmyk cmyk.sct inks.tif"
  "decode_icc|decode --cmyk-profile cmyk.icc cmyk.sct icc.png"
  "encode_ppm_resolution|encode --resolution 300x150 in.ppm out.sct"
  "encode_png_pad|encode --pad in.png out.sct"
  "encode_keep_gray|encode --keep-gray gray.pgm out.sct"
  "encode_keep_cmyk|encode --keep-cmyk inks.tif out.sct"
  "batch|decode -j 2 --to png --out-dir out rgb.sct cmyk.sct missing.sct"
  "replace_existing|encode in.ppm old.sct"
  "names_outside_ansi|decode 写真.sct 出力-ü.png"
  "encode_name_outside_ansi|encode in.ppm 出力-ü.sct"
  "is_the_input|encode in.ppm link.sct"
  "truncated|decode cut.sct out.png"
  "allow_truncated|decode --allow-truncated cut.sct out.ppm"
  "beyond_4_gib|decode big.sct out.ppm"
  "beyond_4_gib_info|info --json big.sct"
  "usage_error|decode rgb.sct out.bmp"
  "standard_output|decode --to ppm rgb.sct -"
  "standard_input|<cmyk.sct decode - out.ppm"
  "standard_input_info|<rgb.sct info --json -"
  "regression_info|info --json @regression"
  "regression_decode|decode -j 1 --to ppm --out-dir out @regression"
)

if [ "${1:-}" = --list ]; then
  for c in "${cases[@]}"; do echo "${c%%|*}"; done
  exit 0
fi

name=${1:?usage: windows_test.sh CASE | --list}
line=""
for c in "${cases[@]}"; do
  [ "${c%%|*}" = "$name" ] && line=${c#*|}
done
[ -n "$line" ] || {
  echo "no case $name" >&2
  exit 2
}
reference="${CT_REFERENCE_BIN:?}"
if [ ! -x "$reference/ctconv" ] || [ ! -x "$reference/ctsample" ]; then
  echo "no Linux build in $reference to compare with (cmake --build --preset native)"
  exit 77
fi
read -r -a words <<<"$line"
input=/dev/null
regression="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../regression/files" && pwd)"
expanded=()
for word in "${words[@]}"; do
  if [ "$word" = @regression ]; then
    for file in "$regression"/*.sct; do expanded+=("regression/$(basename "$file")"); done
  else
    expanded+=("$word")
  fi
done
words=("${expanded[@]}")
if [ "${words[0]:0:1}" = "<" ]; then
  input=${words[0]:1}
  words=("${words[@]:1}")
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ctconv-exe-$name.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The inputs of every case, made by the Linux build.
make_inputs() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    "$reference/ctsample" 37 21 rgb.sct
    "$reference/ctsample" --cmyk 12 9 cmyk.sct
    "$reference/ctsample" --padded 13 7 padded.sct
    "$reference/ctsample" --ppm 37 21 in.ppm
    # A gray image, and its gray file.
    printf 'P5\n5 3\n255\n' >gray.pgm
    printf '\000\100\200\277\377\001\101\201\276\376\002\102\202\275\375' >>gray.pgm
    "$reference/ctconv" encode --keep-gray gray.pgm gray.sct 2>/dev/null
    "$reference/ctconv" decode rgb.sct in.png
    "$reference/ctconv" decode --keep-cmyk cmyk.sct inks.tif
    # Pixel data cut short, and a header whose pixel data passes 4 GiB (40000
    # x 40000 RGB) in a sparse file one byte short of it.
    head -c 2500 rgb.sct >cut.sct
    cp rgb.sct big.sct
    printf '+00000040000+00000040000' | dd of=big.sct bs=1 seek=1056 conv=notrunc status=none
    truncate -s $((2048 + 3 * 40000 * 40000 - 1)) big.sct
    cp rgb.sct 写真.sct
    printf 'old' >old.sct
    ln in.ppm link.sct
    cp "${CT_CMYK_PROFILE:-/usr/share/color/icc/ghostscript/default_cmyk.icc}" cmyk.icc
    mkdir regression
    cp "$regression"/*.sct regression/
  )
}

# run DIR COMMAND...: the command in DIR, its status and streams beside it.
run() {
  local dir=$1 status=0
  shift
  (cd "$dir" && "$@" <"$input" >../"$(basename "$dir")".out 2>../"$(basename "$dir")".err) || status=$?
  echo "$status" >"$work/$(basename "$dir")".status
}

make_inputs "$work/linux"
make_inputs "$work/windows"
run "$work/linux" "$reference/ctconv" "${words[@]}"
read -r -a wine_run <<<"${CT_WINE_RUN:?}"
run "$work/windows" "${wine_run[@]}" "${CT_CTCONV_EXE:?}" "${words[@]}"

failed=0
for part in status out err; do
  if ! cmp -s "$work/linux.$part" "$work/windows.$part"; then
    echo "$name: the $part differs (Linux, then ctconv.exe):"
    diff <(head -c 2000 "$work/linux.$part" | od -c | head -20) \
      <(head -c 2000 "$work/windows.$part" | od -c | head -20) || true
    failed=1
  fi
done
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | LC_ALL=C sort); }
if ! diff <(listing "$work/linux") <(listing "$work/windows"); then
  echo "$name: the folders hold other files (<: Linux, >: ctconv.exe)"
  failed=1
fi
while read -r kind path; do
  [ "$kind" = f ] || continue
  # The sparse input is the same by construction; reading it twice is slow.
  [ "$path" = ./big.sct ] && continue
  if ! cmp -s "$work/linux/$path" "$work/windows/$path"; then
    echo "$name: $path differs"
    failed=1
  fi
done < <(listing "$work/linux")
if [ "$failed" -ne 0 ]; then
  echo "command: ctconv $line"
  echo "stderr (Linux):"
  cat "$work/linux.err"
  echo "stderr (ctconv.exe):"
  cat "$work/windows.err"
fi
exit "$failed"
