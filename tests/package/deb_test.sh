#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages, unpacked together into a temporary root (dpkg-deb -x)
# and used from there: each package's control fields and documents, that no
# file lies in two packages, ctconv, the manual page, the file(1) magic, a
# thumbnail through the unpacked gdk-pixbuf loader (which must load the
# unpacked module), a project built against the unpacked development package,
# and the unpacked Python package.
#
#   deb_test.sh OUT_DIR SOURCE_DIR CTSAMPLE QUERY_LOADERS CMAKE OUTSIDE_DIR [PYTHON]
set -euo pipefail
out=$1 source=$2 ctsample=$3 query=$4 cmake=$5 outside=$6 python=${7:-}

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-deb-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE LD_LIBRARY_PATH PYTHONPATH

version=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
deb_of() { ls "$out/$1"_*.deb 2>/dev/null || true; }
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
# depends_on PACKAGE DEPENDENCY...: each (an extended regular expression for
# a name, with or without its version) is among the package's dependencies.
depends_on() {
  local package=$1 depends
  shift
  depends=$(field "$package" Depends)
  for dependency in "$@"; do
    grep -Eq "(^|, )$dependency( \([^)]*\))?(,|$)" <<<"$depends" || fail "$package: Depends lacks $dependency: $depends"
  done
}

packages=(ctfilter ctfilter-pixbuf-loader libctfilter-dev)
[ -z "$python" ] || packages+=(python3-ctfilter)
[ -z "$(deb_of gimp-ctfilter)" ] || packages+=(gimp-ctfilter)
root="$work/root"
usr="$root/usr"
for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  [ -n "$deb" ] || fail "no $package package in $out"
  [ "$(field "$package" Version)" = "$version" ] ||
    fail "packaging/changelog says $version, $package $(field "$package" Version)"
  [ "$(field "$package" Description | wc -l)" -gt 3 ] || fail "$package has no long description"
  { [ -n "$(field "$package" Section)" ] && [ -n "$(field "$package" Maintainer)" ]; } ||
    fail "$package has no section or maintainer"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' >"$work/$package.files"
  # The licence, in Debian's machine-readable copyright format.
  mkdir -p "$work/alone/$package"
  dpkg-deb -x "$deb" "$work/alone/$package"
  copyright="$work/alone/$package/usr/share/doc/$package/copyright"
  { [ -f "$copyright" ] && [ -f "$work/alone/$package/usr/share/doc/$package/changelog.gz" ]; } ||
    fail "$package has no copyright file or changelog in /usr/share/doc/$package"
  head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "$package: the copyright file is not in the machine-readable format"
  { grep -qx 'License: MIT' "$copyright" && grep -q '^ Permission is hereby granted' "$copyright"; } ||
    fail "$package: the copyright file does not give the MIT licence"
  dpkg-deb -x "$deb" "$root"
done
# dpkg refuses two packages that hold the same file.
shared=$(cat "$work"/*.files | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"

# What goes where, and the dependencies: from dpkg-shlibdeps, and on our own
# packages at this very version. ctconv's package pulls in no gdk-pixbuf.
owns() { grep -qx "$2" "$work/$1.files" || fail "$1 lacks /$2"; }
for f in usr/bin/ctconv usr/share/man/man1/ctconv.1.gz usr/share/bash-completion/completions/ctconv \
  usr/share/mime/packages/ctfilter.xml usr/share/ctfilter/ctfilter.magic; do
  owns ctfilter "$f"
done
for library in libctfilter.so libctkernel.so libctcolour.so; do
  grep -q "/ctfilter/$library$" "$work/ctfilter.files" || fail "ctfilter lacks $library"
done
depends_on ctfilter libc6 'libstdc\+\+6' libpng16-16 'libtiff[0-9]+' 'liblcms2-[0-9]+'
if grep -Eq 'gdk-pixbuf|glib|python|gimp' <<<"$(field ctfilter Depends)"; then
  fail "ctfilter depends on a desktop library or Python: $(field ctfilter Depends)"
fi
grep -q '/gdk-pixbuf-2.0/.*/loaders/libpixbufloader-sct.so$' "$work/ctfilter-pixbuf-loader.files" ||
  fail "ctfilter-pixbuf-loader lacks the loader"
owns ctfilter-pixbuf-loader usr/share/thumbnailers/ctfilter.thumbnailer
depends_on ctfilter-pixbuf-loader "ctfilter \\(= $version\\)" libgdk-pixbuf-2.0-0 libglib2.0-0
for f in usr/include/ctfilter/base/interface/records.h usr/include/ctfilter/hostcore/module.h; do
  owns libctfilter-dev "$f"
done
for f in /ctfilter/libctclient.a /cmake/ctfilter/ctfilterConfig.cmake /pkgconfig/ctfilter.pc; do
  grep -q "$f$" "$work/libctfilter-dev.files" || fail "libctfilter-dev lacks $f"
done
depends_on libctfilter-dev "ctfilter \\(= $version\\)"
# Stripped binaries.
while IFS= read -r -d '' elf; do
  description=$(file -b "$elf")
  case $description in
  ELF*'not stripped'*) fail "$elf is not stripped" ;;
  esac
done < <(find "$usr" -type f \( -name '*.so' -o -path '*/bin/*' -o -path '*/plug-ins/*' \) -print0)
loader=$(find "$usr/lib" -name libpixbufloader-sct.so -path '*/gdk-pixbuf-2.0/*/loaders/*')
module=$(find "$usr/lib" -name libctfilter.so)
if [ -n "$(deb_of gimp-ctfilter)" ]; then
  depends_on gimp-ctfilter "ctfilter \\(= $version\\)" gimp 'libgimp2\.0'
  # The plug-in finds the unpacked libraries relative to itself.
  plugin=$(find "$usr/lib/gimp" -type f -perm -u+x | head -n 1)
  [ -n "$plugin" ] || fail "gimp-ctfilter holds no plug-in"
  kernel=$(ldd "$plugin" | sed -n 's/^\s*libctkernel\.so => \(\S*\) .*/\1/p')
  { [ -n "$kernel" ] && [ "$(realpath "$kernel")" = "$(realpath "$(dirname "$module")/libctkernel.so")" ]; } ||
    fail "the unpacked plug-in runs with the kernel '$kernel'"
fi

# ctconv from the unpacked root.
"$ctsample" 64 48 "$work/rgb.sct" >/dev/null
"$ctsample" --cmyk --padded 33 17 "$work/cmyk.sct" >/dev/null
info=$("$usr/bin/ctconv" info "$work/rgb.sct" "$work/cmyk.sct") || fail "unpacked ctconv info: $info"
grep -q "^$work/rgb.sct: 64x48, 24 bpp" <<<"$info" || fail "ctconv info said: $info"
grep -q "^$work/cmyk.sct: 33x17, 24 bpp" <<<"$info" || fail "ctconv info said: $info"
"$usr/bin/ctconv" --help >"$work/help.txt" || fail "ctconv --help"

# The manual page: renders without a warning, and names every option of the
# usage and the options of colour, outputs and safety.
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$usr/share/man/man1/ctconv.1.gz" 2>"$work/man.err") ||
  fail "man cannot render ctconv(1)"
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warns about ctconv(1)"; }
options=$(grep -oE -- '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' "$work/help.txt" | sed 's/^[^-]*//' | sort -u)
options+=$'\n'"--keep-cmyk --cmyk-profile --rgb-profile --intent --bpc --png-level --tiff-compression"
options+=" --threads --max-memory --version --help"
completion="$usr/share/bash-completion/completions/ctconv"
for option in $options; do
  grep -qe "$option" <<<"$man_text" || fail "ctconv(1) does not describe $option"
  grep -qe "$option" "$completion" || fail "the bash completion does not offer $option"
done
for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$man_text" || fail "ctconv(1) has no $section section"
done

# file(1) with the shipped magic.
said=$(file -b -m "$usr/share/ctfilter/ctfilter.magic" "$work/cmyk.sct")
[ "$said" = "Scitex CT image, 33 x 17, CMYK" ] || fail "file says: $said"

# A thumbnail through the unpacked loader, which must load the unpacked
# module (found relative to itself) and no other; its format info gives the
# licence.
mkdir -p "$work/data/mime/packages"
cp "$usr/share/mime/packages/ctfilter.xml" "$work/data/mime/packages/"
update-mime-database "$work/data/mime"
"$query" "$loader" >"$work/loaders.cache"
grep -q 'image/x-sct' "$work/loaders.cache" || fail "gdk-pixbuf-query-loaders did not register the loader"
grep -Eq '^"sct" .* "MIT"$' "$work/loaders.cache" || fail "the loader's licence: $(grep '^"sct"' "$work/loaders.cache")"
LD_DEBUG=files GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" \
  XDG_DATA_DIRS="$work/data:/usr/local/share:/usr/share" XDG_DATA_HOME="$work/data-home" \
  gdk-pixbuf-thumbnailer -s 128 "$work/cmyk.sct" "$work/thumb.png" 2>"$work/thumb.err" ||
  { grep -v '^ *[0-9]*: ' "$work/thumb.err"; fail "gdk-pixbuf-thumbnailer"; }
loaded=$(sed -n 's/.*file=\([^ ]*libctfilter\.so\) .*dynamically loaded.*/\1/p' "$work/thumb.err" | head -n 1)
{ [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$module")" ]; } ||
  fail "the unpacked loader loaded '$loaded', not the unpacked module $module"
[ "$(file -b "$work/thumb.png" | cut -d, -f1,2)" = "PNG image data, 128 x 66" ] ||
  fail "thumbnail: $(file -b "$work/thumb.png")"

# A host built against the unpacked development package, through
# find_package(ctfilter), loading the unpacked module.
"$cmake" -S "$outside" -B "$work/outside" -DCMAKE_PREFIX_PATH="$usr" >"$work/outside.log" 2>&1 ||
  { cat "$work/outside.log"; fail "configuring a project against libctfilter-dev"; }
grep -q '^-- ctfilter .*, licence MIT$' "$work/outside.log" || fail "the CMake package names no MIT licence"
"$cmake" --build "$work/outside" >>"$work/outside.log" 2>&1 || { cat "$work/outside.log"; fail "building it"; }
said=$("$work/outside/ctprobe" "$work/cmyk.sct") || fail "ctprobe: $said"
loaded=$(sed -n 's/^module //p' <<<"$said")
{ [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$module")" ]; } || fail "ctprobe loaded: $said"
grep -q "^$work/cmyk.sct: 33x17, 24 bpp$" <<<"$said" || fail "ctprobe said: $said"

# The Python package, for the interpreter it was built for, from the root.
if [ -n "$python" ]; then
  (cd "$work" && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$usr/lib/python3/dist-packages" \
    "$python" - "$root" "$version" <<'PY') || fail "the unpacked Python package"
import os, sys
from importlib import metadata
import numpy
import ctfilter

about = metadata.metadata("ctfilter")
assert (about["Version"], about["License"]) == (sys.argv[2], "MIT"), dict(about)

root = os.path.realpath(sys.argv[1])
for path in (ctfilter.__file__, ctfilter.module_path()):
    assert os.path.realpath(path).startswith(root + os.sep), path
image = ctfilter.read("rgb.sct")
assert image.shape == (48, 64, 3) and ctfilter.info("cmyk.sct").colour == "CMYK"
ctfilter.write("copy.sct", image)
assert numpy.array_equal(ctfilter.read("copy.sct"), image)
print("python3-ctfilter read and wrote through", ctfilter.module_path())
PY
fi
echo "package test passed: ${packages[*]}"
