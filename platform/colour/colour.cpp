// SPDX-License-Identifier: MIT
// The stand-in colour conversion library, as the module calls it: converters
// created, used once per row and destroyed. A converter takes the host
// settings in force on the creating thread (platform/colour/settings.h) and converts
// ink pixels (yellow, magenta, cyan, black) by them: the device formula to
// blue, green, red, 0 (the default), an ICC transform to the same layout, or
// the inks themselves as cyan, magenta, yellow, black.
//
// Converters are small integers into a table, so a handle is 32 bits on every
// target. The table is a fixed set of chunk pointers, each chunk a fixed
// array of slots, and neither moves once made: a convert finds its slot with
// two atomic loads and marks it in use with one atomic add on the slot's own
// cache line, so converters on different threads share nothing per row.
// Creating and destroying take the table's lock; a destroy waits until no
// convert is inside the slot (only a host that converts through a handle it is
// destroying at the same moment ever makes it wait).
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/interface/colour.h"
#include "platform/colour/conversion.h"
#include "platform/colour/test_control.h"
#include "platform/colour/testing.h"

namespace {

constexpr int32_t kFailed = 0;

// Handles are slot index + 1, so that 0 is never a handle; freed slots are
// taken again first, lowest first.
constexpr size_t kChunkSlots = 1024;
constexpr size_t kChunks = 1024;
constexpr size_t kMaxConverters = kChunkSlots * kChunks;

constexpr uint32_t kLive = 0x80000000u;  // the slot holds a converter
constexpr uint32_t kUsers = 0x7FFFFFFFu; // converts inside the slot now

struct alignas(64) Slot {
    std::atomic<uint32_t> state{0};
    // Written only while no convert can be inside (before the slot turns live
    // and after its users drained), read only by converts inside it.
    const CtColourSettings* settings = nullptr;
};

struct Table {
    std::atomic<Slot*> chunks[kChunks] = {};
    std::mutex lock;        // creating and destroying
    std::vector<bool> live; // by handle - 1, under the lock
    std::atomic<int32_t> liveCount{0};
};

Table& table() {
    // Never destroyed: converts may still come while the process ends.
    static Table* t = new Table;
    return *t;
}

Slot* findSlot(const Table& t, uint32_t handle) {
    if (handle == 0 || handle > kMaxConverters) {
        return nullptr;
    }
    const size_t index = handle - 1;
    Slot* chunk = t.chunks[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[index % kChunkSlots];
}

// Counts a convert into a live slot; false when the slot holds no converter.
bool enter(Slot& slot) {
    uint32_t state = slot.state.load(std::memory_order_relaxed);
    do {
        if ((state & kLive) == 0) {
            return false;
        }
    } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
    return true;
}

void leave(Slot& slot) {
    slot.state.fetch_sub(1, std::memory_order_release);
}

// Lock held.
bool isLive(const Table& t, uint32_t handle) {
    return handle != 0 && handle <= t.live.size() && t.live[handle - 1];
}

} // namespace

extern "C" {

CT_COLOUR_API int32_t CT_CALL converterCreate(uint32_t* handle, int32_t sourceKind,
                                              int32_t destinationKind, ConverterParams* params) {
    if (ct::colour::testing::watching() &&
        ct::colour::testing::noteCreate(handle, sourceKind, destinationKind, params)) {
        return kFailed;
    }
    if (handle == nullptr || params == nullptr || params->size != CT_CONVERTER_PARAMS_SIZE ||
        sourceKind != CT_COLOUR_KIND_YMCK || destinationKind != CT_COLOUR_KIND_BGR0) {
        return kFailed;
    }
    const CtColourSettings* settings = ct::colour::currentSettings();
    Table& t = table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        size_t index = 0;
        while (index < t.live.size() && t.live[index]) {
            ++index;
        }
        Slot* chunk = index < kMaxConverters
                          ? t.chunks[index / kChunkSlots].load(std::memory_order_relaxed)
                          : nullptr;
        if (index < kMaxConverters && chunk == nullptr) {
            chunk = new (std::nothrow) Slot[kChunkSlots];
            t.chunks[index / kChunkSlots].store(chunk, std::memory_order_release);
        }
        bool room = chunk != nullptr;
        if (room && index == t.live.size()) {
            try {
                t.live.push_back(false);
            } catch (const std::bad_alloc&) {
                room = false;
            }
        }
        if (room) {
            Slot& slot = chunk[index % kChunkSlots];
            slot.settings = settings;
            slot.state.store(kLive, std::memory_order_release);
            t.live[index] = true;
            t.liveCount.fetch_add(1, std::memory_order_relaxed);
            *handle = static_cast<uint32_t>(index + 1);
            return CT_COLOUR_OK;
        }
    }
    ct::colour::release(settings);
    return kFailed;
}

CT_COLOUR_API int32_t CT_CALL converterConvert(uint32_t handle, const void* source,
                                               void* destination, int32_t pixels, int32_t arg5,
                                               int32_t arg6, int32_t arg7) {
    if (ct::colour::testing::watching() &&
        ct::colour::testing::noteConvert(handle, source, pixels, arg5, arg6, arg7)) {
        return kFailed;
    }
    Slot* slot = findSlot(table(), handle);
    if (slot == nullptr || pixels < 0 ||
        (pixels > 0 && (source == nullptr || destination == nullptr)) || !enter(*slot)) {
        return kFailed;
    }
    ct::colour::convertPixels(*slot->settings, static_cast<const uint8_t*>(source),
                              static_cast<uint8_t*>(destination), static_cast<size_t>(pixels));
    leave(*slot);
    return CT_COLOUR_OK;
}

CT_COLOUR_API void CT_CALL converterDestroy(uint32_t handle) {
    Table& t = table();
    const CtColourSettings* settings = nullptr;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (!isLive(t, handle)) {
            return;
        }
        Slot& slot = *findSlot(t, handle);
        slot.state.fetch_and(~kLive, std::memory_order_relaxed);
        while ((slot.state.load(std::memory_order_acquire) & kUsers) != 0) {
            std::this_thread::yield();
        }
        settings = slot.settings;
        slot.settings = nullptr;
        t.live[handle - 1] = false;
        t.liveCount.fetch_sub(1, std::memory_order_relaxed);
    }
    ct::colour::release(settings);
}

CT_COLOUR_API int32_t CT_CALL colourTestLiveConverters(void) {
    return table().liveCount.load(std::memory_order_relaxed);
}

} // extern "C"
