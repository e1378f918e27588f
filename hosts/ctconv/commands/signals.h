// SPDX-License-Identifier: MIT
// Interrupts: SIGINT, SIGTERM and SIGHUP end ctconv without leaving anything
// behind. They are taken by a thread of their own (sigwait), never by code in
// a signal handler: the thread removes every temporary of the run (the
// kernel's replaceAbandonAll, which also stops every save and write still
// going) and exits with 128 + the signal.
#pragma once

namespace ctconv {

// Called first thing, before any other thread exists: the signals are blocked
// in the calling thread and so in every thread started after it.
void takeInterrupts();

} // namespace ctconv
