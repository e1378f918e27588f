// SPDX-License-Identifier: MIT
// Interrupts on Windows: Ctrl-C, Ctrl-Break and the console being closed (or
// the user logging off, the system shutting down) reach a handler of the
// console, which the system runs on a thread of its own. It removes every
// temporary of the run and ends ctconv with the status a shell gives a
// program ended by SIGINT (130), or SIGTERM (143) when the console goes away,
// as ctconv on Linux ends on those signals.
#include <signal.h>
#include <stdlib.h>
#include <windows.h>

#include "hosts/ctconv/commands/signals.h"
#include "platform/kernel/host_services/replace.h"

namespace ctconv {

namespace {

// The exit status of a process ended by a signal, as the shell reports it.
constexpr int kSignalExitBase = 128;

BOOL WINAPI onConsoleEvent(DWORD event) {
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    replaceAbandonAll();
    _exit(kSignalExitBase + signal);
}

} // namespace

void takeInterrupts() {
    // Without a handler the events keep their default action: they end the
    // process (and its temporaries stay, hidden, as after a kill).
    (void)SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

} // namespace ctconv
