// SPDX-License-Identifier: MIT
// The kernel's memory: blocks from malloc, counted while they are live.
#include "base/interface/kernel.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <limits>

#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

// Raised by one for each block that allocate or allocateBlock hands out and lowered by one for
// each non-null release; failed requests leave it alone.
std::atomic<int32_t> g_liveBlocks{0};

} // namespace

int32_t liveBlocks() {
    return g_liveBlocks.load();
}

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

void* CT_CALL allocate(int32_t count) {
    if (callFails(KernelServiceAllocate) || count < 0) {
        return nullptr;
    }
    // malloc(0) may return null, which a caller could not tell from failure, so an empty request
    // still gets one byte.
    void* block = malloc(count == 0 ? 1 : static_cast<size_t>(count));
    if (block != nullptr) {
        g_liveBlocks.fetch_add(1);
    }
    return block;
}

void CT_CALL release(void* block) {
    noteServiceCall();
    if (block != nullptr) {
        free(block);
        g_liveBlocks.fetch_sub(1);
    }
}

void* CT_CALL allocateBlock(int32_t count, int32_t size) {
    if (callFails(KernelServiceAllocateBlock) || count < 0 || size < 0) {
        return nullptr;
    }
    // Widened before multiplying, so the product cannot wrap: 65536 * 65536 gives 4294967296,
    // which a 32-bit size_t fails below instead of becoming 0.
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
    if (bytes > std::numeric_limits<size_t>::max() ||
        bytes > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max())) {
        return nullptr;
    }
    // Unlike allocate, this hands out zeroed memory.
    void* block = calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
    if (block != nullptr) {
        g_liveBlocks.fetch_add(1);
    }
    return block;
}

} // extern "C"
