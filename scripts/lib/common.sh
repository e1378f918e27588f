# SPDX-License-Identifier: MIT
# Shared by the scripts: run from the top of the tree, install what is missing.
set -euo pipefail

CT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$CT_ROOT"

ct_jobs() { nproc 2>/dev/null || echo 2; }

ct_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ct_have_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# ct_install PACKAGE...: installs with apt-get whatever of the list is missing,
# quietly: one line names what is installed; apt's own output goes to a log,
# shown only when the install fails. A package named NAME:i386 adds the i386
# architecture first.
ct_install() {
  local missing=() p log
  for p in "$@"; do
    ct_have_package "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  log="$(mktemp "${TMPDIR:-/tmp}/ctfilter-install.XXXXXX")"
  if ! {
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
      ! dpkg --print-foreign-architectures | grep -qx i386; then
      ct_as_root dpkg --add-architecture i386
    fi &&
      ct_as_root apt-get update &&
      ct_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "installing ${missing[*]} failed (the log above is in $log)" >&2
    return 1
  fi
  rm -f "$log"
}

# What every build needs. LittleCMS 2 gives the colour library its ICC
# conversions; libgs-common holds ghostscript's CMYK profile
# (/usr/share/color/icc/ghostscript/default_cmyk.icc) that the colour tests,
# the benchmark and the demo convert through.
CT_BUILD_PACKAGES=(cmake make g++ googletest libpng-dev libtiff-dev zlib1g-dev pkg-config liblcms2-dev
  libgs-common)
# The x86 and win32 presets, and Wine for the Windows tests (the x86 colour
# library links the i386 LittleCMS, which installs beside the amd64 one).
CT_CROSS_PACKAGES=(g++-multilib g++-mingw-w64-i686 wine wine32:i386 liblcms2-dev:i386)
# The benchmark: ImageMagick makes its photo-like image and is timed beside
# ctconv; /usr/bin/time gives peak memory.
CT_BENCH_PACKAGES=(imagemagick time)
# Lint, sanitizers and fuzzing.
CT_CHECK_PACKAGES=(cppcheck clang-format clang libclang-rt-14-dev locales)
# The desktop pieces and the package: the gdk-pixbuf loader and the programs
# its tests run (thumbnailer, loader registration, MIME database, GIO, file,
# GNU parallel), and what makes and checks the .deb (its manual page and
# bash completion too).
CT_DESKTOP_PACKAGES=(libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info libglib2.0-bin
  file parallel lintian dpkg-dev fakeroot man-db bash-completion)
# The Python package (python/) and its tests, run by the native preset; the
# CMYK and RGB profiles of its colour tests come with libgs-common; python3-build
# makes its sdist and wheel in the package tests.
CT_PYTHON_PACKAGES=(python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-pil python3-pytest pybind11-dev python3-pybind11 libgs-common python3-build)

# A locale with a decimal comma, so that the tests can show that numbers in
# headers are read the same whatever locale a host sets.
ct_comma_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    ct_as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || echo "note: no de_DE.UTF-8 locale; the locale tests will be skipped"
  fi
}

# A throw-away Wine prefix for this run, removed on exit.
ct_wine_prefix() {
  if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-wine.XXXXXX")"
    export WINEPREFIX
    trap 'rm -rf "$WINEPREFIX"' EXIT
  fi
  export WINEDEBUG=-all
  # No Wine Mono or Gecko: the tests need neither, and their installers would ask.
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  WINEARCH=win32 wineboot --init >/dev/null 2>&1 || wineboot --init >/dev/null 2>&1 || true
}
