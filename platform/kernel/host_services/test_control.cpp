// SPDX-License-Identifier: MIT
// The kernel's test control: planned failures of services and the counts of
// what is live, for our tests. The counters are process-global.
//
// A service checks one flag that is off until a test plans a failure or asks
// for the calls of a service; only then does every call count and look for a
// planned failure. Without a test the services touch no counter another
// thread writes, so threads calling them at once never wait for each other's
// cache lines.
#include "platform/kernel/host_services/test_control.h"

#include <stdint.h>

#include <atomic>

#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

struct ServiceControl {
    std::atomic<int64_t> calls{0};
    std::atomic<int32_t> failIn{0}; // the call that fails, counted from now; 0 = none
};
ServiceControl g_services[KernelServiceCount];
// Set for good by the first kernelTestFailCall or kernelTestCalls.
std::atomic<bool> g_testing{false};

void startTesting() {
    if (!g_testing.load(std::memory_order_relaxed)) {
        g_testing.store(true);
    }
}

} // namespace

bool callFails(KernelService service) {
    noteServiceCall();
    if (!g_testing.load(std::memory_order_relaxed)) {
        return false;
    }
    ServiceControl& control = g_services[service];
    control.calls.fetch_add(1, std::memory_order_relaxed);
    int32_t n = control.failIn.load(std::memory_order_relaxed);
    while (n > 0) {
        if (control.failIn.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            return n == 1;
        }
    }
    return false;
}

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

void CT_CALL kernelTestFailCall(int32_t service, int32_t n) {
    if (service >= 0 && service < KernelServiceCount) {
        startTesting();
        g_services[service].failIn.store(n > 0 ? n : 0);
    }
}

void CT_CALL kernelTestReset(void) {
    for (ServiceControl& control : g_services) {
        control.failIn.store(0);
    }
}

int64_t CT_CALL kernelTestCalls(int32_t service) {
    if (service < 0 || service >= KernelServiceCount) {
        return 0;
    }
    startTesting();
    return g_services[service].calls.load();
}

int32_t CT_CALL kernelTestLiveHandles(void) {
    return liveHandles();
}

int32_t CT_CALL kernelTestLiveBlocks(void) {
    return liveBlocks();
}

int32_t CT_CALL kernelTestLiveBitmaps(void) {
    return liveBitmaps();
}

int32_t CT_CALL kernelTestReservedSlots(void) {
    return reservedSlots();
}

} // extern "C"
