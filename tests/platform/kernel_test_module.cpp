// SPDX-License-Identifier: MIT
// A tiny library for the kernel's loading code: it counts the notifications
// its DllMain receives, or refuses to be loaded at all.
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "base/interface/platform.h"

namespace {
std::atomic<int32_t> g_counts[4];
std::atomic<int32_t*> g_watch{nullptr};
} // namespace

extern "C" {

CT_EXPORT int32_t DllMain(void*, uint32_t reason, void*) {
#if defined(CT_TEST_MODULE_REFUSES)
    setenv("CT_TEST_MODULE_REFUSED", "1", 1);
    return reason == 1 ? 0 : 1;
#else
    if (reason < 4) {
        g_counts[reason].fetch_add(1);
        if (int32_t* watch = g_watch.load()) {
            watch[reason] = g_counts[reason].load();
        }
    }
    return 1;
#endif
}

// From now on the counts (by reason, 0 to 3) are mirrored into counts, so a
// test still sees them after the library is unmapped.
CT_EXPORT void testModuleWatch(int32_t* counts) {
    for (int i = 0; i < 4; ++i) {
        counts[i] = g_counts[i].load();
    }
    g_watch.store(counts);
}

} // extern "C"
