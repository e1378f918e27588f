// SPDX-License-Identifier: MIT
// Eight host threads probing, loading and saving different files through the
// module at the same time, each checking its own results. Run under the tsan
// preset as well, where any data race between the calls is reported.
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/colour/test_control.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::Header;
using ct::test::module;

// One worker and one thread exist per index. The index also sets the image size, the fill pattern
// and the file names, so a row that ended up in another thread's load would differ in length or
// content.
constexpr int kThreads = 8;
constexpr int kRounds = 20;

// One thread's host: its own image, files, hooks' row buffer and findings.
struct Worker {
    int index = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::string savedPath;
    std::string cmykPath;
    Bytes image;    // blue, green, red rows, top first
    Bytes cmykData; // the CMYK file's pixel data
    Bytes rowBuffer;
    std::vector<std::string> problems;

    // Records a finding without stopping, so the later steps still run after a failed one. There
    // is no lock: a worker's list belongs to its own thread until the join, and the test body
    // reads it after that.
    void expect(bool ok, const std::string& what) {
        if (!ok) {
            problems.push_back(what);
        }
    }
};

int32_t CT_CALL prepare(BitmapRecord* bitmap, uint32_t*, uint32_t, void*, uint8_t** rowBuffer,
                        int32_t, uint32_t, uint32_t, uint32_t*) {
    // The hook finds its worker through the bitmap's hostData, so saves on different threads get
    // different row buffers. The buffer holds 3 x width bytes and belongs to the worker, so it
    // outlives the save.
    Worker& worker = *static_cast<Worker*>(bitmap->hostData);
    *rowBuffer = worker.rowBuffer.data();
    return 1;
}

void CT_CALL restore(BitmapRecord*, uint32_t*, void*, uint8_t**, uint32_t*) {}

ct::test::Bytes storedRow(const BitmapRecord& bitmap, int32_t r, size_t bytes) {
    const uint8_t* row = bitmap.storage + static_cast<size_t>(r) * bitmap.storageStride;
    return Bytes(row, row + bytes);
}

FilterStatus probe(const std::string& path, FileInformation* info) {
    const int32_t handle = ct::test::openForReading(path);
    // A failed open returns 0 before any request is built. The caller compares the result with
    // CT_STATUS_SUCCESS, so this counts as a failed probe, and there is no handle to close.
    if (handle < 0) {
        return 0;
    }
    InfoRequest request{};
    request.handle = handle;
    request.info = info;
    const FilterStatus status = module().info(&request);
    closeFile(handle);
    return status;
}

void saveProbeAndLoad(Worker& w) {
    // Save the thread's image.
    BitmapRecord bitmap{};
    bitmap.hostData = &w;
    initBitmap(&bitmap, 0, w.width, w.height, 24);
    bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
    const size_t rowBytes = size_t{3} * w.width;
    for (int32_t r = 0; r < w.height; ++r) {
        // Rows are copied one at a time because the storage stride may be larger than the 3 x
        // width bytes of a packed image row.
        memcpy(bitmap.storage + static_cast<size_t>(r) * bitmap.storageStride,
               w.image.data() + r * rowBytes, rowBytes);
    }
    SaveRequest save{};
    save.fileName = w.savedPath.c_str();
    save.bitmap = &bitmap;
    save.prepareHook = prepare;
    save.restoreHook = restore;
    w.expect(module().save(&save) == CT_STATUS_SUCCESS, "save");
    freeBitmap(&bitmap);

    // Probe both files.
    FileInformation info{};
    w.expect(probe(w.savedPath, &info) == CT_STATUS_SUCCESS, "probe of the saved file");
    w.expect(info.width == w.width && info.height == w.height && info.bitsPerPixel == 24,
             "probed size of the saved file");
    FileInformation cmykInfo{};
    w.expect(probe(w.cmykPath, &cmykInfo) == CT_STATUS_SUCCESS, "probe of the CMYK file");
    w.expect(cmykInfo.width == w.width && cmykInfo.height == w.height &&
                 cmykInfo.bitsPerPixel == 24,
             "probed size of the CMYK file");

    // Load the saved file back: the same pixels.
    BitmapRecord loaded{};
    LoadRequest load{};
    load.fileName = w.savedPath.c_str();
    load.bitmap = &loaded;
    load.rowCallback = storeBitmapRow;
    w.expect(module().load(&load) == CT_STATUS_SUCCESS, "load of the saved file");
    // After a failed load the storage may still be null. The loop is then skipped, and the failure
    // already noted above is what gets reported.
    for (int32_t r = 0; r < w.height && loaded.storage != nullptr; ++r) {
        w.expect(storedRow(loaded, r, rowBytes) ==
                     Bytes(w.image.begin() + r * rowBytes, w.image.begin() + (r + 1) * rowBytes),
                 "row " + std::to_string(r) + " of the saved file");
    }
    freeBitmap(&loaded);

    // Load the CMYK file: each channel is stored x stored black / 255, rounded.
    BitmapRecord cmyk{};
    load.fileName = w.cmykPath.c_str();
    load.bitmap = &cmyk;
    w.expect(module().load(&load) == CT_STATUS_SUCCESS, "load of the CMYK file");
    w.expect(cmyk.bitsPerPixel == 32, "CMYK depth");
    const size_t width = static_cast<size_t>(w.width);
    for (int32_t r = 0; r < w.height && cmyk.storage != nullptr; ++r) {
        // The CMYK file has no pad bytes, so each row is four lines of exactly width bytes: cyan,
        // magenta, yellow, black. Row r therefore starts at r x 4 x width.
        const uint8_t* line = w.cmykData.data() + r * 4 * width;
        Bytes expected;
        for (size_t k = 0; k < width; ++k) {
            const unsigned black = line[3 * width + k];
            for (const size_t separation : {2, 1, 0}) {
                // Integer form of rounding stored x black / 255 to the nearest value: doubling
                // both sides and adding 255 before dividing by 510 adds one half. For stored 100
                // and black 200, (40000 + 255) / 510 gives 78, and the exact value is 78.43.
                expected.push_back(uint8_t((2 * line[separation * width + k] * black + 255) / 510));
            }
            expected.push_back(0);
        }
        w.expect(storedRow(cmyk, r, 4 * width) == expected,
                 "row " + std::to_string(r) + " of the CMYK file");
    }
    freeBitmap(&cmyk);
}

class ConcurrencyTest : public ct::test::HostTest {};

TEST_F(ConcurrencyTest, EightThreadsProbeLoadAndSaveTheirOwnFiles) {
    // The vector has its full size before any thread starts. Growing it later would move the
    // workers and break the references that the threads hold.
    std::vector<Worker> workers(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        Worker& w = workers[i];
        w.index = i;
        // Sizes run from 17 x 5 for index 0 to 80 x 26 for index 7, so no two threads share a
        // width or a height.
        w.width = 17 + 9 * i;
        w.height = 5 + 3 * i;
        w.savedPath = ct::test::tempPath("saved" + std::to_string(i) + ".sct");
        w.cmykPath = ct::test::tempPath("cmyk" + std::to_string(i) + ".sct");
        w.image.resize(size_t{3} * w.width * w.height);
        for (size_t k = 0; k < w.image.size(); ++k) {
            // The cast keeps the low eight bits, so the pattern wraps. For index 1, byte 2 is 2 x
            // 3 + 7 = 13. The step and the start both depend on the index, which tells the images
            // apart.
            w.image[k] = uint8_t(k * (2 * i + 1) + 7 * i);
        }
        w.cmykData.resize(size_t{4} * w.width * w.height);
        for (size_t k = 0; k < w.cmykData.size(); ++k) {
            w.cmykData[k] = uint8_t(k * (3 * i + 5) + i);
        }
        ct::test::writeBytes(
            w.cmykPath, ct::test::fileBytes(Header::saverStyle(w.width, w.height, 4), w.cmykData));
        w.rowBuffer.assign(size_t{3} * w.width, 0);
    }

    std::vector<std::thread> threads;
    for (Worker& w : workers) {
        // Capturing w by reference binds to the vector element, not to the loop variable, so it
        // stays valid after the loop moves on.
        threads.emplace_back([&w] {
            for (int round = 0; round < kRounds; ++round) {
                saveProbeAndLoad(w);
            }
        });
    }
    // The problems lists and the live converter count are read without a lock below, so each
    // thread must have finished first.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Worker& w : workers) {
        EXPECT_TRUE(w.problems.empty())
            << "thread " << w.index << ": " << w.problems.size() << " problems, first "
            << (w.problems.empty() ? std::string() : w.problems.front());
    }
    EXPECT_EQ(colourTestLiveConverters(), 0);
}

} // namespace
