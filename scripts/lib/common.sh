# SPDX-License-Identifier: MIT
# Shared by the scripts: run from the top of the tree, install what is missing.
# shellcheck shell=bash
# shellcheck disable=SC2034 # the package lists are read by the scripts that source this file
set -euo pipefail

CT_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$CT_ROOT"

# ct_jobs: how many jobs a build, a test run or a linter takes at once: CT_JOBS
# when set (a whole number from 1), else every processor.
ct_jobs() {
  if [ -n "${CT_JOBS:-}" ]; then
    if ! [[ "$CT_JOBS" =~ ^[1-9][0-9]*$ ]]; then
      echo "CT_JOBS must be a whole number from 1, not '$CT_JOBS'" >&2
      return 1
    fi
    echo "$CT_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

# ct_log_tail LOG: the end of a step's log, where a failure says why.
ct_log_tail() {
  tail -n "${CT_LOG_LINES:-60}" "$1"
}

# ct_build LOG BUILD_DIR [CONFIGURE_ARG...] [-- TARGET...]: configures
# BUILD_DIR (cmake CONFIGURE_ARG... -B BUILD_DIR, e.g. --preset native) and
# builds it, every target or those named, on ct_jobs jobs. CMake's output
# goes to LOG, whose folder is made first; when a step fails the end of the
# log is shown, with a line naming the step, and the status is 1.
ct_build() {
  local log=$1 build=$2 configure=() targets=() jobs
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    configure+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  targets=("$@")
  jobs="$(ct_jobs)" || return 1
  mkdir -p "$(dirname "$log")"
  if ! cmake "${configure[@]}" -B "$build" >"$log" 2>&1; then
    ct_log_tail "$log"
    echo "configuring $build failed (the log is $log)" >&2
    return 1
  fi
  if ! cmake --build "$build" -j "$jobs" ${targets[@]+--target "${targets[@]}"} >>"$log" 2>&1; then
    ct_log_tail "$log"
    echo "building $build failed (the log is $log)" >&2
    return 1
  fi
}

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
# ImageMagick (convert-im6.q16) is the tests' independent reader of the files
# the host core writes.
CT_BUILD_PACKAGES=(cmake make g++ googletest libpng-dev libtiff-dev zlib1g-dev pkg-config liblcms2-dev
  libgs-common imagemagick)
# The x86, win32 and win64 presets, and Wine for the Windows tests (the x86
# colour library links the i386 LittleCMS, which installs beside the amd64
# one). ctconv.exe links Debian's MinGW zlib, and libpng, libtiff and
# LittleCMS built by scripts/mingw-libs from Debian's source packages
# (dpkg-dev unpacks them). NSIS (makensis) makes the Windows installer,
# which the win64 preset's tests install.
CT_CROSS_PACKAGES=(g++-multilib g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
  liblcms2-dev:i386 libz-mingw-w64-dev dpkg-dev nsis)
# The benchmark: ImageMagick makes its photo-like image and is timed beside
# ctconv; /usr/bin/time gives peak memory.
CT_BENCH_PACKAGES=(imagemagick time netpbm)
# Lint (cppcheck, clang-format, shellcheck, pyflakes), sanitizers and fuzzing.
CT_CHECK_PACKAGES=(cppcheck clang-format shellcheck pyflakes3 clang libclang-rt-14-dev locales)
# The desktop pieces and the package: the gdk-pixbuf loader and the programs
# its tests run (thumbnailer, loader registration, MIME database, GIO, file,
# GNU parallel), and what makes and checks the .deb (its manual page and
# bash completion too). GNU parallel's runs over ssh are tested against an
# sshd of the test's own, and its --transferfile and --return need rsync.
CT_DESKTOP_PACKAGES=(libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin shared-mime-info libglib2.0-bin
  file parallel lintian dpkg-dev fakeroot man-db bash-completion)
CT_DESKTOP_PACKAGES+=(openssh-server openssh-client rsync)
# The GIMP 2.10 file plug-in (hosts/gimp/): libgimp to build it, and GIMP itself,
# whose gimp-console runs its tests' Script-Fu batches.
CT_GIMP_PACKAGES=(gimp libgimp2.0-dev)
# The Qt image-format plug-ins (hosts/qt/), built for Qt 5 and Qt 6, and the
# viewer their tests open a file in under Xvfb (LXImage-Qt, with xdotool to
# find its window and ImageMagick's import to take the screenshot).
CT_QT_PACKAGES=(qtbase5-dev qt6-base-dev lximage-qt xvfb xauth xdotool imagemagick)
# The Python package (hosts/python/) and its tests, run by the native preset; the
# CMYK and RGB profiles of its colour tests come with libgs-common; python3-build
# makes its sdist and wheel in the package tests; fsspec, Dask and distributed
# carry its file-object and cluster tests.
CT_PYTHON_PACKAGES=(python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-pil python3-pytest pybind11-dev python3-pybind11 libgs-common python3-build
  python3-fsspec python3-dask python3-distributed)

# The browser page (hosts/web/, the wasm preset): emscripten and the acorn
# parser its optimizer runs under node, and Debian's headless chromium, which
# the page's tests drive through puppeteer-core (npm, pinned by its lock file).
CT_WEB_PACKAGES=(emscripten node-acorn chromium-headless-shell)

# ct_web_tools: the packages above, and node and npm where no node is on the
# path (Debian's nodejs and npm; a node of another origin, with its own npm,
# is used as it is).
ct_web_tools() {
  ct_install "${CT_WEB_PACKAGES[@]}"
  command -v node >/dev/null || ct_install nodejs
  command -v npm >/dev/null || ct_install npm
}

# A locale with a decimal comma, so that the tests can show that numbers in
# headers are read the same whatever locale a host sets.
ct_comma_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    ct_as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || echo "note: no de_DE.UTF-8 locale; the locale tests will be skipped"
  fi
}

source "$CT_ROOT/scripts/lib/wine.sh"

# ct_wine_prefix: the Wine environment (scripts/lib/wine.sh), in throw-away
# prefixes for this run (a 32-bit one, WINEPREFIX, and a 64-bit one,
# CT_WINE64PREFIX) unless the caller gave them; on every way out each
# prefix's server is stopped (a server the run kept up included) and a
# throw-away prefix removed. The 64-bit prefix is booted when its stage
# starts (ct_wine_boot under CT_WINE_ARCH=win64).
ct_wine_prefix() {
  local removed=()
  if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-wine.XXXXXX")"
    export WINEPREFIX
    removed+=("$WINEPREFIX")
  fi
  if [ -z "${CT_WINE64PREFIX:-}" ]; then
    CT_WINE64PREFIX="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-wine64.XXXXXX")"
    export CT_WINE64PREFIX
    removed+=("$CT_WINE64PREFIX")
  fi
  ct_wine_removed=("${removed[@]}")
  trap 'ct_wine_server_stop; (CT_WINE_ARCH=win64 ct_wine_env && ct_wine_server_stop); rm -rf ${ct_wine_removed[@]+"${ct_wine_removed[@]}"}' EXIT
  ct_wine_env
  ct_wine_boot
}
