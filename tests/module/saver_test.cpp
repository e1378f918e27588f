// SPDX-License-Identifier: MIT
// fltSave driven as a host drives it: a real SaveRequest over a bitmap set up
// by the kernel, hooks that record what they are handed and lend the saver a
// row buffer, and the kernel's counts to show every path closed its file.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace {

using ct::test::Bytes;
using ct::test::fileExists;
using ct::test::HostTest;
using ct::test::kRowOrderBottomFirst;
using ct::test::module;
using ct::test::readBytes;
using ct::test::tempPath;
using ct::test::writeBytes;

using ct::test::layout::kHeaderSize;

// What PrepareHook was handed, in its argument order.
struct PrepareCall {
    BitmapRecord* bitmap = nullptr;
    uint32_t* state1 = nullptr;
    uint32_t value8 = 0;
    void* hookField = nullptr;
    uint8_t** rowBuffer = nullptr;
    int32_t one = 0;
    uint32_t value20 = 0;
    uint32_t value24 = 0;
    uint32_t* state2 = nullptr;
};

// What RestoreHook was handed, and what the words behind the addresses held.
struct RestoreCall {
    BitmapRecord* bitmap = nullptr;
    uint32_t* state1 = nullptr;
    void* hookField = nullptr;
    uint8_t** rowBuffer = nullptr;
    uint32_t* state2 = nullptr;
    uint32_t state1Value = 0;
    uint32_t state2Value = 0;
    uint8_t* rowBufferValue = nullptr;
};

// Marks the hooks leave in the state words, to show both hooks see the same words.
constexpr uint32_t kState1Mark = 0x51515151u;
constexpr uint32_t kState2Mark = 0x52525252u;

// A host saving one image: the bitmap (kernel storage), the request, the row
// buffer its PrepareHook lends the saver, and what each hook saw. The hooks find
// the host through the bitmap's hostData, as a 64-bit host does.
struct SaveHost {
    BitmapRecord bitmap{};
    SaveRequest request{};
    std::string path;
    Bytes rowBuffer;

    // How the PrepareHook behaves.
    int32_t prepareResult = 1;
    bool lendRowBuffer = true;
    int32_t bitsPerPixelAfterPrepare = 0; // nonzero: the hook sets this depth

    // What the hooks saw.
    int prepareCalls = 0;
    int restoreCalls = 0;
    PrepareCall prepared;
    RestoreCall restored;
    int32_t handlesAtPrepare = -1;
    int32_t handlesAtRestore = -1;
    int32_t blocksAtPrepare = -1;
    int32_t blocksAtRestore = -1;

    SaveHost(int32_t width, int32_t height, const std::string& name, int32_t bitsPerPixel = 24)
        : SaveHost(width, height, bitsPerPixel) {
        setPath(tempPath(name));
    }
    SaveHost(int32_t width, int32_t height, int32_t bitsPerPixel) {
        bitmap.hostData = this;
        initBitmap(&bitmap, bitmap.first, width, height, bitsPerPixel);
        EXPECT_EQ(bitmapHasStorage(&bitmap), 1);
        bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
        // As large as the saver may use: a whole stored row, and 3 x width
        // bytes; at least one byte, as a host's allocation would give.
        const int64_t pixelBytes = int64_t{3} * std::max(width, 0);
        rowBuffer.assign(
            static_cast<size_t>(std::max<int64_t>({bitmap.bytesPerLine, pixelBytes, int64_t{1}})),
            0);
        request.bitmap = &bitmap;
        request.prepareArgument3 = 0x08080808u;
        request.hookField = 0x16161616u;
        request.prepareArgument7 = 0x20202020u;
        request.prepareArgument8 = 0x24242424u;
        request.prepareHook = &prepareHook;
        request.restoreHook = &restoreHook;
    }
    ~SaveHost() { freeBitmap(&bitmap); }
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    void setPath(const std::string& where) {
        path = where;
        request.fileName = path.c_str();
    }

    // Stores blue, green, red triples into stored row r (a row of no pixels
    // has no storage).
    void storeRow(int32_t r, const Bytes& pixels) {
        if (pixels.empty()) {
            return;
        }
        ASSERT_LE(pixels.size(), static_cast<size_t>(bitmap.storageStride));
        ASSERT_LT(r, bitmap.storageRows);
        std::copy(pixels.begin(), pixels.end(),
                  bitmap.storage + static_cast<size_t>(r) * bitmap.storageStride);
    }

    FilterStatus save() { return module().save(&request); }

    static int32_t CT_CALL prepareHook(BitmapRecord* bitmap, uint32_t* state1, uint32_t value8,
                                       void* hookField, uint8_t** rowBuffer, int32_t one,
                                       uint32_t value20, uint32_t value24, uint32_t* state2) {
        SaveHost& host = *static_cast<SaveHost*>(bitmap->hostData);
        ++host.prepareCalls;
        host.prepared = {bitmap, state1,  value8,  hookField, rowBuffer,
                         one,    value20, value24, state2};
        host.handlesAtPrepare = kernelTestLiveHandles();
        host.blocksAtPrepare = kernelTestLiveBlocks();
        *state1 = kState1Mark;
        *state2 = kState2Mark;
        if (host.bitsPerPixelAfterPrepare != 0) {
            bitmap->bitsPerPixel = host.bitsPerPixelAfterPrepare;
        }
        if (host.prepareResult >= 1 && host.lendRowBuffer) {
            *rowBuffer = host.rowBuffer.data();
        }
        return host.prepareResult;
    }

    static void CT_CALL restoreHook(BitmapRecord* bitmap, uint32_t* state1, void* hookField,
                                    uint8_t** rowBuffer, uint32_t* state2) {
        SaveHost& host = *static_cast<SaveHost*>(bitmap->hostData);
        ++host.restoreCalls;
        host.restored = {bitmap, state1,  hookField, rowBuffer,
                         state2, *state1, *state2,   *rowBuffer};
        host.handlesAtRestore = kernelTestLiveHandles();
        host.blocksAtRestore = kernelTestLiveBlocks();
    }
};

// Every save in which PrepareHook ran restores exactly once, after its file
// is closed.
void expectRestoredOnceAfterClose(const SaveHost& host) {
    EXPECT_EQ(host.prepareCalls, 1);
    EXPECT_EQ(host.restoreCalls, 1);
    EXPECT_EQ(host.handlesAtRestore, host.handlesAtPrepare)
        << "RestoreHook ran while the file was still open";
}

// The pixel data of a saved file (everything after the header).
Bytes pixelData(const std::string& path) {
    const Bytes all = readBytes(path);
    if (all.size() < kHeaderSize) {
        ADD_FAILURE() << path << " holds only " << all.size() << " bytes";
        return {};
    }
    return Bytes(all.begin() + kHeaderSize, all.end());
}

// A pattern that differs from row to row and byte to byte.
Bytes patternRow(int32_t width, int32_t r) {
    Bytes row(static_cast<size_t>(3 * width));
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(r) * 31 + 1);
    }
    return row;
}

void fillPattern(SaveHost& host) {
    for (int32_t r = 0; r < host.bitmap.height; ++r) {
        host.storeRow(r, patternRow(host.bitmap.width, r));
    }
}

class SaverTest : public HostTest {};

// Works in another folder for the length of a scope, so that a file can be
// named by a short relative name.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

TEST_F(SaverTest, WritesTheWholeHeaderByteForByte) {
    struct Case {
        int32_t width;
        int32_t height;
        const char* heightField;
        const char* widthField;
    };
    const Case cases[] = {
        {3, 2, "+00000000002", "+00000000003"},
        {0, 0, "+00000000000", "+00000000000"},
        {640, 1, "+00000000001", "+00000000640"},
        {1, 1234, "+00000001234", "+00000000001"},
    };
    // A short relative name, so that the zeros after it show.
    const InFolder here(tempPath(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SaveHost host(c.width, c.height, 24);
        host.setPath("header" + std::to_string(c.width) + ".sct");
        ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
        expectRestoredOnceAfterClose(host);

        Bytes expected(kHeaderSize, 0);
        std::copy(host.path.begin(), host.path.end(), expected.begin());
        expected[80] = 'C';
        expected[81] = 'T';
        expected[1025] = 3;
        expected[1027] = 7;
        const std::string fields =
            std::string("+.26666666E+01+.34133333E+01") + c.heightField + c.widthField;
        ASSERT_EQ(fields.size(), 1080u - 1028u);
        std::copy(fields.begin(), fields.end(), expected.begin() + 1028);

        const Bytes file = readBytes(host.path);
        ASSERT_EQ(file.size(), kHeaderSize + size_t{3} * c.width * c.height);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + kHeaderSize), expected);
    }
}

TEST_F(SaverTest, SplitsBlueGreenRedPixelsIntoRedGreenBlueSeparations) {
    SaveHost host(2, 1, "two.sct");
    // b0 g0 r0 b1 g1 r1
    host.storeRow(0, {0xB0, 0x60, 0x70, 0xB1, 0x61, 0x71});
    ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
    expectRestoredOnceAfterClose(host);
    // r0 r1 g0 g1 b0 b1, and no pad bytes.
    EXPECT_EQ(pixelData(host.path), (Bytes{0x70, 0x71, 0x60, 0x61, 0xB0, 0xB1}));
    // The file is closed, the hook restored, and only then are the three
    // separation buffers released.
    EXPECT_EQ(host.blocksAtRestore, host.blocksAtPrepare + 3);
}

TEST_F(SaverTest, WalksTheStoredRowsByRowOrder) {
    // One pixel a row; stored row r holds blue r, green 0x10 + r, red 0x20 + r.
    struct Case {
        uint32_t rowOrder;
        Bytes expected; // separations red, green, blue of each file row
    };
    const Bytes topDown = {0x20, 0x10, 0x00, 0x21, 0x11, 0x01, 0x22, 0x12, 0x02};
    const Bytes bottomUp = {0x22, 0x12, 0x02, 0x21, 0x11, 0x01, 0x20, 0x10, 0x00};
    // Only the value CT_ROW_ORDER_TOP_FIRST is top first: any other is bottom first.
    const Case cases[] = {{CT_ROW_ORDER_TOP_FIRST, topDown},
                          {kRowOrderBottomFirst, bottomUp},
                          {2, bottomUp},
                          {0xFFFFFFFFu, bottomUp}};
    for (const Case& c : cases) {
        SCOPED_TRACE("row order " + std::to_string(c.rowOrder));
        SaveHost host(1, 3, "order" + std::to_string(c.rowOrder) + ".sct");
        for (int32_t r = 0; r < 3; ++r) {
            host.storeRow(r, {static_cast<uint8_t>(r), static_cast<uint8_t>(0x10 + r),
                              static_cast<uint8_t>(0x20 + r)});
        }
        host.bitmap.rowOrder = c.rowOrder;
        ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
        expectRestoredOnceAfterClose(host);
        EXPECT_EQ(pixelData(host.path), c.expected);
    }
}

TEST_F(SaverTest, HooksSeeEveryArgumentInItsPlace) {
    SaveHost host(2, 2, "hooks.sct");
    ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
    expectRestoredOnceAfterClose(host);

    const PrepareCall& p = host.prepared;
    EXPECT_EQ(p.bitmap, &host.bitmap);
    ASSERT_NE(p.state1, nullptr);
    ASSERT_NE(p.state2, nullptr);
    EXPECT_NE(p.state1, p.state2);
    EXPECT_EQ(p.value8, 0x08080808u);
    EXPECT_EQ(p.hookField, static_cast<void*>(&host.request.hookField));
    ASSERT_NE(p.rowBuffer, nullptr);
    EXPECT_EQ(p.one, 1);
    EXPECT_EQ(p.value20, 0x20202020u);
    EXPECT_EQ(p.value24, 0x24242424u);

    // RestoreHook gets the same words, still holding what PrepareHook left.
    const RestoreCall& r = host.restored;
    EXPECT_EQ(r.bitmap, &host.bitmap);
    EXPECT_EQ(r.state1, p.state1);
    EXPECT_EQ(r.hookField, p.hookField);
    EXPECT_EQ(r.rowBuffer, p.rowBuffer);
    EXPECT_EQ(r.state2, p.state2);
    EXPECT_EQ(r.state1Value, kState1Mark);
    EXPECT_EQ(r.state2Value, kState2Mark);
    EXPECT_EQ(r.rowBufferValue, host.rowBuffer.data());
}

TEST_F(SaverTest, PrepareHookFailureIsReturnedAndNothingIsCreated) {
    struct Case {
        int32_t prepareResult;
        FilterStatus expected;
    };
    // Results below 1 come back unchanged; 1 or more is success.
    const Case cases[] = {{0, 0}, {-5, -5}, {INT32_MIN, INT32_MIN}, {2, CT_STATUS_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE("prepare result " + std::to_string(c.prepareResult));
        SaveHost host(2, 2, "prepare" + std::to_string(c.prepareResult) + ".sct");
        host.prepareResult = c.prepareResult;
        EXPECT_EQ(host.save(), c.expected);
        expectRestoredOnceAfterClose(host);
        EXPECT_EQ(fileExists(host.path), c.expected == CT_STATUS_SUCCESS);
    }
}

TEST_F(SaverTest, RefusesBitmapsThatAreNotTwentyFourBitAfterPrepare) {
    struct Case {
        int32_t bitsPerPixel;
        int32_t bitsAfterPrepare; // 0: the hook leaves the depth alone
    };
    const Case cases[] = {{8, 0}, {32, 0}, {1, 0}, {24, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " then " +
                     std::to_string(c.bitsAfterPrepare));
        SaveHost host(4, 2, "depth" + std::to_string(c.bitsPerPixel) + ".sct", c.bitsPerPixel);
        host.bitsPerPixelAfterPrepare = c.bitsAfterPrepare;
        EXPECT_EQ(host.save(), CT_STATUS_BAD_BITS_PER_PIXEL);
        expectRestoredOnceAfterClose(host);
        EXPECT_FALSE(fileExists(host.path));
        host.bitmap.bitsPerPixel = c.bitsPerPixel; // as initBitmap left it, for freeBitmap
    }
}

TEST_F(SaverTest, RefusesRecordsThatCannotDescribeTheImage) {
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        int32_t bytesPerLine; // -1: as initBitmap set it
        bool lendRowBuffer;
        FilterStatus expected;
    };
    const Case cases[] = {
        {"negative width", -2, 2, -1, true, CT_STATUS_BAD_FORMAT},
        {"negative height", 2, -2, -1, true, CT_STATUS_BAD_FORMAT},
        {"rows shorter than their pixels", 4, 2, 11, true, CT_STATUS_BAD_FORMAT},
        {"negative bytes per line", 0, 2, -3, true, CT_STATUS_BAD_FORMAT},
        {"no row buffer lent", 4, 2, -1, false, CT_STATUS_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveHost host(4, 2, std::string("hostile") + std::to_string(&c - cases) + ".sct");
        const BitmapRecord asSetUp = host.bitmap;
        host.bitmap.width = c.width;
        host.bitmap.height = c.height;
        if (c.bytesPerLine != -1) {
            host.bitmap.bytesPerLine = c.bytesPerLine;
        }
        host.lendRowBuffer = c.lendRowBuffer;
        EXPECT_EQ(host.save(), c.expected);
        expectRestoredOnceAfterClose(host);
        EXPECT_FALSE(fileExists(host.path));
        host.bitmap = asSetUp;
    }
}

TEST_F(SaverTest, ReportsAFileThatCannotBeCreated) {
    {
        SCOPED_TRACE("missing folder");
        SaveHost host(2, 2, 24);
        host.setPath(tempPath("no-such-folder") + "/image.sct");
        EXPECT_EQ(host.save(), CT_STATUS_CREATE_FAILED);
        expectRestoredOnceAfterClose(host);
        EXPECT_FALSE(fileExists(host.path));
    }
    {
        SCOPED_TRACE("openFile fails");
        SaveHost host(2, 2, "refused.sct");
        kernelTestFailCall(KernelServiceOpenFile, 1);
        EXPECT_EQ(host.save(), CT_STATUS_CREATE_FAILED);
        expectRestoredOnceAfterClose(host);
        EXPECT_FALSE(fileExists(host.path));
    }
}

TEST_F(SaverTest, LongNameKeepsItsFirstEightyBytes) {
    const std::string folder = tempPath("");
    ASSERT_LT(folder.size(), 90u);
    const std::string path = folder + std::string(100 - folder.size() - 4, 'n') + ".sct";
    ASSERT_EQ(path.size(), 100u);
    SaveHost host(1, 1, 24);
    host.setPath(path);
    ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
    expectRestoredOnceAfterClose(host);
    const Bytes file = readBytes(path);
    ASSERT_GE(file.size(), kHeaderSize);
    // The first 80 bytes of the name, with no terminator, and the tag right after.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 80), path.substr(0, 80));
    EXPECT_EQ(file[80], 'C');
}

TEST_F(SaverTest, SavedFilesProbeAtTheFixedPhysicalSize) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t xResolution;
        int32_t yResolution;
    };
    const Case cases[] = {{512, 400, 3810, 3810}, {640, 480, 4762, 4572}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SaveHost host(c.width, c.height, "probe" + std::to_string(c.width) + ".sct");
        ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
        const ct::test::ProbeResult probed =
            ct::test::probeBytes(readBytes(host.path), "probed" + std::to_string(c.width) + ".sct");
        ASSERT_EQ(probed.status, CT_STATUS_SUCCESS);
        EXPECT_EQ(probed.info.width, c.width);
        EXPECT_EQ(probed.info.height, c.height);
        EXPECT_EQ(probed.info.bitsPerPixel, 24);
        EXPECT_EQ(probed.info.xResolution, c.xResolution);
        EXPECT_EQ(probed.info.yResolution, c.yResolution);
    }
}

TEST_F(SaverTest, SavedImagesLoadBackByteForByte) {
    struct Case {
        int32_t width;
        int32_t height;
        uint32_t rowOrder;
    };
    constexpr uint32_t kTop = CT_ROW_ORDER_TOP_FIRST;
    const Case cases[] = {{4, 3, kTop}, {5, 3, kTop},   {7, 1, kTop},
                          {1, 1, kTop}, {0, 3, kTop},   {5, 4, kRowOrderBottomFirst},
                          {6, 0, kTop}, {333, 17, kTop}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-" +
                                 std::to_string(c.rowOrder);
        SCOPED_TRACE(name);
        SaveHost host(c.width, c.height, name + ".sct");
        fillPattern(host);
        host.bitmap.rowOrder = c.rowOrder;
        ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
        expectRestoredOnceAfterClose(host);

        BitmapRecord loaded{};
        LoadRequest load{};
        load.fileName = host.path.c_str();
        load.bitmap = &loaded;
        load.rowCallback = &storeBitmapRow;
        ASSERT_EQ(module().load(&load), CT_STATUS_SUCCESS);
        EXPECT_EQ(loaded.width, c.width);
        EXPECT_EQ(loaded.height, c.height);
        EXPECT_EQ(loaded.bitsPerPixel, 24);
        EXPECT_EQ(loaded.rowOrder, CT_ROW_ORDER_TOP_FIRST);

        // Image row i (top to bottom) was stored at row i when the saved
        // bitmap was top-down, at height - 1 - i otherwise.
        const size_t pixelBytes = size_t{3} * c.width;
        Bytes got(static_cast<size_t>(std::max(loaded.bytesPerLine, 1)));
        for (int32_t i = 0; i < c.height; ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            const int32_t stored = c.rowOrder == CT_ROW_ORDER_TOP_FIRST ? i : c.height - 1 - i;
            getBitmapRow(&loaded, got.data(), i, loaded.bytesPerLine);
            ASSERT_GE(got.size(), pixelBytes);
            EXPECT_EQ(Bytes(got.begin(), got.begin() + pixelBytes), patternRow(c.width, stored));
        }
        freeBitmap(&loaded);
    }
}

#if defined(__linux__)
TEST_F(SaverTest, FullDeviceGivesWriteFailed) {
    // Small enough that the kernel may hold it all until the close, and large
    // enough that a row write itself must fail.
    const int32_t heights[] = {2, 400};
    for (const int32_t height : heights) {
        SCOPED_TRACE("height " + std::to_string(height));
        SaveHost host(512, height, 24);
        host.setPath("/dev/full");
        EXPECT_EQ(host.save(), CT_STATUS_WRITE_FAILED);
        expectRestoredOnceAfterClose(host);
    }
}
#endif

TEST_F(SaverTest, FailedWriteClosesTheFileAndGivesWriteFailed) {
    // A 2 x 2 image takes three writes: the header, then one per row.
    struct Case {
        int32_t failingWrite;
        FilterStatus expected;
    };
    const Case cases[] = {{1, CT_STATUS_WRITE_FAILED},
                          {2, CT_STATUS_WRITE_FAILED},
                          {3, CT_STATUS_WRITE_FAILED},
                          {4, CT_STATUS_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE("write " + std::to_string(c.failingWrite) + " fails");
        SaveHost host(2, 2, "write" + std::to_string(c.failingWrite) + ".sct");
        fillPattern(host);
        kernelTestFailCall(KernelServiceWriteFile, c.failingWrite);
        EXPECT_EQ(host.save(), c.expected);
        expectRestoredOnceAfterClose(host);
        kernelTestReset();
    }
}

TEST_F(SaverTest, AllocationFailureLeavesAnExistingFileAsItWas) {
    const Bytes before = {'k', 'e', 'e', 'p', ' ', 'm', 'e', 0, 1, 2, 3};
    for (int32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        SaveHost host(5, 3, "existing" + std::to_string(n) + ".sct");
        fillPattern(host);
        writeBytes(host.path, before);
        kernelTestFailCall(KernelServiceAllocate, n);
        EXPECT_EQ(host.save(), CT_STATUS_NO_MEMORY);
        expectRestoredOnceAfterClose(host);
        EXPECT_EQ(host.blocksAtRestore, host.blocksAtPrepare) << "buffers obtained are given back";
        EXPECT_EQ(readBytes(host.path), before);
        kernelTestReset();
    }
}

} // namespace
