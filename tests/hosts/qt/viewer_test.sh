#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real Qt program: LXImage-Qt (Qt 5) under an Xvfb server of the test's own
# opens a CT file smaller than its window, at 100% as it shows such files,
# through the build's plug-in ($QT_PLUGIN_PATH; nothing installed). A
# screenshot of the screen must hold ctconv's decode of the file, pixel for
# pixel, somewhere on it. Exit 77 (skipped) when a program it needs is missing.
#
#   viewer_test.sh CTCONV CTSAMPLE QT_PLUGIN_DIR FIND_SCRIPT
set -euo pipefail
ctconv=$1 ctsample=$2 plugins=$3 find=$4

for program in lximage-qt Xvfb xdotool import dbus-run-session python3; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is not installed (Debian lximage-qt, xvfb, xdotool, imagemagick, dbus)"
    exit 77
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-viewer-test.XXXXXX")"
xvfb=""
viewer=""
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  [ -z "$viewer" ] || kill "$viewer" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An odd width, so that a pad byte read as a pixel would show.
"$ctsample" 241 163 "$work/view.sct"
"$ctconv" decode "$work/view.sct" "$work/expected.ppm"

# The server picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# A home, settings and a session bus of its own (LXImage-Qt runs one instance
# a session), and the build's plug-in folder.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
  QT_PLUGIN_PATH="$plugins" QT_QPA_PLATFORM=xcb \
  dbus-run-session -- lximage-qt "$work/view.sct" >"$work/viewer.log" 2>&1 &
viewer=$!

# Its window, titled with the file's name and size once the file is read.
timeout 30 xdotool search --sync --onlyvisible --name "view.sct \(241x163\)" >/dev/null ||
  fail "no LXImage-Qt window showing view.sct at 241x163: $(cat "$work/viewer.log")"
# The window is mapped before it is painted: look until the image is there.
for _ in $(seq 50); do
  import -window root -depth 8 "$work/screen.ppm"
  if where=$(python3 "$find" "$work/screen.ppm" "$work/expected.ppm"); then
    echo "ctconv's decode is on the screen at $where"
    exit 0
  fi
  sleep 0.2
done
fail "the screenshot does not hold ctconv's decode of the file"
