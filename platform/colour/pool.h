// SPDX-License-Identifier: MIT
// The colour library's own small pool of threads, which splits one long
// conversion (a row) into parts worked at the same time.
//
// A call of runInParts hands out parts of [0, count) to the calling thread
// and to idle workers and returns when every part is done. Many host threads
// may call it at once: each publishes its own job in a slot of a fixed table,
// and the workers take parts of whichever job is open. Publishing, taking a
// part and waiting for the parts use atomics only; a lock is taken only to
// wake workers that went to sleep after a while without work.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ct::colour {

// Works on items [begin, end) of the job described by context.
using PartFunction = void (*)(const void* context, size_t begin, size_t end);

// The most threads that work on one call, the calling thread included.
constexpr int32_t kMaxThreads = 64;

// Runs function over [0, count) in parts of at least minimumPart items (the
// last may be shorter), on the calling thread and up to threads() - 1 pool
// workers. Never fails: without workers the caller does every part itself.
void runInParts(PartFunction function, const void* context, size_t count,
                size_t minimumPart) noexcept;

// Threads per call: n >= 1 sets it (at most kMaxThreads), 0 restores the
// default (the environment variable CTCOLOUR_THREADS when it holds a number
// from 1 up, else the processors online, at most 8). Negative values are
// ignored.
void setThreads(int32_t threads) noexcept;
int32_t threads() noexcept;

} // namespace ct::colour
