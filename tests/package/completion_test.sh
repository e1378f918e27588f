#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of ctconv, run as bash runs it on Tab: for each command
# line, the words it offers.
#
#   completion_test.sh COMPLETION_FILE
# Not under set -u: completion code runs in interactive shells, which never set it.
set -o pipefail
completion=$(realpath "$1") || exit 1
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "bash-completion is not installed (Debian bash-completion)"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-completion-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch scan.sct photo.png page.tif notes.txt
mkdir out

# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1090
source "$completion" || exit 1

failures=0
# expect "WORDS OFFERED" WORD...: completes the last word of the line.
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _ctconv ctconv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  want=$(tr ' ' '\n' <<<"$want" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL: [$*] offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

expect "info inspect set decode encode help --help --version" ctconv ""
expect "decode" ctconv de
expect "scan.sct out" ctconv decode ""
expect "photo.png page.tif out" ctconv decode scan.sct ""
expect "scan.sct photo.png page.tif out" ctconv encode ""
expect "scan.sct out" ctconv encode photo.png ""
expect "scan.sct out" ctconv decode -j 2 --to png scan.sct ""
expect "scan.sct out" ctconv info ""
expect "pgm png ppm tif tiff" ctconv decode --to ""
expect "sct ct" ctconv encode --to ""
expect "out" ctconv decode --out-dir ""
expect "perceptual relative saturation absolute" ctconv decode --intent ""
expect "none lzw deflate" ctconv decode --tiff-compression ""
expect "0 1 2 3 4 5 6 7 8 9" ctconv decode --png-level ""
expect "--keep-cmyk --keep-gray" ctconv decode --ke
expect "--json --quiet --max-memory --help" ctconv info --
expect "--cmyk-profile" ctconv decode --cm
# Options of decode alone are not offered to encode, and encode's own not to
# decode.
expect "" ctconv encode --allow
expect "--keep-cmyk --keep-gray" ctconv encode --keep
expect "--resolution" ctconv encode --res
expect "" ctconv decode --res
expect "--max-memory" ctconv encode --max
expect "--max-memory" ctconv decode --max
expect "--max-memory" ctconv info --max
# The header's commands and options.
expect "--json --pixels --recursive --quiet --max-memory --help" ctconv inspect --
expect "--resolution --name --orientation --quiet --max-memory --help" ctconv set --
expect "1 2 3 4 5 6 7 8" ctconv set --orientation ""
expect "--name" ctconv encode --na
expect "" ctconv decode --na
expect "--auto-orient" ctconv decode --au

[ "$failures" -eq 0 ] || exit 1
echo "completion test passed"
