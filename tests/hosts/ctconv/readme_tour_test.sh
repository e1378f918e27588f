#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's tour of ctconv, run as shown: the demo's files are made in a
# folder of the test's own (scripts/demo-files, as scripts/demo makes
# build/demo), then every "$ " line of the tour runs there in order and what
# it prints (standard output and error together) must be the lines the tour
# shows under it. Comments ("  # ...") are not part of either.
#
#   readme_tour_test.sh SOURCE_FOLDER BIN_FOLDER
set -uo pipefail
source_folder=$(realpath "$1") || exit 1
bin=$(realpath "$2") || exit 1
profile=/usr/share/color/icc/ghostscript/default_cmyk.icc
if [ ! -r "$profile" ]; then
  echo "the tour's CMYK profile $profile is not installed (Debian libgs-common)"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-tour-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if ! "$source_folder/scripts/demo-files" "$bin" "$work/demo" >"$work/demo.log" 2>&1; then
  cat "$work/demo.log"
  echo "FAIL: scripts/demo-files did not make the demo's files"
  exit 1
fi
cd "$work/demo" || exit 1
export PATH="$bin:$PATH"

# The tour: the first code block after its heading.
tour=$(awk '/^## A tour of ctconv/ { found = 1 }
            found && /^```/ { if (inside) exit; inside = 1; next }
            inside { print }' "$source_folder/README.md")
if [ -z "$tour" ]; then
  echo "FAIL: no tour found in README.md"
  exit 1
fi

failures=0
commands=0
command=""
expected=""
check() {
  [ -n "$command" ] || return 0
  commands=$((commands + 1))
  local got
  got=$(bash -c "$command" 2>&1)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: \$ $command"
    echo "--- the README shows:"
    printf '%s\n' "$expected"
    echo "--- it printed:"
    printf '%s\n' "$got"
    failures=$((failures + 1))
  fi
}
while IFS= read -r line; do
  # A comment after two spaces, or a line of comment alone.
  text=$(sed -E 's/  +# .*$//; s/^ +# .*$//' <<<"$line")
  if [[ $text == '$ '* ]]; then
    check
    command=${text#\$ }
    expected=""
  elif [ -n "$text" ]; then
    expected+="${expected:+$'\n'}$text"
  fi
done <<<"$tour"
check

[ "$failures" -eq 0 ] || exit 1
echo "the tour's $commands commands print what the README shows"
