#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No binary of the build or of a plain `cmake --install` looks for libraries
# in the working folder: every RPATH and RUNPATH entry of every ELF file is
# non-empty and absolute or relative to the binary ($ORIGIN), an installed
# one relative to the binary only; and ctconv, from the build tree and from
# the install, run from a folder holding a libpng16.so.16 of our own making,
# does not load it and still works.
#
#   runpath_test.sh BUILD_DIR CMAKE CC CTSAMPLE
set -euo pipefail
build=$(cd "$1" && pwd) cmake=$2 cc=$3 ctsample=$4

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-runpath-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH LD_PRELOAD CTFILTER_MODULE
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check_tree ROOT RULE: every ELF file under ROOT; RULE "build" allows
# absolute entries, "install" only $ORIGIN ones. Sets elf_count.
check_tree() {
  local root=$1 rule=$2 elf entries entry rest problem
  elf_count=0
  while IFS= read -r -d '' elf; do
    [ "$(head -c 4 "$elf" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    elf_count=$((elf_count + 1))
    # readelf shows each list as "Library runpath: [A:B]"; each is split on
    # ':' keeping empty entries, leading and trailing ones too.
    while IFS= read -r entries; do
      rest="$entries:"
      problem=""
      while [ -n "$rest" ]; do
        entry=${rest%%:*}
        rest=${rest#*:}
        # shellcheck disable=SC2016 # the loader's $ORIGIN, matched as text
        case $entry in
        '') problem="an empty entry (the working folder)" ;;
        '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        /*) [ "$rule" = build ] || problem="the absolute entry $entry" ;;
        *) problem="the entry $entry, relative to the working folder" ;;
        esac
      done
      [ -z "$problem" ] || fail "$elf searches $problem: [$entries]"
    done < <(readelf -d "$elf" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  done < <(find "$root" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)
}

check_tree "$build" build
[ "$elf_count" -ge 5 ] || fail "only $elf_count ELF files in the build tree $build"
echo "build tree: $elf_count ELF files read"

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "cmake --install"
  exit 1
}
check_tree "$prefix" install
[ "$elf_count" -ge 4 ] || fail "only $elf_count ELF files in the install"
echo "install: $elf_count ELF files read"

# A libpng16.so.16 that announces itself: loaded at all, its constructor
# leaves a mark and ends the process. It carries libpng's symbol version, so
# that the dynamic loader would take it.
decoy="$work/decoy"
mkdir -p "$decoy"
cat >"$work/decoy.c" <<'C'
#include <fcntl.h>
#include <unistd.h>
int png_access_version_number(void) { return 0; }
__attribute__((constructor)) static void announce(void) {
    int fd = open("decoy-was-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
    _exit(97);
}
C
printf 'PNG16_0 { global: *; };\n' >"$work/decoy.map"
"$cc" -shared -fPIC -o "$decoy/libpng16.so.16" "$work/decoy.c" -Wl,-soname,libpng16.so.16 \
  -Wl,--version-script="$work/decoy.map"
"$ctsample" 16 8 "$work/in.sct" >/dev/null

for ctconv in "$build/bin/ctconv" "$prefix/bin/ctconv"; do
  rm -f "$decoy/decoy-was-loaded" "$decoy/out.png"
  set +e
  out=$(cd "$decoy" && "$ctconv" decode "$work/in.sct" out.png 2>&1)
  status=$?
  set -e
  if [ -e "$decoy/decoy-was-loaded" ] || [ "$status" -eq 97 ]; then
    fail "$ctconv run from $decoy loaded the libpng16.so.16 there"
  elif [ "$status" -ne 0 ] || [ ! -s "$decoy/out.png" ]; then
    fail "$ctconv decode from $decoy failed ($status): $out"
  fi
done

# The decoy works as meant: found through an empty entry, it is loaded (by a
# PNG decode: ctconv loads libpng with its formats library when a command
# first reads or writes a PNG or TIFF, and a library loaded then is bound
# before its constructor runs, so the decoy shows as libpng's missing symbols).
rm -f "$decoy/decoy-was-loaded" "$decoy/out.png"
set +e
out=$(cd "$decoy" && LD_LIBRARY_PATH=: "$build/bin/ctconv" decode "$work/in.sct" out.png 2>&1)
status=$?
set -e
if ! { [ "$status" -eq 97 ] && [ -e "$decoy/decoy-was-loaded" ]; } &&
  ! grep -q 'undefined symbol: png_' <<<"$out"; then
  fail "the decoy libpng16.so.16 is not loaded even through an empty LD_LIBRARY_PATH entry ($status): $out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "runpath test passed"
