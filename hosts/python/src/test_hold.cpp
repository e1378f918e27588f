// SPDX-License-Identifier: MIT
// The test hold (test_hold.h).
#include "test_hold.h"

#if CTFILTER_TEST_HOLD
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ctpy {

namespace {

// Parks threads at holdPoint() until a test lets them go. testHoldArm() sets how many passes will
// wait; each pass that waits takes one from that count and shows up in testHolding(), and
// testRelease() or the time limit ends its wait. The controls and the waiting threads share one
// TestHold, read and changed under its mutex.
constexpr auto kHoldGiveUp = std::chrono::seconds(30);

struct TestHold {
    std::mutex lock;
    std::condition_variable changed;
    int armed = 0;
    int holding = 0;
    bool released = true;
    int timeouts = 0;
};

TestHold& testHold() {
    // Allocated once and not deleted, so a thread still waiting at process exit does not lose its
    // mutex.
    static TestHold* instance = new TestHold;
    return *instance;
}

void testHoldArm(int count) {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.armed = count;
    // A count of zero or less also frees the threads already waiting.
    hold.released = count <= 0;
    hold.timeouts = 0;
    hold.changed.notify_all();
}

int testHolding() {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    return hold.holding;
}

void testRelease() {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.armed = 0;
    hold.released = true;
    hold.changed.notify_all();
}

int testTimeouts() {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    return hold.timeouts;
}

} // namespace

void holdPoint(bool* passed) {
    if (*passed) {
        return;
    }
    *passed = true;
    TestHold& hold = testHold();
    std::unique_lock<std::mutex> guard(hold.lock);
    if (hold.armed <= 0) {
        return;
    }
    --hold.armed;
    ++hold.holding;
    hold.changed.notify_all();
    // The wait gives up the mutex, so the controls can run meanwhile.
    if (!hold.changed.wait_for(guard, kHoldGiveUp, [&] { return hold.released; })) {
        ++hold.timeouts;
    }
    --hold.holding;
    hold.changed.notify_all();
}

void defineTestHold(pybind11::module_& m) {
    m.def("_test_hold", &testHoldArm, pybind11::arg("count"));
    m.def("_test_holding", &testHolding);
    m.def("_test_release", &testRelease);
    m.def("_test_timeouts", &testTimeouts);
}

} // namespace ctpy
#endif
