// SPDX-License-Identifier: MIT
// fltInfo over any file content. The probe must answer Success, ReadFailed or
// BadFormat; on failure it may have written the bits-per-pixel field and
// nothing else; on success it reports the format identifier, 24 bits per
// pixel and the pixel counts the header holds; the host's handle stays open.
#include <stdint.h>
#include <string.h>

#include "fuzz/support.h"
#include "tests/support/layout.h"

using namespace ct::fuzz;

namespace {

namespace layout = ct::test::layout;
using layout::kHeightDigits;
using layout::kWidthDigits;

constexpr uint8_t kUntouched = 0xA5;
constexpr int32_t kUntouchedWord = static_cast<int32_t>(0xA5A5A5A5u);

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Module& m = module();
    const std::string& path = scratchPath("probe.sct");
    writeScratch(path, data, size);
    const Live before = Live::now();

    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    CT_FUZZ_REQUIRE(handle >= 0);
    FileInformation info;
    memset(&info, kUntouched, sizeof info);
    InfoRequest request{};
    request.handle = handle;
    request.info = &info;
    const FilterStatus status = m.info(&request);

    CT_FUZZ_REQUIRE(seekFile(handle, 0, CT_SEEK_CUR) >= 0); // the probe left the handle open
    CT_FUZZ_REQUIRE(closeFile(handle) == 0);

    CT_FUZZ_REQUIRE(status == CT_STATUS_SUCCESS || status == CT_STATUS_READ_FAILED ||
                    status == CT_STATUS_BAD_FORMAT);
    if (status == CT_STATUS_SUCCESS) {
        CT_FUZZ_REQUIRE(info.formatId == CT_FORMAT_ID);
        CT_FUZZ_REQUIRE(info.bitsPerPixel == 24);
        const int separations = byteAt(data, size, layout::kSeparationCount);
        CT_FUZZ_REQUIRE(separations == 3 || separations == 4);
        CT_FUZZ_REQUIRE(byteAt(data, size, layout::kHeight) == '+' &&
                        byteAt(data, size, layout::kWidth) == '+');
        int64_t height = 0;
        int64_t width = 0;
        CT_FUZZ_REQUIRE(readPixelCount(data, size, kHeightDigits, &height));
        CT_FUZZ_REQUIRE(readPixelCount(data, size, kWidthDigits, &width));
        CT_FUZZ_REQUIRE(info.height == height && info.width == width);
        // A resolution has the sign of its pixel count (physical sizes may be
        // negative, so only a zero count pins it down).
        if (width == 0) {
            CT_FUZZ_REQUIRE(info.xResolution == 0);
        }
        if (height == 0) {
            CT_FUZZ_REQUIRE(info.yResolution == 0);
        }
    } else {
        // Only the bits-per-pixel field may have been written.
        CT_FUZZ_REQUIRE(info.bitsPerPixel == kUntouchedWord || info.bitsPerPixel == 24);
        FileInformation untouched;
        memset(&untouched, kUntouched, sizeof untouched);
        untouched.bitsPerPixel = info.bitsPerPixel;
        CT_FUZZ_REQUIRE(memcmp(&info, &untouched, sizeof info) == 0);
        // A file too short to hold the tag cannot be read.
        if (size < 82) {
            CT_FUZZ_REQUIRE(status == CT_STATUS_READ_FAILED);
        }
    }
    requireNothingLeft(before);
    return 0;
}
