// SPDX-License-Identifier: MIT
// fltSave of a small fuzzed image, then fltInfo and fltLoad of what it wrote:
// the save must succeed with a file of exactly header + 3 x width x height
// bytes, the probe must report the image's size, and the load must hand back
// the very pixels that were saved, whichever row order the bitmap had.
//
// Input: byte 0 the width (0 to 64), byte 1 the height (0 to 64), byte 2 bit 0
// the row order (set: top row first), byte 3 the length of a suffix that makes
// the file name longer than the header's name text; the rest are the pixels,
// repeated to fill the image (zero when there are none).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/support.h"
#include "tests/support/layout.h"

using namespace ct::fuzz;

namespace {

using ct::test::layout::kHeaderSize;
constexpr int32_t kMaxSide = 64;
constexpr size_t kParameterBytes = 4;

// The host behind the hooks: the row buffer PrepareHook lends the saver.
struct SaveHost {
    std::vector<uint8_t> rowBuffer;
    int32_t handlesBefore = 0;
    int prepares = 0;
    int restores = 0;
};

int32_t CT_CALL prepare(BitmapRecord* bitmap, uint32_t*, uint32_t, void*, uint8_t** rowBuffer,
                        int32_t one, uint32_t, uint32_t, uint32_t*) {
    SaveHost& host = *static_cast<SaveHost*>(bitmap->hostData);
    CT_FUZZ_REQUIRE(one == 1);
    ++host.prepares;
    *rowBuffer = host.rowBuffer.data();
    return 1;
}

void CT_CALL restore(BitmapRecord* bitmap, uint32_t*, void*, uint8_t** rowBuffer, uint32_t*) {
    SaveHost& host = *static_cast<SaveHost*>(bitmap->hostData);
    CT_FUZZ_REQUIRE(*rowBuffer == host.rowBuffer.data());
    CT_FUZZ_REQUIRE(kernelTestLiveHandles() == host.handlesBefore); // the file is closed first
    ++host.restores;
}

int64_t fileSize(const std::string& path) {
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    CT_FUZZ_REQUIRE(handle >= 0);
    const int64_t end = seekFile(handle, 0, CT_SEEK_END);
    CT_FUZZ_REQUIRE(closeFile(handle) == 0);
    return end;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) {
        return -1;
    }
    const Module& m = module();
    const int32_t width = data[0] % (kMaxSide + 1);
    const int32_t height = data[1] % (kMaxSide + 1);
    const bool topDown = (data[2] & 1) != 0;
    std::string path = scratchPath("roundtrip.sct");
    path += std::string(data[3] % 100, 'n');
    const uint8_t* pixels = data + kParameterBytes;
    const size_t pixelCount = size - kParameterBytes;
    const Live before = Live::now();

    // The image, 24-bit, in kernel storage; stored row s holds image row
    // topDown ? s : height - 1 - s.
    SaveHost host;
    BitmapRecord bitmap{};
    bitmap.hostData = &host;
    initBitmap(&bitmap, 0, width, height, 24);
    CT_FUZZ_REQUIRE(bitmapHasStorage(&bitmap) == 1);
    bitmap.rowOrder = topDown ? CT_ROW_ORDER_TOP_FIRST : 0; // 0: bottom row first
    const size_t rowBytes = static_cast<size_t>(3 * width);
    std::vector<uint8_t> image(rowBytes * static_cast<size_t>(height)); // top row first
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = pixelCount == 0 ? 0 : pixels[i % pixelCount];
    }
    for (int32_t s = 0; s < height && rowBytes > 0; ++s) {
        const int32_t r = topDown ? s : height - 1 - s;
        memcpy(bitmap.storage + static_cast<size_t>(s) * bitmap.storageStride,
               image.data() + static_cast<size_t>(r) * rowBytes, rowBytes);
    }
    host.rowBuffer.assign(rowBytes + 1, 0);
    host.handlesBefore = before.handles;

    SaveRequest save{};
    save.fileName = path.c_str();
    save.bitmap = &bitmap;
    save.prepareHook = prepare;
    save.restoreHook = restore;
    CT_FUZZ_REQUIRE(m.save(&save) == CT_STATUS_SUCCESS);
    CT_FUZZ_REQUIRE(host.prepares == 1 && host.restores == 1);
    freeBitmap(&bitmap);
    CT_FUZZ_REQUIRE(fileSize(path) == static_cast<int64_t>(kHeaderSize + image.size()));

    // The probe reports the image's size.
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    CT_FUZZ_REQUIRE(handle >= 0);
    FileInformation info{};
    InfoRequest probe{};
    probe.handle = handle;
    probe.info = &info;
    CT_FUZZ_REQUIRE(m.info(&probe) == CT_STATUS_SUCCESS);
    CT_FUZZ_REQUIRE(closeFile(handle) == 0);
    CT_FUZZ_REQUIRE(info.width == width && info.height == height && info.bitsPerPixel == 24);

    // The load hands back the saved pixels, top row first.
    requireLoadsTo(path, width, height, image.data());
    remove(path.c_str());
    requireNothingLeft(before);
    return 0;
}
