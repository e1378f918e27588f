#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a temporary prefix, then use the install as a user and
# another project would: ctconv from there (no LD_LIBRARY_PATH, no
# CTFILTER_MODULE), a tiny CMake project built against find_package(ctfilter),
# the same program built through pkg-config, and the prefix moved elsewhere.
#
#   install_test.sh BUILD_DIR OUTSIDE_PROJECT_DIR CTSAMPLE CMAKE
set -euo pipefail
build=$1 outside=$2 ctsample=$3 cmake=$4

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-install-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE LD_LIBRARY_PATH

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
grep -q "^-- Installing: $prefix/" "$work/install.log" || fail "nothing installed"
# Nothing outside the prefix (gdk-pixbuf's loader folder is rebased onto it).
if grep -E '^-- (Installing|Up-to-date): ' "$work/install.log" | grep -v ": $prefix/"; then
  fail "files installed outside the prefix"
fi

pc=$(find "$prefix" -name ctfilter.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || fail "no ctfilter.pc"
# The module's folder, which also holds the libraries.
# shellcheck disable=SC2016 # ${prefix} is the .pc file's own variable, matched as text
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$pc")
[ -n "$libdir" ] || fail "ctfilter.pc names no libdir"
for f in bin/ctconv "$libdir/libctfilter.so" "$libdir/libctkernel.so" "$libdir/libctcolour.so" \
  "$libdir/libctclient.a" include/ctfilter/base/interface/records.h include/ctfilter/base/interface/filter.h \
  include/ctfilter/base/interface/kernel.h include/ctfilter/base/interface/colour.h include/ctfilter/base/format/ctfile.h \
  include/ctfilter/platform/colour/settings.h include/ctfilter/hostcore/module.h \
  share/man/man1/ctconv.1.gz share/bash-completion/completions/ctconv \
  share/mime/packages/ctfilter.xml share/ctfilter/ctfilter.magic; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
# The host headers, nothing of the test control.
if find "$prefix/include" -name 'test_control.h' | grep -q .; then
  fail "a test-control header was installed"
fi
# Every installed binary finds its libraries relative to itself.
while IFS= read -r -d '' elf; do
  if ! file -b "$elf" | grep -q '^ELF'; then continue; fi
  paths=$(readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  for p in ${paths//:/ }; do
    # shellcheck disable=SC2016 # the loader's $ORIGIN, matched as text
    case $p in
    '$ORIGIN'*) ;;
    *) fail "$elf has the search path $p" ;;
    esac
  done
done < <(find "$prefix" -type f \( -name '*.so' -o -path '*/bin/*' \) -print0)

"$ctsample" 64 48 "$work/rgb.sct" >/dev/null
"$ctsample" --cmyk 33 17 "$work/cmyk.sct" >/dev/null

# ctconv from the install.
out=$("$prefix/bin/ctconv" info "$work/rgb.sct" "$work/cmyk.sct") || fail "installed ctconv info: $out"
grep -q "^$work/rgb.sct: 64x48, 24 bpp" <<<"$out" || fail "ctconv info said: $out"
grep -q "^$work/cmyk.sct: 33x17, 24 bpp" <<<"$out" || fail "ctconv info said: $out"
"$prefix/bin/ctconv" decode "$work/cmyk.sct" "$work/cmyk.png" || fail "installed ctconv decode"

# A project outside the tree, through find_package(ctfilter).
"$cmake" -S "$outside" -B "$work/outside" -DCMAKE_PREFIX_PATH="$prefix" >"$work/outside.log" 2>&1 ||
  { cat "$work/outside.log"; fail "configuring the outside project"; }
"$cmake" --build "$work/outside" >>"$work/outside.log" 2>&1 || { cat "$work/outside.log"; fail "building it"; }
out=$("$work/outside/ctprobe" "$work/rgb.sct" "$work/cmyk.sct") || fail "ctprobe: $out"
grep -q "^module $prefix/$libdir/libctfilter.so$" <<<"$out" || fail "ctprobe loaded: $out"
grep -q "^$work/rgb.sct: 64x48, 24 bpp$" <<<"$out" || fail "ctprobe said: $out"
grep -q "^$work/cmyk.sct: 33x17, 24 bpp$" <<<"$out" || fail "ctprobe said: $out"
printf 'not an image' >"$work/text.sct"
if err=$("$work/outside/ctprobe" "$work/text.sct" 2>&1); then fail "ctprobe took a text file: $err"; fi
grep -q "text.sct: " <<<"$err" || fail "ctprobe said: $err"

# The same program through pkg-config, with the module path it exports.
PKG_CONFIG_PATH="$(dirname "$pc")"
export PKG_CONFIG_PATH
module=$(pkg-config --variable=module ctfilter) || fail "pkg-config knows no ctfilter"
[ -f "$module" ] || fail "pkg-config's module $module does not exist"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pcprobe" "$outside/probe.cpp" -DCTFILTER_MODULE_PATH="\"$module\"" \
  $(pkg-config --cflags --libs ctfilter) || fail "building through pkg-config"
out=$("$work/pcprobe" "$work/rgb.sct") || fail "pcprobe: $out"
grep -q "^$work/rgb.sct: 64x48, 24 bpp$" <<<"$out" || fail "pcprobe said: $out"

# The install moves: ctconv still finds its libraries and its module, and
# pkg-config its new place.
mv "$prefix" "$work/moved"
moved_pc_dir="$work/moved/$(dirname "${pc#"$prefix/"}")"
moved_module=$(PKG_CONFIG_PATH="$moved_pc_dir" pkg-config --variable=module ctfilter)
[ -f "$moved_module" ] || fail "pkg-config's module after the move, $moved_module, does not exist"
out=$("$work/moved/bin/ctconv" info "$work/rgb.sct") || fail "moved ctconv: $out"
grep -q "64x48, 24 bpp" <<<"$out" || fail "moved ctconv said: $out"
echo "install test passed"
