# SPDX-License-Identifier: MIT
# The environment every Windows program of the tests runs in under Wine, set
# up in one place for scripts/test (through common.sh) and scripts/wine-run
# (which CTest runs each Windows test through). Sourced; changes no folder
# and no shell options.
#
#   WINEPREFIX         the caller's, else ${TMPDIR:-/tmp}/ctfilter-wine-UID
#   CT_WINEDEBUG       Wine's debug channels (WINEDEBUG), none unless given:
#                      CT_WINEDEBUG=+thread,+process,+loaddll ctest ...
#   WINEDLLOVERRIDES   the caller's, else no Wine Mono or Gecko: the tests
#                      need neither, and their installers would ask.

# ct_wine_env: exports the variables above.
ct_wine_env() {
  export WINEDEBUG="${CT_WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/ctfilter-wine-$(id -u)}"
}

# ct_wine_boot: makes the prefix (32-bit, as the tests are) unless it is
# there, and turns off its crash debugger unless that is done: by default
# Wine starts winedbg on an unhandled exception, and winedbg 8.0 attached to
# a crashed test process now and then crashes itself and never returns, so
# that a crash looked like a test that hung until CTest's timeout. Without it
# the process ends at once with Wine's "Unhandled page fault ..." line and the
# exception's status, and the test fails as it should. The setting is checked
# in system.reg each time, so a prefix made before it was written gets it too.
ct_wine_no_debugger="none: a crash ends the test"
ct_wine_boot() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    WINEARCH=win32 wineboot --init >/dev/null 2>&1 || wineboot --init >/dev/null 2>&1 || true
  fi
  if ! grep -qF "\"Debugger\"=\"$ct_wine_no_debugger\"" "$WINEPREFIX/system.reg" 2>/dev/null; then
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d "$ct_wine_no_debugger" /f >/dev/null 2>&1 || true
  fi
}
