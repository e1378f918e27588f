#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The browser page's speed (bench/web.mjs): ready from file://, and its
# decode of a large RGB file beside ctconv's native decode to PPM, as
# medians of N runs in headless chromium, each run in a fresh page.
#
#   bench/web.sh [--runs N] [--width W] [--height H]    (defaults 5, 8000, 6000)
#
# Builds the native preset's ctconv and ctsample and the wasm preset's page;
# the table goes to stdout (Markdown).
source "$(dirname "$0")/../scripts/lib/common.sh"

runs=5 width=8000 height=6000
while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --width) width=$2; shift 2 ;;
  --height) height=$2; shift 2 ;;
  *) echo "usage: bench/web.sh [--runs N] [--width W] [--height H]" >&2; exit 2 ;;
  esac
done

ct_install "${CT_BUILD_PACKAGES[@]}"
ct_web_tools
log="$(mktemp "${TMPDIR:-/tmp}/ctfilter-web-bench.XXXXXX")"
work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-web-bench.XXXXXX")"
trap 'rm -rf "$work" "$log"' EXIT
ct_build "$log" build/native --preset native -- ctconv ctsample || exit 1
ct_build "$log" build/wasm --preset wasm -- ctfilter_page || exit 1
cmake -DNPM="$(command -v npm)" -DSOURCE="$CT_ROOT/tests/hosts/web" -DFOLDER="$CT_ROOT/build/wasm/node" \
  -P tests/hosts/web/node_modules.cmake >"$log" 2>&1 || { cat "$log"; exit 1; }
build/native/bin/ctsample "$width" "$height" "$work/large.sct"
CT_WEB_PAGE="$CT_ROOT/build/wasm/bin/ctfilter.html" CT_WEB_CTCONV="$CT_ROOT/build/native/bin/ctconv" \
  CT_WEB_NODE_MODULES="$CT_ROOT/build/wasm/node/node_modules" node bench/web.mjs "$work/large.sct" "$runs"
