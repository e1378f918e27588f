// SPDX-License-Identifier: MIT
// fltLoad: decodes a file row by row, top to bottom, into the host's bitmap
// through its RowCallback.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/interface/kernel.h"
#include "module/codec/cmyk.h"
#include "module/codec/codec.h"
#include "module/codec/resources.h"
#include "module/codec/rows.h"
#include "module/format/layout.h"

namespace ct::codec {
namespace {

using namespace ct::format;

// The file is opened binary and read-only.
constexpr int32_t kOpenFlags = CT_O_BINARY | CT_O_RDONLY;
constexpr int32_t kOpenMode = CT_S_IREAD;

// Work buffers. The pixel buffers (converter source and decoded row) take
// 5 x width bytes but never less than four bytes for each of width + 1
// pixels; the separation lines take 2 x width bytes but never less than
// width + 1. The most a buffer must hold is a padded converted row,
// 4 x (width + 1) bytes, and a padded line, width + 1: the multiples hold them
// only from width 4 and width 1 on, so the floors cover narrow images and
// width 0. The multiples themselves are the counts the module has always
// asked allocate for, and they fix the widest image it loads (5 x width must
// fit allocate's signed 32-bit count, else NoMemory), which hosts and our tests
// see; so they stay, and the spare byte a pixel in them is never touched.
constexpr int64_t kPixelBufferPerPixel = 5;
constexpr int64_t kPixelBufferPerPaddedPixel = 4;
constexpr int64_t kSeparationBufferPerPixel = 2;

enum Buffer { kSource, kRow, kSeparation1, kSeparation2, kSeparation3, kSeparation4, kBufferCount };

constexpr int64_t largerOf(int64_t a, int64_t b) {
    return a > b ? a : b;
}

// Reads one separation line. Bytes the file cannot give are zero. Once a read
// has come back short the file has ended, and no further read is made: the
// rest of the rows are zero without costing a call each.
void readLine(int32_t handle, uint8_t* line, int32_t length, bool* ended) {
    int32_t got = 0;
    if (!*ended) {
        got = readFile(handle, line, length);
        if (got < length) {
            *ended = true;
            got = got < 0 ? 0 : got;
        } else {
            got = length;
        }
    }
    if (got < length) {
        memset(line + got, 0, static_cast<size_t>(length - got));
    }
}

// Reads the digits of a pixel count at offset and converts them.
Status readPixelCount(int32_t handle, int64_t offset, int32_t* value) {
    char digits[kPixelCountDigits];
    if (!seekTo(handle, offset) || !readExactly(handle, digits, kPixelCountDigits)) {
        return Status::ReadFailed;
    }
    if (!parsePixelCount(digits, sizeof digits, value)) {
        return Status::BadFormat;
    }
    return Status::Success;
}

// What the loader reads of the header.
struct Header {
    int8_t separations = 0;
    int32_t bitsPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Separation count, mask, and the image's size; nothing else of the header is
// read.
Status readHeader(int32_t handle, Header* header) {
    // Separation count, a signed byte that must be positive.
    int8_t separations = 0;
    if (!seekTo(handle, kSeparationCountOffset) || !readExactly(handle, &separations, 1) ||
        separations <= 0) {
        return Status::ReadFailed;
    }

    // Separation mask: 0, then a positive signed byte.
    uint8_t mask[kMaskLength];
    if (!readExactly(handle, mask, kMaskLength) || mask[0] != kMaskFirst ||
        static_cast<int8_t>(mask[1]) <= 0) {
        return Status::ReadFailed;
    }

    // Three or four separations.
    if (separations == kSeparationsRgb) {
        header->bitsPerPixel = kRgbBitsPerPixel;
    } else if (separations == kSeparationsCmyk) {
        header->bitsPerPixel = kCmykBitsPerPixel;
    } else {
        return Status::BadFormat;
    }
    header->separations = separations;

    // Height and width. A negative width describes no image; a negative
    // height just has no rows.
    if (const Status status = readPixelCount(handle, kHeightDigitsOffset, &header->height);
        status != Status::Success) {
        return status;
    }
    if (const Status status = readPixelCount(handle, kWidthDigitsOffset, &header->width);
        status != Status::Success) {
        return status;
    }
    return header->width < 0 ? Status::BadFormat : Status::Success;
}

// The six work buffers, in order. Sizes are worked out in 64 bits; one that
// allocate cannot take is refused like an allocation that failed.
Status obtainBuffers(int32_t width, BlockGuard (&buffers)[kBufferCount]) {
    const int64_t paddedWidth = int64_t{width} + 1;
    const int64_t pixelBufferSize =
        largerOf(kPixelBufferPerPixel * width, kPixelBufferPerPaddedPixel * paddedWidth);
    const int64_t separationBufferSize = largerOf(kSeparationBufferPerPixel * width, paddedWidth);
    if (pixelBufferSize > kMaxAllocation || separationBufferSize > kMaxAllocation) {
        return Status::NoMemory;
    }
    for (int b = 0; b < kBufferCount; ++b) {
        const int64_t size = b == kSource || b == kRow ? pixelBufferSize : separationBufferSize;
        if (!buffers[b].obtain(size)) {
            return Status::NoMemory;
        }
    }
    return Status::Success;
}

// Rows, top to bottom, each handed to the callback. The file stands at its
// pixel data unless `ended` says that it could not be positioned there.
Status deliverRows(const LoadRequest& request, const Header& header, int32_t handle,
                   int32_t pixelsPerLine, bool ended, const cmyk::Converter& converter,
                   BlockGuard (&buffers)[kBufferCount]) {
    uint8_t* const source = buffers[kSource].get();
    uint8_t* const row = buffers[kRow].get();
    uint8_t* const separation1 = buffers[kSeparation1].get();
    uint8_t* const separation2 = buffers[kSeparation2].get();
    uint8_t* const separation3 = buffers[kSeparation3].get();
    uint8_t* const separation4 = buffers[kSeparation4].get();
    const rows::Loops& loops = rows::fastest();
    BitmapRecord* const bitmap = request.bitmap;
    const int32_t height = header.height;
    for (int32_t r = 0; r < height; ++r) {
        readLine(handle, separation1, pixelsPerLine, &ended);
        readLine(handle, separation2, pixelsPerLine, &ended);
        readLine(handle, separation3, pixelsPerLine, &ended);
        if (header.separations == kSeparationsCmyk) {
            readLine(handle, separation4, pixelsPerLine, &ended);
            if (!cmyk::convertRow(converter, separation1, separation2, separation3, separation4,
                                  source, row, pixelsPerLine, loops.pack)) {
                return Status::ConvertFailed;
            }
        } else {
            // Three separations: blue, green, red triples from separations 3, 2, 1.
            loops.interleave(separation1, separation2, separation3, row,
                             static_cast<size_t>(pixelsPerLine));
        }
        uint32_t flags = CT_ROW_FLAGS_BASE;
        if (r == 0) {
            flags |= CT_ROW_FLAG_FIRST;
        }
        if (r == height - 1) {
            flags |= CT_ROW_FLAG_LAST;
        }
        request.rowCallback(request.callbackArgument1, bitmap, row, flags, r, 1,
                            request.callbackArgument7);
    }
    return Status::Success;
}

} // namespace

Status load(const LoadRequest& request) noexcept {
    // Declared in the reverse of the order they are given back in: the file is
    // closed first, then the six work buffers are released, then the converter
    // is destroyed and its parameter blocks released.
    cmyk::Converter converter;
    BlockGuard buffers[kBufferCount];
    FileGuard file(openFile(request.fileName, kOpenFlags, kOpenMode));

    // 1. Open.
    if (!file.isOpen()) {
        return Status::OpenFailed;
    }
    const int32_t handle = file.handle();

    // 2. The header: separation count, mask, height and width.
    Header header;
    if (const Status status = readHeader(handle, &header); status != Status::Success) {
        return status;
    }

    // 3. The bitmap: set up unless the host has done it; orders set either way,
    // before any buffer is obtained.
    BitmapRecord* bitmap = request.bitmap;
    if ((bitmap->flags & CT_BITMAP_FLAG_SET_UP) == 0) {
        initBitmap(bitmap, bitmap->first, header.width, header.height, header.bitsPerPixel);
    }
    bitmap->rowOrder = CT_ROW_ORDER_TOP_FIRST;
    bitmap->colourOrder = CT_COLOUR_ORDER_BLUE_FIRST;

    // 4. The six work buffers.
    if (const Status status = obtainBuffers(header.width, buffers); status != Status::Success) {
        return status;
    }

    // 5. The colour converter of a four-separation file.
    if (header.separations == kSeparationsCmyk) {
        if (const Status status = cmyk::setUp(converter); status != Status::Success) {
            return status;
        }
    }

    // 6. Line length from the size of the pixel data. A file that cannot be
    // positioned at its pixel data is treated as ended there.
    const int64_t end = seekFile(handle, 0, CT_SEEK_END);
    const int64_t dataSize = end - kPixelDataOffset;
    const bool ended = !seekTo(handle, kPixelDataOffset);
    // The line length is width or width + 1, and the separation buffers hold
    // at least width + 1 bytes of a size allocate took, so it fits 32 bits.
    const int32_t pixelsPerLine = static_cast<int32_t>(format::lineLength(
        dataSize, header.width, header.height > 0 ? header.height : 0, header.separations));

    // 7. Rows, top to bottom; then the guards close the file and give
    // everything back.
    return deliverRows(request, header, handle, pixelsPerLine, ended, converter, buffers);
}

} // namespace ct::codec
