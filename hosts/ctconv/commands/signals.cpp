// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "hosts/ctconv/commands/progress.h"
#include "platform/kernel/host_services/replace.h"

namespace ctconv {

namespace {

// The exit status of a process ended by a signal, as the shell reports it.
constexpr int kSignalExitBase = 128;

sigset_t interrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void takeInterrupts() {
    // A write past RLIMIT_FSIZE fails with EFBIG ("File too large") instead
    // of ending the process, so that the failed output is discarded as any
    // other failed write is and nothing of it is left.
    signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = interrupts();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return; // the signals keep their default action: they end the process
    }
    try {
        std::thread([set] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            replaceAbandonAll();
            endProgressLine();
            _exit(kSignalExitBase + signal);
        }).detach();
    } catch (...) {
        // No thread to take them: let them end the process as they would.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

} // namespace ctconv
