// SPDX-License-Identifier: MIT
// The module's boundary: the loader notifications and the three operations.
// Nothing thrown inside may cross it; the operations are noexcept throughout.
#include <stdint.h>

#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "module/codec/codec.h"
#include "module/codec/status.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The per-thread slot reserved at process attach. Written once, before any
// operation can run; read by nothing but the detach notifications.
int32_t g_threadSlot = -1;

// The size of the per-thread block the thread that attaches the module to the
// process is given; threads that attach later get none.
constexpr int32_t kThreadBlockCount = 12;
constexpr int32_t kThreadBlockSize = 1;

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kThreadAttach = 2;
constexpr uint32_t kThreadDetach = 3;

// Gives back the calling thread's block, when it holds one, and clears the
// slot so that a later detach on the same thread finds nothing to release.
void releaseThreadBlock() {
    if (void* block = slotGet(g_threadSlot); block != nullptr) {
        slotSet(g_threadSlot, nullptr);
        release(block);
    }
}

// `processEnding` is true when the process detach comes because the process
// ends (not because the module is unloaded).
int32_t onNotification(uint32_t reason, bool processEnding) {
    switch (reason) {
    case kProcessAttach: {
        const int32_t slot = slotReserve();
        if (slot == -1) {
            return 0;
        }
        g_threadSlot = slot;
        void* block = allocateBlock(kThreadBlockCount, kThreadBlockSize);
        if (block == nullptr) {
            return 0; // the slot stays reserved
        }
        slotSet(slot, block);
        return 1;
    }
    case kThreadDetach:
        releaseThreadBlock();
        return 1;
    case kProcessDetach:
        // Unloaded while the process goes on: the block of the thread that
        // unloads it would otherwise be lost (the slot itself stays taken, as
        // there is no call that frees one). When the process ends nothing is
        // given back: other threads are gone and so may the kernel be.
        if (!processEnding) {
            releaseThreadBlock();
        }
        return 1;
    case kThreadAttach:
    default:
        return 1;
    }
}

} // namespace

extern "C" {

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept {
    (void)instance;
    // For a process detach, reserved is null when the module is unloaded and
    // not null when the process ends.
    return onNotification(reason, reserved != nullptr);
}
#else
CT_EXPORT int32_t DllMain(void* instance, uint32_t reason, void* reserved) noexcept {
    (void)instance;
    return onNotification(reason, reserved != nullptr);
}
#endif

CT_EXPORT FilterStatus CT_CALL fltInfo(InfoRequest* request) noexcept {
    return ct::toFilterStatus(ct::codec::probe(*request));
}

CT_EXPORT FilterStatus CT_CALL fltLoad(LoadRequest* request) noexcept {
    return ct::toFilterStatus(ct::codec::load(*request));
}

CT_EXPORT FilterStatus CT_CALL fltSave(SaveRequest* request) noexcept {
    return ct::toFilterStatus(ct::codec::save(*request));
}

} // extern "C"
