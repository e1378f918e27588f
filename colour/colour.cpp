// The stand-in colour conversion library: one conversion, ink pixels (yellow,
// magenta, cyan, black) to screen pixels (blue, green, red, 0), the device
// conversion prepress tools apply without a profile.
//
// Converters are small integers into a table, so a handle is 32 bits on every
// target. The table, the planned failures and the records of the test control
// are guarded by one lock; the conversion itself runs outside it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "colour/convert.h"
#include "colour/test_control.h"
#include "host/colour.h"

namespace {

// Serves a C interface in two halves that share one State: create, convert and destroy manage
// integer handles, while the colourTest functions plan failures and read back what calls received.
// Create and convert record their arguments first, then apply a planned failure, then check the
// arguments, so refused calls are recorded and counted too. A caller creates a handle, converts
// with it as often as needed, then destroys it. The pixel loop comes from bestConvert and uses
// nothing in the State.
constexpr int32_t kFailed = 0;
constexpr size_t kPixelBytes = 4;

// Handles are table index + 1, so that 0 is never a handle. The table only
// grows; freed entries are taken again first.
constexpr size_t kMaxConverters = 1u << 20;

// Fields are touched only with lock held. liveCount equals the number of true entries in live.
struct State {
    std::mutex lock;
    std::vector<bool> live; // by handle - 1
    int32_t liveCount = 0;
    // Calls left until the planned failure, by kind of call; 0 means none is planned.
    int32_t failAt[ColourCallCount] = {};
    int64_t calls[ColourCallCount] = {};
    bool haveCreate = false;
    ColourTestCreateRecord lastCreate{};
    bool haveConvert = false;
    ColourTestConvertRecord lastConvert{};
};

// A function-local static is built on first use, so calls made during static initialisation work
// too.
State& state() {
    static State s;
    return s;
}

// Counts a call and tells whether it is the one planned to fail. Lock held.
bool plannedFailure(State& s, int32_t call) {
    ++s.calls[call];
    // With failAt at 2, the first call lowers it to 1 and goes on, the second lowers it to 0 and
    // fails, and later calls go on again: a plan fails one call only.
    if (s.failAt[call] > 0 && --s.failAt[call] == 0) {
        return true;
    }
    return false;
}

// Handle 0 must be ruled out first, because handle - 1 would wrap around.
bool isLive(const State& s, uint32_t handle) {
    return handle != 0 && handle <= s.live.size() && s.live[handle - 1];
}

} // namespace

extern "C" {

CT_COLOUR_API int32_t CT_CALL converterCreate(uint32_t* handle, int32_t sourceKind,
                                              int32_t destinationKind, ConverterParams* params) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);

    ColourTestCreateRecord& record = s.lastCreate;
    // Cleared so that blocks absent from this call read as zeros, not as an earlier call's bytes.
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
        if (params->block800 != nullptr) {
            record.hadBlock800 = 1;
            memcpy(record.block800, params->block800, sizeof record.block800);
        }
    }
    s.haveCreate = true;

    if (plannedFailure(s, ColourCallCreate)) {
        return kFailed;
    }
    if (handle == nullptr || params == nullptr || params->size != CT_CONVERTER_PARAMS_SIZE ||
        sourceKind != CT_COLOUR_KIND_YMCK || destinationKind != CT_COLOUR_KIND_BGR0) {
        return kFailed;
    }
    size_t index = 0;
    // Takes the lowest free entry: with handles 1, 2 and 3 given out and 2 destroyed, the next
    // create returns 2 again. A stale handle can therefore name a newer converter.
    while (index < s.live.size() && s.live[index]) {
        ++index;
    }
    if (index == s.live.size()) {
        // The limit matters only when every entry is live, since a freed one is found before the
        // table has to grow.
        if (index >= kMaxConverters) {
            return kFailed;
        }
        s.live.push_back(false);
    }
    s.live[index] = true;
    ++s.liveCount;
    *handle = static_cast<uint32_t>(index + 1);
    return CT_COLOUR_OK;
}

CT_COLOUR_API int32_t CT_CALL converterConvert(uint32_t handle, const void* source,
                                               void* destination, int32_t pixels, int32_t arg5,
                                               int32_t arg6, int32_t arg7) {
    State& s = state();
    {
        // The lock covers the record and the checks, and is released before the pixel loop so that
        // conversions can run in parallel. Destroying the handle meanwhile does not disturb the
        // loop, which never looks at the table.
        std::lock_guard<std::mutex> guard(s.lock);
        ColourTestConvertRecord& record = s.lastConvert;
        record.handle = handle;
        record.pixels = pixels;
        record.arg5 = arg5;
        record.arg6 = arg6;
        record.arg7 = arg7;
        record.sourceBytes = 0;
        if (source != nullptr && pixels > 0) {
            // Widened to 64 bits before multiplying, since a large pixel count times 4 would
            // overflow int32_t. The copy is then cut to the record's capacity, and only the first
            // sourceBytes bytes of the record belong to this call.
            const int64_t bytes = int64_t{pixels} * static_cast<int64_t>(kPixelBytes);
            record.sourceBytes = static_cast<int32_t>(
                bytes < CT_COLOUR_TEST_SOURCE_CAPACITY ? bytes : CT_COLOUR_TEST_SOURCE_CAPACITY);
            memcpy(record.source, source, static_cast<size_t>(record.sourceBytes));
        }
        s.haveConvert = true;

        if (plannedFailure(s, ColourCallConvert)) {
            return kFailed;
        }
        // Zero pixels on a live handle succeed, even with null buffers.
        if (!isLive(s, handle) || pixels < 0 ||
            (pixels > 0 && (source == nullptr || destination == nullptr))) {
            return kFailed;
        }
    }
    // Each channel: round((255 - ink) * (255 - black) / 255).
    ct::colour::bestConvert()(static_cast<const uint8_t*>(source),
                              static_cast<uint8_t*>(destination), static_cast<size_t>(pixels));
    return CT_COLOUR_OK;
}

CT_COLOUR_API void CT_CALL converterDestroy(uint32_t handle) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Handle 0, unknown handles and ones already destroyed are ignored, which keeps liveCount
    // right.
    if (isLive(s, handle)) {
        s.live[handle - 1] = false;
        --s.liveCount;
    }
}

CT_COLOUR_API void CT_CALL colourTestFailCall(int32_t call, int32_t n) {
    if (call < 0 || call >= ColourCallCount) {
        return;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counts from the next call: 1 fails that one, and 0 or less cancels the plan.
    s.failAt[call] = n > 0 ? n : 0;
}

CT_COLOUR_API void CT_CALL colourTestReset(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Drops plans and hides the last records, but keeps the call counts and live converters, so
    // tests compare counts before and after.
    for (int32_t& n : s.failAt) {
        n = 0;
    }
    s.haveCreate = false;
    s.haveConvert = false;
}

CT_COLOUR_API int64_t CT_CALL colourTestCalls(int32_t call) {
    if (call < 0 || call >= ColourCallCount) {
        return 0;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls[call];
}

CT_COLOUR_API int32_t CT_CALL colourTestLiveConverters(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.liveCount;
}

CT_COLOUR_API int32_t CT_CALL colourTestLastCreate(ColourTestCreateRecord* record) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Without a create since the last reset, returns 0 and leaves the caller's record untouched.
    if (!s.haveCreate || record == nullptr) {
        return 0;
    }
    *record = s.lastCreate;
    return 1;
}

CT_COLOUR_API int32_t CT_CALL colourTestLastConvert(ColourTestConvertRecord* record) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.haveConvert || record == nullptr) {
        return 0;
    }
    *record = s.lastConvert;
    return 1;
}

} // extern "C"
