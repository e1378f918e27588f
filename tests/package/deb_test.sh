#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package, unpacked into a temporary root (dpkg-deb -x) and used
# from there: its control fields, its documents, ctconv, the manual page, the
# file(1) magic, and a thumbnail through the unpacked gdk-pixbuf loader,
# which must load the unpacked module.
#
#   deb_test.sh OUT_DIR SOURCE_DIR CTSAMPLE QUERY_LOADERS
set -euo pipefail
out=$1 source=$2 ctsample=$3 query=$4
deb=$(ls "$out"/*.deb)

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-deb-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset CTFILTER_MODULE LD_LIBRARY_PATH

# Control fields: dependencies from dpkg-shlibdeps, a description.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ctfilter ] || fail "package name $(field Package)"
depends=$(field Depends)
for library in libc6 'libstdc\+\+6' libpng16-16 'libtiff[0-9]' liblcms2-2 libgdk-pixbuf-2.0-0 libglib2.0-0; do
  grep -Eq "(^|, )$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"
[ -n "$(field Section)" ] && [ -n "$(field Maintainer)" ] || fail "no section or maintainer"
# The changelog's version is the package's.
changelog_version=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
[ "$changelog_version" = "$(field Version)" ] ||
  fail "packaging/changelog says $changelog_version, the package $(field Version)"

root="$work/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for f in bin/ctconv share/man/man1/ctconv.1.gz share/bash-completion/completions/ctconv \
  share/doc/ctfilter/copyright share/doc/ctfilter/changelog.gz share/mime/packages/ctfilter.xml \
  share/thumbnailers/ctfilter.thumbnailer share/ctfilter/ctfilter.magic; do
  [ -f "$usr/$f" ] || fail "the package lacks /usr/$f"
done
loader=$(find "$usr/lib" -name libpixbufloader-sct.so -path '*/gdk-pixbuf-2.0/*/loaders/*')
module=$(find "$usr/lib" -name libctfilter.so)
[ -n "$loader" ] && [ -n "$module" ] || fail "the package lacks the loader or the module"
# Stripped binaries.
while IFS= read -r -d '' elf; do
  description=$(file -b "$elf")
  case $description in
  ELF*'not stripped'*) fail "$elf is not stripped" ;;
  esac
done < <(find "$usr" -type f \( -name '*.so' -o -path '*/bin/*' \) -print0)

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
# module (found relative to itself) and no other.
mkdir -p "$work/data/mime/packages"
cp "$usr/share/mime/packages/ctfilter.xml" "$work/data/mime/packages/"
export XDG_DATA_DIRS="$work/data:/usr/local/share:/usr/share" XDG_DATA_HOME="$work/data-home"
update-mime-database "$work/data/mime"
"$query" "$loader" >"$work/loaders.cache"
grep -q 'image/x-sct' "$work/loaders.cache" || fail "gdk-pixbuf-query-loaders did not register the loader"
LD_DEBUG=files GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" \
  gdk-pixbuf-thumbnailer -s 128 "$work/cmyk.sct" "$work/thumb.png" 2>"$work/thumb.err" ||
  { grep -v '^ *[0-9]*: ' "$work/thumb.err"; fail "gdk-pixbuf-thumbnailer"; }
loaded=$(sed -n 's/.*file=\([^ ]*libctfilter\.so\) .*dynamically loaded.*/\1/p' "$work/thumb.err" | head -n 1)
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$module")" ] ||
  fail "the unpacked loader loaded '$loaded', not the unpacked module $module"
[ "$(file -b "$work/thumb.png" | cut -d, -f1,2)" = "PNG image data, 128 x 66" ] ||
  fail "thumbnail: $(file -b "$work/thumb.png")"
echo "package test passed"
