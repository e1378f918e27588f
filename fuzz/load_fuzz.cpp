// SPDX-License-Identifier: MIT
// fltLoad over any file content, three and four separations, with the real
// kernel and colour library. Every load must end in Success, ReadFailed or
// BadFormat (the size caps keep NoMemory out of reach), give everything back,
// and on success deliver every row exactly once, top to bottom, with the right
// flags and the pixels the file holds: rebuilt here from the raw bytes with
// the line-length rule, zero past the end of the file, and for four
// separations the colour library's profile-less conversion.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/support.h"
#include "tests/support/layout.h"

using namespace ct::fuzz;

namespace {

namespace layout = ct::test::layout;
using layout::kHeaderSize;
using layout::kHeightDigits;
using layout::kWidthDigits;
constexpr uint32_t kValue16 = 0x16161616u;
constexpr uint32_t kValue88 = 0x88888888u;

struct Expectation {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t width = 0;
    int64_t lineLength = 0;
    int separations = 0;
    int32_t rows = 0;
    int32_t nextRow = 0;
    BitmapRecord* bitmap = nullptr;
    std::vector<uint8_t> expected;
};

Expectation* g_expectation = nullptr;

uint8_t fileByte(const Expectation& e, uint64_t offset) {
    return offset < e.size ? e.data[offset] : 0;
}

// The row the file holds at index r, as the loader must hand it over.
void expectedRow(Expectation& e, int32_t r) {
    const uint64_t pixels = static_cast<uint64_t>(e.lineLength);
    const uint64_t start = kHeaderSize + static_cast<uint64_t>(r) * e.separations * pixels;
    e.expected.clear();
    for (uint64_t k = 0; k < pixels; ++k) {
        const uint8_t s1 = fileByte(e, start + k);
        const uint8_t s2 = fileByte(e, start + pixels + k);
        const uint8_t s3 = fileByte(e, start + 2 * pixels + k);
        if (e.separations == 3) {
            e.expected.push_back(s3);
            e.expected.push_back(s2);
            e.expected.push_back(s1);
        } else {
            // Stored bytes are 255 minus the ink; each channel is
            // round(paper x (1 - black)) = round(stored x storedBlack / 255).
            const unsigned s4 = fileByte(e, start + 3 * pixels + k);
            for (const unsigned stored : {unsigned{s3}, unsigned{s2}, unsigned{s1}}) {
                e.expected.push_back(static_cast<uint8_t>((2 * stored * s4 + 255) / 510));
            }
            e.expected.push_back(0);
        }
    }
}

int32_t CT_CALL checkRow(uint32_t value88, BitmapRecord* bitmap, uint8_t* row, uint32_t flags,
                         int32_t index, int32_t count, uint32_t value16) {
    Expectation& e = *g_expectation;
    CT_FUZZ_REQUIRE(value88 == kValue88 && value16 == kValue16 && bitmap == e.bitmap);
    CT_FUZZ_REQUIRE(count == 1);
    CT_FUZZ_REQUIRE(index == e.nextRow && index < e.rows);
    uint32_t expectedFlags = CT_ROW_FLAGS_BASE;
    if (index == 0) {
        expectedFlags |= CT_ROW_FLAG_FIRST;
    }
    if (index == e.rows - 1) {
        expectedFlags |= CT_ROW_FLAG_LAST;
    }
    CT_FUZZ_REQUIRE(flags == expectedFlags);
    CT_FUZZ_REQUIRE(bitmap->rowOrder == CT_ROW_ORDER_TOP_FIRST &&
                    bitmap->colourOrder == CT_COLOUR_ORDER_BLUE_FIRST);
    expectedRow(e, index);
    CT_FUZZ_REQUIRE(e.expected.empty() || memcmp(row, e.expected.data(), e.expected.size()) == 0);
    ++e.nextRow;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Skip headers that ask for more than one input should cost.
    if (headerTooLarge(data, size)) {
        return -1; // not added to the corpus
    }
    // The pixel counts as the loader reads them.
    int64_t height = 0;
    int64_t width = 0;
    const bool haveHeight = readPixelCount(data, size, kHeightDigits, &height);
    const bool haveWidth = readPixelCount(data, size, kWidthDigits, &width);
    const bool fits = haveHeight && haveWidth && height >= INT32_MIN && height <= INT32_MAX &&
                      width >= INT32_MIN && width <= INT32_MAX;

    const Module& m = module();
    const std::string& path = scratchPath("load.sct");
    writeScratch(path, data, size);
    const Live before = Live::now();

    Expectation e;
    e.data = data;
    e.size = size;
    e.separations = byteAt(data, size, layout::kSeparationCount);
    e.width = width;
    e.rows = fits && height > 0 ? static_cast<int32_t>(height) : 0;
    const int64_t dataSize = static_cast<int64_t>(size) - static_cast<int64_t>(kHeaderSize);
    if (fits && width >= 0 && (e.separations == 3 || e.separations == 4)) {
        e.lineLength = lineLength(dataSize, width, e.rows, e.separations);
    }

    // Odd-sized inputs come with a record the host has already set up; even
    // ones let the loader set it up through the kernel.
    const bool setUp = size % 2 == 1;
    BitmapRecord bitmap{};
    if (setUp) {
        bitmap.flags = CT_BITMAP_FLAG_SET_UP;
        bitmap.width = 7;
        bitmap.height = 8;
        bitmap.bitsPerPixel = 9;
    }
    e.bitmap = &bitmap;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = checkRow;
    request.callbackArgument7 = kValue16;
    request.callbackArgument1 = kValue88;

    g_expectation = &e;
    const FilterStatus status = m.load(&request);
    g_expectation = nullptr;

    CT_FUZZ_REQUIRE(status == CT_STATUS_SUCCESS || status == CT_STATUS_READ_FAILED ||
                    status == CT_STATUS_BAD_FORMAT);
    if (status == CT_STATUS_SUCCESS) {
        CT_FUZZ_REQUIRE(fits && width >= 0);
        CT_FUZZ_REQUIRE(e.separations == 3 || e.separations == 4);
        CT_FUZZ_REQUIRE(byteAt(data, size, layout::kMaskFirst) == 0);
        CT_FUZZ_REQUIRE(byteAt(data, size, layout::kMaskSecond) >= 1 &&
                        byteAt(data, size, layout::kMaskSecond) <= 127);
        CT_FUZZ_REQUIRE(e.nextRow == e.rows); // every row, once
        CT_FUZZ_REQUIRE(bitmap.rowOrder == CT_ROW_ORDER_TOP_FIRST &&
                        bitmap.colourOrder == CT_COLOUR_ORDER_BLUE_FIRST);
        if (!setUp) {
            CT_FUZZ_REQUIRE(bitmap.width == width && bitmap.height == height);
            CT_FUZZ_REQUIRE(bitmap.bitsPerPixel == (e.separations == 3 ? 24 : 32));
        }
    } else {
        // A refused header: no row reached the host.
        CT_FUZZ_REQUIRE(e.nextRow == 0);
    }
    if (setUp) {
        CT_FUZZ_REQUIRE(bitmap.width == 7 && bitmap.height == 8 && bitmap.bitsPerPixel == 9);
    }
    freeBitmap(&bitmap);
    requireNothingLeft(before);
    return 0;
}
