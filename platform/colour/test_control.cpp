// SPDX-License-Identifier: MIT
// The test control of the colour library: planned failures, call counts and
// copies of the last calls, behind one lock that only watched calls take.
#include <string.h>

#include <mutex>

#include "platform/colour/test_control.h"
#include "platform/colour/testing.h"

namespace ct::colour::testing {

// Keeps one locked state in which tests plan failures and from which they read back counts and
// copies of calls. noteCreate and noteConvert first record the call if recording is on, then ask
// plannedFailure whether it must fail, so a call that fails on purpose is still counted. Whatever
// changes the recording switch or a planned countdown recomputes g_watching before releasing the
// lock whenever its value could change. g_iccThroughTransform stands apart: it is a plain atomic
// switch outside the lock.
std::atomic<bool> g_watching{false};
std::atomic<bool> g_iccThroughTransform{false};

namespace {

constexpr int64_t kPixelBytes = 4;

struct State {
    std::mutex lock;
    bool recording = false;
    int32_t failAt[ColourCallCount] = {};
    int64_t calls[ColourCallCount] = {};
    bool haveCreate = false;
    ColourTestCreateRecord lastCreate{};
    bool haveConvert = false;
    ColourTestConvertRecord lastConvert{};
};

State& state() {
    static State* s = new State; // never destroyed: calls may come while the process ends
    return *s;
}

// Whether calls need to come here at all. Lock held.
void updateWatching(const State& s) {
    bool any = s.recording;
    for (const int32_t n : s.failAt) {
        any = any || n > 0;
    }
    // Relaxed order is enough because the flag publishes no data; everything it hints at is read
    // under the lock.
    g_watching.store(any, std::memory_order_relaxed);
}

// Counts down a planned failure; true for the call planned to fail. Lock held.
bool plannedFailure(State& s, int32_t call) {
    // The test for a positive count keeps an unplanned 0 from going negative. With n = 3 the count
    // goes 3, 2, 1 over two calls that pass, and the third call brings it to 0 and fails; later
    // calls pass again.
    if (s.failAt[call] > 0 && --s.failAt[call] == 0) {
        updateWatching(s);
        return true;
    }
    return false;
}

} // namespace

bool noteCreate(const uint32_t* handle, int32_t sourceKind, int32_t destinationKind,
                const ConverterParams* params) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.recording) {
        ++s.calls[ColourCallCreate];
        ColourTestCreateRecord& record = s.lastCreate;
        // Clears what an earlier create left, so blocks this call did not pass read as zeros.
        memset(&record, 0, sizeof record);
        record.sourceKind = sourceKind;
        record.destinationKind = destinationKind;
        record.hadHandle = handle != nullptr;
        record.hadParams = params != nullptr;
        if (params != nullptr) {
            memcpy(record.params, params, sizeof record.params);
            if (params->block8 != nullptr) {
                record.hadBlock8 = 1;
                memcpy(record.block8, params->block8, sizeof record.block8);
            }
            if (params->formatBlock != nullptr) {
                record.hadFormatBlock = 1;
                memcpy(record.formatBlock, params->formatBlock, sizeof record.formatBlock);
            }
        }
        s.haveCreate = true;
    }
    // Outside the recording branch, so a planned failure works with recording off.
    return plannedFailure(s, ColourCallCreate);
}

bool noteConvert(uint32_t handle, const void* source, int32_t pixels, int32_t arg5, int32_t arg6,
                 int32_t arg7) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.recording) {
        ++s.calls[ColourCallConvert];
        ColourTestConvertRecord& record = s.lastConvert;
        record.handle = handle;
        record.pixels = pixels;
        record.arg5 = arg5;
        record.arg6 = arg6;
        record.arg7 = arg7;
        record.sourceBytes = 0;
        if (source != nullptr && pixels > 0) {
            // Widened before multiplying, since a large pixel count times 4 would overflow 32
            // bits. 5000 pixels give 20000 bytes, of which 16384 are kept (4096 pixels), while
            // record.pixels still says 5000.
            const int64_t bytes = int64_t{pixels} * kPixelBytes;
            record.sourceBytes = static_cast<int32_t>(
                bytes < CT_COLOUR_TEST_SOURCE_CAPACITY ? bytes : CT_COLOUR_TEST_SOURCE_CAPACITY);
            // Only the first sourceBytes bytes belong to this call; the rest of the buffer is not
            // cleared.
            memcpy(record.source, source, static_cast<size_t>(record.sourceBytes));
        }
        s.haveConvert = true;
    }
    return plannedFailure(s, ColourCallConvert);
}

} // namespace ct::colour::testing

using ct::colour::testing::state;
using ct::colour::testing::State;

extern "C" {

CT_COLOUR_API void CT_CALL colourTestRecord(int32_t on) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Switching off keeps the counts and last records readable.
    s.recording = on != 0;
    ct::colour::testing::updateWatching(s);
}

CT_COLOUR_API void CT_CALL colourTestIccThroughTransform(int32_t on) {
    ct::colour::testing::g_iccThroughTransform.store(on != 0, std::memory_order_relaxed);
}

CT_COLOUR_API void CT_CALL colourTestFailCall(int32_t call, int32_t n) {
    if (call < 0 || call >= ColourCallCount) {
        return;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces any countdown already running for this call; a negative n cancels like 0.
    s.failAt[call] = n > 0 ? n : 0;
    ct::colour::testing::updateWatching(s);
}

CT_COLOUR_API void CT_CALL colourTestReset(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (int32_t& n : s.failAt) {
        n = 0;
    }
    // Dropping the flag is enough: the old bytes stay, but colourTestLastCreate returns 0 until
    // another create is recorded.
    s.haveCreate = false;
    s.haveConvert = false;
    ct::colour::testing::updateWatching(s);
}

CT_COLOUR_API int64_t CT_CALL colourTestCalls(int32_t call) {
    if (call < 0 || call >= ColourCallCount) {
        return 0;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls[call];
}

CT_COLOUR_API int32_t CT_CALL colourTestLastCreate(ColourTestCreateRecord* record) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.haveCreate || record == nullptr) {
        return 0;
    }
    *record = s.lastCreate;
    return 1;
}

CT_COLOUR_API int32_t CT_CALL colourTestLastConvert(ColourTestConvertRecord* record) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // On a 0 return the caller's record is left untouched.
    if (!s.haveConvert || record == nullptr) {
        return 0;
    }
    *record = s.lastConvert;
    return 1;
}

} // extern "C"
