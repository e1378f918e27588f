// SPDX-License-Identifier: MIT
// The kernel's bitmaps: storage the kernel owns, tracked in a registry so that
// a record is only ever freed of storage the kernel gave it, and the rows a
// module reads and a host stores.
#include "base/interface/kernel.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

// Sets up bitmap records, gives them zeroed storage where the kernel has to hold the rows, and
// copies single rows in and out. Set-up releases what the record held, works out the row size,
// then allocates a block and enters its address in one shared set; releasing a block takes it out
// again. Row reads and writes go to the host's callbacks when those are set, and otherwise to the
// block, bounded by the row count and stride noted at allocation. The mutex guards the set alone,
// not the fields of a record.
struct BitmapRegistry {
    std::mutex lock;
    std::unordered_set<const uint8_t*> storage;
};
BitmapRegistry& bitmaps() {
    static BitmapRegistry* registry = new BitmapRegistry; // outlives every thread
    return *registry;
}

// Clears the three storage fields whether or not the block was ours, so a second call on the same
// record finds null and frees nothing.
void freeStorage(BitmapRecord* bitmap) {
    uint8_t* storage = bitmap->storage;
    if (storage != nullptr) {
        bool ours;
        {
            BitmapRegistry& registry = bitmaps();
            std::lock_guard<std::mutex> guard(registry.lock);
            // Erasing is both the ownership test and the removal: it returns 1 for a registered
            // address and 0 for one the kernel did not allocate, which is then left alone.
            ours = registry.storage.erase(storage) != 0;
        }
        if (ours) {
            free(storage);
        }
    }
    bitmap->storage = nullptr;
    bitmap->storageRows = 0;
    bitmap->storageStride = 0;
}

} // namespace

// Counts registered blocks, not records: a bitmap that is streamed, empty or failed to allocate
// adds nothing.
int32_t liveBitmaps() {
    BitmapRegistry& registry = bitmaps();
    std::lock_guard<std::mutex> guard(registry.lock);
    return static_cast<int32_t>(registry.storage.size());
}

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

// A row is width * bitsPerPixel bits rounded up to whole bytes, with no
// padding between rows; row r of the storage starts at r * bytesPerLine.

void CT_CALL initBitmap(BitmapRecord* bitmap, uint32_t first, int32_t width, int32_t height,
                        int32_t bitsPerPixel) {
    noteServiceCall();
    if (bitmap == nullptr) {
        return;
    }
    // Must come before the early returns below, so that each of them leaves the record with null
    // storage and zero rows.
    freeStorage(bitmap);
    bitmap->first = first;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->flags |= CT_BITMAP_FLAG_SET_UP;
    bitmap->kernelFlags &= ~CT_BITMAP_KERNEL_NO_STORAGE;

    const bool sizeValid = width >= 0 && height >= 0 && bitsPerPixel >= 0;
    int64_t lineBytes = 0;
    if (sizeValid) {
        // Widened to 64 bits before multiplying, as two large int32 values would overflow. Width
        // 10 at 1 bit gives (10 + 7) / 8 = 2 bytes.
        lineBytes = (static_cast<int64_t>(width) * bitsPerPixel + 7) / 8;
    }
    const bool lineFits = sizeValid && lineBytes <= std::numeric_limits<int32_t>::max();
    bitmap->bytesPerLine = lineFits ? static_cast<int32_t>(lineBytes) : 0;
    if (!lineFits) {
        bitmap->kernelFlags |= CT_BITMAP_KERNEL_NO_STORAGE;
        return;
    }
    // The no-storage flag stays clear here and for an empty bitmap, so bitmapHasStorage answers 1
    // for both although storage is null.
    if (bitmap->rowSink != nullptr || bitmap->rowSource != nullptr) {
        return; // rows stream through the host
    }
    const uint64_t total = static_cast<uint64_t>(lineBytes) * static_cast<uint64_t>(height);
    if (total == 0) {
        return; // nothing to store
    }
    if (total > std::numeric_limits<size_t>::max() ||
        total > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max())) {
        bitmap->kernelFlags |= CT_BITMAP_KERNEL_NO_STORAGE;
        return;
    }
    // Zeroed, so a row read before it is stored comes back as zeros.
    uint8_t* storage = static_cast<uint8_t*>(calloc(static_cast<size_t>(total), 1));
    if (storage != nullptr) {
        // The insert can throw when memory runs out. An unregistered block would never be freed by
        // freeStorage, so it is released here, and the exception stays inside the C interface.
        try {
            BitmapRegistry& registry = bitmaps();
            std::lock_guard<std::mutex> guard(registry.lock);
            registry.storage.insert(storage);
        } catch (...) {
            free(storage);
            storage = nullptr;
        }
    }
    if (storage == nullptr) {
        bitmap->kernelFlags |= CT_BITMAP_KERNEL_NO_STORAGE;
        return;
    }
    bitmap->storage = storage;
    bitmap->storageRows = height;
    bitmap->storageStride = static_cast<int32_t>(lineBytes);
}

void CT_CALL getBitmapRow(BitmapRecord* bitmap, void* buffer, int32_t row, int32_t count) {
    noteServiceCall();
    if (buffer == nullptr || count <= 0) {
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The host's source gets row and count as passed, without a range check or zero fill.
    if (bitmap != nullptr && bitmap->rowSource != nullptr) {
        bitmap->rowSource(bitmap, row, out, count);
        return;
    }
    size_t copied = 0;
    if (bitmap != nullptr && bitmap->storage != nullptr && row >= 0 && row < bitmap->storageRows &&
        bitmap->storageStride > 0) {
        const int32_t stride = bitmap->storageStride; // a copy: packed fields bind no references
        // With a stride of 4 and a count of 10, 4 bytes are copied and the memset clears the other
        // 6; a row out of range leaves copied at 0, so the whole buffer is cleared.
        copied = static_cast<size_t>(std::min(count, stride));
        const uint8_t* source =
            bitmap->storage + static_cast<size_t>(row) * static_cast<size_t>(bitmap->storageStride);
        memcpy(out, source, copied);
    }
    memset(out + copied, 0, static_cast<size_t>(count) - copied);
}

int32_t CT_CALL bitmapHasStorage(const BitmapRecord* bitmap) {
    noteServiceCall();
    if (bitmap == nullptr) {
        return 0;
    }
    return (bitmap->kernelFlags & CT_BITMAP_KERNEL_NO_STORAGE) ? 0 : 1;
}

void CT_CALL freeBitmap(BitmapRecord* bitmap) {
    noteServiceCall();
    if (bitmap != nullptr) {
        freeStorage(bitmap);
    }
}

int32_t CT_CALL storeBitmapRow(uint32_t requestValue88, BitmapRecord* bitmap, uint8_t* row,
                               uint32_t flags, int32_t rowIndex, int32_t rowCount,
                               uint32_t requestValue16) {
    (void)requestValue88;
    (void)flags;
    (void)rowCount;
    (void)requestValue16;
    noteServiceCall();
    if (bitmap == nullptr || row == nullptr || bitmap->bytesPerLine <= 0) {
        return 1;
    }
    // A sink takes precedence over storage and receives rowIndex unchecked.
    if (bitmap->rowSink != nullptr) {
        bitmap->rowSink(bitmap, rowIndex, row, bitmap->bytesPerLine);
        return 1;
    }
    if (bitmap->storage != nullptr && rowIndex >= 0 && rowIndex < bitmap->storageRows &&
        bitmap->storageStride > 0) {
        const int32_t line = bitmap->bytesPerLine; // copies: packed fields bind no references
        const int32_t stride = bitmap->storageStride;
        // Bounded by the stride from allocation, so a bytesPerLine raised later cannot run into
        // the next row.
        const size_t n = static_cast<size_t>(std::min(line, stride));
        uint8_t* target = bitmap->storage + static_cast<size_t>(rowIndex) *
                                                static_cast<size_t>(bitmap->storageStride);
        memcpy(target, row, n);
    }
    return 1;
}

} // extern "C"
