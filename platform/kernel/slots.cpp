// SPDX-License-Identifier: MIT
// The kernel's per-thread slots: a fixed table of indexes, reserved for good
// (the platform has no call that frees one), each holding a value per thread.
#include "base/interface/kernel.h"

#include <stdint.h>

#include <atomic>

#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

// As many as a real platform has (64 in the process block and 1,024 more on
// demand): a module that is loaded and unloaded again and again takes one each
// time and never gives it back.
constexpr int32_t kSlotCount = 1088;
std::atomic<bool> g_slotReserved[kSlotCount];
thread_local void* t_slotValues[kSlotCount];
std::atomic<int32_t> g_reservedSlots{0};

} // namespace

int32_t reservedSlots() {
    return g_reservedSlots.load();
}

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

int32_t CT_CALL slotReserve(void) {
    if (callFails(KernelServiceSlotReserve)) {
        return -1;
    }
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        bool expected = false;
        if (g_slotReserved[slot].compare_exchange_strong(expected, true)) {
            g_reservedSlots.fetch_add(1);
            return slot;
        }
    }
    return -1;
}

void CT_CALL slotSet(int32_t slot, void* value) {
    noteServiceCall();
    if (slot >= 0 && slot < kSlotCount && g_slotReserved[slot].load()) {
        t_slotValues[slot] = value;
    }
}

void* CT_CALL slotGet(int32_t slot) {
    noteServiceCall();
    if (slot >= 0 && slot < kSlotCount && g_slotReserved[slot].load()) {
        return t_slotValues[slot];
    }
    return nullptr;
}

} // extern "C"
