#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# windows_installer_test.sh WIN64_BUILD WIN32_BUILD: the Windows installer as
# a Windows user meets it, in an empty 64-bit Wine prefix made for this test
# alone (and removed after it). CPack makes the installer from the two
# builds; it is run silently (/S), once with a codec that cannot be
# registered (which must fail it), then as it is, and then:
#   - the files are exactly those it is said to put down, each build's
#     module in its place (the 64-bit one in the folder, the 32-bit one in
#     x86\);
#   - the registry holds the codec's keys in both views (64-bit and 32-bit):
#     decoder and encoder classes pointing at the installed DLLs, their
#     entries in WIC's decoder and encoder categories, and for .sct and .ct
#     the content type, perceived type and thumbnail handler; and the
#     uninstaller's entry;
#   - the installed ctconv.exe writes a CT file, which a 64-bit and a 32-bit
#     program (wic_installed_check, each alone in a folder of its own) read
#     through the imaging factory: same pixels, through the installed codec
#     of its own architecture;
# then the uninstaller is run silently, as its entry says: a file the user
# put into the installed folder is kept, with its folders, and else no key
# of the codec or of the installer is left in the registry, and no file in
# the prefix that was not there before the install. Exit 77 (skipped) when the
# 32-bit build is not there.
set -euo pipefail
usage="usage: windows_installer_test.sh WIN64_BUILD WIN32_BUILD"
build=$(cd "${1:?$usage}" && pwd)
win32=${2:?$usage}
# shellcheck source=scripts/lib/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine.sh"

fail() {
  echo "windows installer: $*" >&2
  exit 1
}
for file in cmake_install.cmake bin/ctwic.dll bin/ctfilter.dll bin/wic_installed_check.exe; do
  if [ ! -f "$win32/$file" ]; then
    echo "windows installer: no $win32/$file: the installer needs the 32-bit build (the win32 preset) too"
    exit 77
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-installer.XXXXXX")"
# The test's own prefix and server, whatever the caller's.
unset CT_WINE_SERVER_KEPT
export CT_WINE_ARCH=win64 CT_WINE64PREFIX="$work/prefix"
ct_wine_env
trap 'ct_wine_server_stop; rm -rf "$work"' EXIT

# The prefix is made while CPack makes the installer.
mkdir -p "$WINEPREFIX"
ct_wine_boot &
booting=$!
cpack --config "$build/CPackInstallerConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
wait "$booting"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackInstallerConfig.cmake")
setup="$work/package/ctfilter-$version-setup.exe"
[ -f "$setup" ] || fail "no $(basename "$setup") (cpack made: $(ls "$work/package"))"
ct_wine_server_start

drive="$WINEPREFIX/drive_c"
files_now() {
  (cd "$drive" && find . -type f | LC_ALL=C sort)
}
files_now >"$work/files-before"

# A codec that cannot be registered (Wine told not to load ctwic.dll) fails
# the install: status 2, though the files are in place. The install that
# follows goes over it, into the same folder.
status=0
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;ctwic=" wine "$setup" /S || status=$?
[ "$status" -eq 2 ] || fail "an install whose codec could not be registered ended with status $status, not 2"
status=0
wine "$setup" /S || status=$?
[ "$status" -eq 0 ] || fail "the silent install ended with status $status"

# The files.
folder="$drive/Program Files/ctfilter"
expected=(ctcolour.dll ctconv.exe ctconv.txt ctfilter.dll ctkernel.dll ctwic.dll LICENSE.txt README.txt
  uninstall.exe licenses/VERSIONS.txt licenses/lcms2.txt licenses/libpng.txt licenses/libtiff.txt
  licenses/zlib.txt x86/ctcolour.dll x86/ctfilter.dll x86/ctkernel.dll x86/ctwic.dll)
[ -d "$folder" ] || fail "nothing in C:\\Program Files\\ctfilter"
listed=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$want" ] || fail "installed: $listed; expected: $want"
cmp -s "$folder/ctfilter.dll" "$build/bin/ctfilter.dll" || fail "the folder's module is not the 64-bit one built"
cmp -s "$folder/x86/ctfilter.dll" "$win32/bin/ctfilter.dll" || fail "x86\\ctfilter.dll is not the 32-bit module built"

# value VIEW KEY [NAME]: the data of the value NAME (the default value
# without NAME) of KEY in the registry view VIEW (64 or 32); empty and
# status 1 when there is none.
value() {
  local name=(/ve)
  [ $# -lt 3 ] || name=(/v "$3")
  wine reg query "$2" "${name[@]}" "/reg:$1" 2>/dev/null | tr -d '\r' |
    sed -nE 's/^    .*    REG_[A-Z_]+    (.*)$/\1/p' | grep .
}
# has VIEW KEY [NAME] DATA: fails the test unless the value holds DATA.
has() {
  local data=${*: -1} got
  got=$(value "${@:1:$#-1}") || fail "no value ${3:-(default)} of $2 in the $1-bit view"
  [ "$got" = "$data" ] || fail "$2 ${3:-(default)} in the $1-bit view is '$got', not '$data'"
}
decoder='{9A726B1B-794B-43A7-8FD1-97587FD7278A}'
encoder='{5E0B0A4C-3D59-4C43-9A53-1F6E2C8B7D14}'
decoders='{7ED96837-96F0-4812-B211-F13C24117ED3}'
encoders='{AC757296-3522-4E11-9862-C17BE5A1767E}'
thumbnails='{e357fccd-a995-4576-b01f-234630154e96}'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ctfilter'
codec_keys=("HKCR\\CLSID\\$decoder" "HKCR\\CLSID\\$encoder" "HKCR\\CLSID\\$decoders\\Instance\\$decoder"
  "HKCR\\CLSID\\$encoders\\Instance\\$encoder" 'HKCR\.sct' 'HKCR\.ct')

for view in 64 32; do
  dll='C:\Program Files\ctfilter\ctwic.dll'
  [ "$view" = 64 ] || dll='C:\Program Files\ctfilter\x86\ctwic.dll'
  has "$view" "HKCR\\CLSID\\$decoder\\InprocServer32" "$dll"
  has "$view" "HKCR\\CLSID\\$encoder\\InprocServer32" "$dll"
  has "$view" "HKCR\\CLSID\\$decoders\\Instance\\$decoder" CLSID "$decoder"
  has "$view" "HKCR\\CLSID\\$encoders\\Instance\\$encoder" CLSID "$encoder"
  for extension in .sct .ct; do
    has "$view" "HKCR\\$extension" "Content Type" image/x-sct
    has "$view" "HKCR\\$extension" PerceivedType image
    has "$view" "HKCR\\$extension\\ShellEx\\$thumbnails" '{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}'
  done
done
has 64 "$uninstall_key" UninstallString '"C:\Program Files\ctfilter\uninstall.exe"'
has 64 "$uninstall_key" DisplayVersion "$version"
! value 32 "$uninstall_key" UninstallString >/dev/null ||
  fail "the uninstaller's entry is in the 32-bit view of a 64-bit Windows"

# The installed programs: ctconv.exe writes a CT file of an odd width, and
# each check program, with nothing beside it, reads it through the factory.
mkdir -p "$work/files" "$work/check64" "$work/check32"
cp "$build/bin/wic_installed_check.exe" "$work/check64/"
cp "$win32/bin/wic_installed_check.exe" "$work/check32/"
cd "$work/files"
{
  printf 'P6\n5 3\n255\n'
  for i in $(seq 0 14); do
    printf '%b' "\\0$(printf '%03o' $((i * 17)))\\0$(printf '%03o' $((255 - i * 17)))\\0$(printf '%03o' $((i * 5)))"
  done
} >in.ppm
wine 'C:\Program Files\ctfilter\ctconv.exe' encode --resolution 300 in.ppm in.sct 2>"$work/encode.err" ||
  fail "the installed ctconv.exe could not encode: $(cat "$work/encode.err")"
for bits in 64 32; do
  dll='C:\Program Files\ctfilter\ctwic.dll'
  [ "$bits" = 64 ] || dll='C:\Program Files\ctfilter\x86\ctwic.dll'
  said=$(wine "$work/check$bits/wic_installed_check.exe" in.sct in.ppm | tr -d '\r') ||
    fail "the $bits-bit program did not read the file through the factory: $said"
  [ "$said" = "decoded 5x3 through $dll" ] || fail "the $bits-bit program: $said"
done
cd "$work"

# The uninstaller, as its entry gives it, with a file of the user's in the
# x86 folder, which must be kept, with its folders. It runs from a copy of
# itself in the temporary folder, so the command returns before it is done:
# its last steps are deleting uninstall.exe, then its entry, then removing
# the folder where it can.
echo "mine" >"$folder/x86/notes.txt"
wine 'C:\Program Files\ctfilter\uninstall.exe' /S || fail "the silent uninstall ended with status $?"
for _ in $(seq 1 240); do
  if [ ! -e "$folder/uninstall.exe" ] && ! value 64 "$uninstall_key" UninstallString >/dev/null; then
    break
  fi
  sleep 0.25
done
[ -e "$folder/x86/notes.txt" ] || fail "the uninstall removed a file of the user's in its folder"
left=$(cd "$folder" && find . | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = ". ./x86 ./x86/notes.txt " ] || fail "left after the uninstall: $left (only the user's file should be)"
rm -r "$folder"
for view in 64 32; do
  for key in "${codec_keys[@]}" "$uninstall_key"; do
    ! wine reg query "$key" "/reg:$view" >/dev/null 2>&1 || fail "left after the uninstall: $key ($view-bit view)"
  done
done
# The uninstaller's copy of itself is deleted when Windows next starts (here
# a simulated restart); the server is then stopped, so that the registry is
# on disk, where every key and value of both views is searched for names
# and identifiers of ours.
wine wineboot -r >/dev/null 2>&1 || true
ct_wine_server_stop
files_now >"$work/files-after"
diff "$work/files-before" "$work/files-after" >"$work/files.diff" ||
  fail "the files in the prefix are not those before the install: $(cat "$work/files.diff")"
if grep -iE 'ctfilter|ctwic|x-sct|9A726B1B|5E0B0A4C|80026F25|96699226|\\\.s?ct\]' \
  "$WINEPREFIX"/*.reg >"$work/registry-left"; then
  fail "left in the registry: $(cat "$work/registry-left")"
fi
echo "windows installer: $(basename "$setup") installed, used and uninstalled in an empty prefix"
