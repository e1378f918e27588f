# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The environment every Windows program of the tests runs in under Wine, set
# up in one place for scripts/test (through common.sh) and scripts/wine-run
# (which CTest runs each Windows test through). Sourced; changes no folder
# and no shell options.
#
#   CT_WINE_ARCH       win32 (the default) or win64: which programs run, and
#                      so which prefix (a 64-bit program needs a 64-bit one)
#   WINEPREFIX         win32: the caller's, else ${TMPDIR:-/tmp}/ctfilter-wine-UID;
#                      win64: CT_WINE64PREFIX, else ${TMPDIR:-/tmp}/ctfilter-wine64-UID
#   CT_WINEDEBUG       Wine's debug channels (WINEDEBUG), none unless given:
#                      CT_WINEDEBUG=+thread,+process,+loaddll ctest ...
#   WINEDLLOVERRIDES   the caller's, else no Wine Mono or Gecko: the tests
#                      need neither, and their installers would ask.

# ct_wine_env: exports the variables above.
ct_wine_env() {
  export WINEDEBUG="${CT_WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  export CT_WINE_ARCH="${CT_WINE_ARCH:-win32}"
  # The 32-bit prefix is remembered, so that WINEPREFIX goes back to it after
  # a 64-bit stage.
  export CT_WINE32PREFIX="${CT_WINE32PREFIX:-${WINEPREFIX:-${TMPDIR:-/tmp}/ctfilter-wine-$(id -u)}}"
  if [ "$CT_WINE_ARCH" = win64 ]; then
    export WINEPREFIX="${CT_WINE64PREFIX:-${TMPDIR:-/tmp}/ctfilter-wine64-$(id -u)}"
  else
    export WINEPREFIX="$CT_WINE32PREFIX"
  fi
}

# ct_wine_boot: makes the prefix (of CT_WINE_ARCH) unless it is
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
    WINEARCH="$CT_WINE_ARCH" wineboot --init >/dev/null 2>&1 || wineboot --init >/dev/null 2>&1 || true
  fi
  if ! grep -qF "\"Debugger\"=\"$ct_wine_no_debugger\"" "$WINEPREFIX/system.reg" 2>/dev/null; then
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d "$ct_wine_no_debugger" /f >/dev/null 2>&1 || true
  fi
}

# One Wine server for a whole run of Windows tests. Left to itself, each test
# process starts a server or finds one, and a server ends three seconds
# after its last process; while it ends (writing the registry back) it still
# accepts connections, so a test that connects then has its connection reset
# ("wine client error:0: recvmsg: Connection reset by peer"). A server kept
# up from before the first test to after the last never ends under a test.
#
# ct_wine_server_start: waits for a server of WINEPREFIX that is ending to be
# gone, then starts one that stays until ct_wine_server_stop, and with it
# Wine's system processes (services, devices, the desktop), which the first
# program of a server starts and which live as long as the server: started
# by a test, they would hold that test's output open, and CTest would wait
# for it to its timeout. So a first program is run here, its input and
# output nowhere, as are the server's. The prefix must exist (ct_wine_boot).
#
# A server still up after ten seconds is not ending: one an interrupted run
# kept up (its stop never ran), which would never end by itself. It is
# stopped, so that this run's server starts clean rather than waiting on it.
ct_wine_server_start() {
  if ! timeout 10 wineserver -w </dev/null >/dev/null 2>&1; then
    ct_wine_server_stop
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

# ct_wine_server_stop: ends WINEPREFIX's server, if one runs, and waits until
# it is gone.
ct_wine_server_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
