// SPDX-License-Identifier: MIT
// fltSave: writes the host's 24-bit bitmap as a three-separation file.
//
// The host prepares the bitmap through its PrepareHook and gets it back through
// its RestoreHook, exactly once, after the file is closed. In between the saver
// checks the bitmap, obtains its buffers (before the file exists, so that a
// lack of memory leaves whatever the file held untouched), creates the file,
// writes the header and then every row as red, green and blue separation lines
// of width bytes each, testing every write and the final close.
#include <stdint.h>
#include <string.h>

#include "base/interface/kernel.h"
#include "module/codec/codec.h"
#include "module/codec/resources.h"
#include "module/codec/rows.h"
#include "module/format/layout.h"

namespace ct::codec {
namespace {

using namespace ct::format;

// The value PrepareHook receives as its sixth argument.
constexpr int32_t kPrepareOne = 1;

// Binary, create, truncate, read-write; the new file writable.
constexpr int32_t kCreateFlags = CT_O_BINARY | CT_O_TRUNC | CT_O_CREAT | CT_O_RDWR;
constexpr int32_t kCreateMode = CT_S_IWRITE;
static_assert(kCreateFlags == 0x8302 && kCreateMode == 0x80);

// Pixels split into this many separation lines.
constexpr int32_t kSavedBytesPerPixel = 3;
static_assert(kSavedBytesPerPixel == kSavedSeparationCount);

// Splits width blue, green, red pixels into their three components and puts
// them back into the row as the file stores them: red, then green, then blue.
void splitRow(rows::SplitFunction split, uint8_t* row, uint8_t* first, uint8_t* second,
              uint8_t* third, size_t width) {
    split(row, first, second, third, width);
    memcpy(row, third, width);
    memcpy(row + width, second, width);
    memcpy(row + 2 * width, first, width);
}

// Writes count bytes at the file's current position; false when the kernel
// took fewer.
bool writeExactly(int32_t handle, const void* buffer, int32_t count) {
    return writeFile(handle, buffer, count) == count;
}

// Everything between the two hooks. The file is closed before this returns,
// whatever happened, so the caller restores the hook only after the close.
// The separation buffers are the caller's, so that they outlive the file and
// are released after RestoreHook, as the last step of a save.
struct SeparationBuffers {
    BlockGuard first;
    BlockGuard second;
    BlockGuard third;
};

Status writeImage(const char* fileName, BitmapRecord& bitmap, uint8_t* rowBuffer,
                  SeparationBuffers& buffers) {
    if (bitmap.bitsPerPixel != kRgbBitsPerPixel) {
        return Status::BadBitsPerPixel;
    }

    // A record that cannot describe a 24-bit image is refused before anything
    // is created: no negative size, and rows long enough for their pixels (the
    // kernel hands over bytesPerLine bytes a row, and the split reads 3 x width).
    const int32_t width = bitmap.width;
    const int32_t height = bitmap.height;
    const int32_t bytesPerLine = bitmap.bytesPerLine;
    const int64_t pixelBytes = int64_t{kSavedBytesPerPixel} * width;
    if (width < 0 || height < 0 || bytesPerLine < pixelBytes) {
        return Status::BadFormat;
    }
    // The host's PrepareHook provides the row buffer; without one there is
    // nowhere to fetch a row into.
    if (height > 0 && rowBuffer == nullptr) {
        return Status::NoMemory;
    }
    // pixelBytes <= bytesPerLine, so the row write's count fits 32 bits.
    const int32_t rowBytes = static_cast<int32_t>(pixelBytes);

    // The three separation lines, 2 x width bytes each (never less than
    // width), obtained before the file is created so that a lack of memory
    // leaves an existing file as it was.
    int64_t separationBytes = 0;
    if (!multiply(width, 2, &separationBytes) || separationBytes > kMaxAllocation) {
        return Status::NoMemory;
    }
    BlockGuard& first = buffers.first;
    BlockGuard& second = buffers.second;
    BlockGuard& third = buffers.third;
    if (!first.obtain(separationBytes) || !second.obtain(separationBytes) ||
        !third.obtain(separationBytes)) {
        first.reset();
        second.reset();
        third.reset();
        return Status::NoMemory;
    }

    FileGuard file(openFile(fileName, kCreateFlags, kCreateMode));
    if (!file.isOpen()) {
        return Status::CreateFailed;
    }

    uint8_t header[kHeaderSize];
    buildHeader(fileName, width, height, kSavedSeparationCount, kSavedMaskSecond, header);
    if (!writeExactly(file.handle(), header, static_cast<int32_t>(kHeaderSize)) ||
        !seekTo(file.handle(), kPixelDataOffset)) {
        return Status::WriteFailed;
    }

    // The file receives the image's rows from top to bottom: with row order 1
    // the first stored row is the top one, otherwise the last one is.
    const bool topDown = bitmap.rowOrder == CT_ROW_ORDER_TOP_FIRST;
    const rows::SplitFunction split = rows::fastest().split;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t row = topDown ? i : height - 1 - i;
        getBitmapRow(&bitmap, rowBuffer, row, bytesPerLine);
        splitRow(split, rowBuffer, first.get(), second.get(), third.get(),
                 static_cast<size_t>(width));
        if (!writeExactly(file.handle(), rowBuffer, rowBytes)) {
            return Status::WriteFailed;
        }
    }

    // The kernel may still hold written data; the close tells whether it
    // reached the file.
    if (!file.close()) {
        return Status::WriteFailed;
    }
    return Status::Success;
}

} // namespace

Status save(SaveRequest& request) noexcept {
    BitmapRecord* bitmap = request.bitmap;
    // Owned by this call and handed to both hooks by address; only the hooks
    // give them meaning. They start at zero so a hook never reads garbage.
    uint32_t state1 = 0;
    uint32_t state2 = 0;
    uint8_t* rowBuffer = nullptr;
    SeparationBuffers buffers;

    const int32_t prepared = request.prepareHook(
        bitmap, &state1, request.prepareArgument3, &request.hookField, &rowBuffer, kPrepareOne,
        request.prepareArgument7, request.prepareArgument8, &state2);

    // A failed preparation is handed back as the hook gave it.
    const Status status = prepared < 1 ? static_cast<Status>(prepared)
                                       : writeImage(request.fileName, *bitmap, rowBuffer, buffers);

    // The file is closed by now; the separation buffers go after the hook.
    request.restoreHook(bitmap, &state1, &request.hookField, &rowBuffer, &state2);
    return status;
}

} // namespace ct::codec
