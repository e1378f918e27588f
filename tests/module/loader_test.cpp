// SPDX-License-Identifier: MIT
// fltLoad through the loaded module: files built byte by byte, rows seen by a
// recording RowCallback or stored by the kernel's own one.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "platform/colour/test_control.h"
#include "platform/kernel/host_services/test_control.h"
#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace {

using ct::test::Bytes;
using ct::test::Header;
using ct::test::kRowOrderBottomFirst;

namespace layout = ct::test::layout;
using layout::kMaskFirst;
using layout::kMaskSecond;
using layout::kSeparationCount;

// What the callback saw on one call.
struct RowCall {
    // Holds the load's callbackArgument1, which loadPath compares with the marked key.
    uint32_t value88 = 0;
    const BitmapRecord* bitmap = nullptr;
    uint32_t flags = 0;
    int32_t index = 0;
    int32_t count = 0;
    uint32_t value16 = 0;
    uint32_t rowOrder = 0;    // the bitmap's, when the row arrived
    uint32_t colourOrder = 0; //
    Bytes row;
};

// One load's callback state. The seventh callback argument picks the
// recorder, so that loads on several threads keep apart.
struct Recorder {
    // Must not exceed what the loader's row buffer holds, because recordRow copies this many bytes
    // without knowing the row's real length. Zero keeps no bytes and just counts the calls.
    size_t rowBytes = 0; // how many bytes of each row to keep
    std::vector<RowCall> calls;
};

// Guards the map and the key counter, not the recorders themselves. Each recorder is filled by the
// thread that runs its load.
std::mutex g_recordersLock;
std::map<uint32_t, Recorder*> g_recorders;
// Keys start at 1, so a callback argument left at zero would find no recorder instead of another
// load's.
uint32_t g_nextRecorder = 1;

// The first callback argument a load is given: the recorder's key, marked so
// that the two values cannot be swapped unnoticed.
constexpr uint32_t kValue88Mark = 0x88000000u;

int32_t CT_CALL recordRow(uint32_t value88, BitmapRecord* bitmap, uint8_t* row, uint32_t flags,
                          int32_t index, int32_t count, uint32_t value16) {
    Recorder* recorder = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_recordersLock);
        // at() throws for an unknown key, so a wrong seventh argument cannot quietly create an
        // empty entry. The pointer stays good after the lock is released because loadPath removes
        // the entry once the load has returned.
        recorder = g_recorders.at(value16);
    }
    RowCall call;
    call.value88 = value88;
    call.bitmap = bitmap;
    call.flags = flags;
    call.index = index;
    call.count = count;
    call.value16 = value16;
    // The orders are copied now, while the row is being delivered. Reading them after the load
    // could not show whether they were set before the first row.
    call.rowOrder = bitmap->rowOrder;
    call.colourOrder = bitmap->colourOrder;
    // The bytes are copied because the row belongs to the loader, which may reuse its buffer for
    // the next row.
    call.row.assign(row, row + recorder->rowBytes);
    recorder->calls.push_back(std::move(call));
    return 0; // ignored by the loader
}

struct LoadResult {
    FilterStatus status = 0;
    // A plain copy of the record. Its storage pointer may be compared but must not be followed,
    // since loadPath frees the storage of a record it did not mark as set up.
    BitmapRecord bitmap{};    // as the load left it (its storage already given back)
    bool initialised = false; // initBitmap gave the record storage
    std::vector<RowCall> calls;
    bool callbackArgumentsRight = true;
};

// Loads path into a fresh bitmap record; rowBytes of each row are kept. With
// setUp the record comes marked as already set up, holding 77 x 88 x 99.
LoadResult loadPath(const std::string& path, size_t rowBytes, bool setUp = true) {
    // Lives on this function's stack while the map holds a pointer to it, so the entry has to be
    // erased before the function returns.
    Recorder recorder;
    recorder.rowBytes = rowBytes;
    uint32_t key = 0;
    {
        std::lock_guard<std::mutex> guard(g_recordersLock);
        // The key is taken and the recorder registered under one lock, so two threads cannot get
        // the same key and the recorder can be found before the first row arrives.
        key = g_nextRecorder++;
        g_recorders[key] = &recorder;
    }
    BitmapRecord bitmap{};
    bitmap.first = 0x1234u;
    if (setUp) {
        // With this flag the loader is expected to leave the record's size and depth alone. The
        // odd values 77, 88 and 99 match no image used here, so an overwrite would show.
        bitmap.flags = CT_BITMAP_FLAG_SET_UP;
        bitmap.width = 77;
        bitmap.height = 88;
        bitmap.bitsPerPixel = 99;
    }
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = recordRow;
    request.callbackArgument7 = key;
    // Key 5, for example, goes out as 0x88000005 in the first argument and as plain 5 in the
    // seventh.
    request.callbackArgument1 = kValue88Mark | key;

    LoadResult result;
    result.status = ct::test::module().load(&request);
    {
        std::lock_guard<std::mutex> guard(g_recordersLock);
        g_recorders.erase(key);
    }
    for (const RowCall& call : recorder.calls) {
        // Checked here and not in the callback, so that one flag sums up the whole load and
        // threads can test it without making assertions of their own. The count is expected to be
        // 1 because rows come one at a time.
        if (call.value88 != (kValue88Mark | key) || call.value16 != key || call.bitmap != &bitmap ||
            call.count != 1) {
            result.callbackArgumentsRight = false;
        }
    }
    // The storage test and the copy come before freeBitmap, so the result shows the record as the
    // load left it, whatever freeing changes. The record started zeroed, so a non-null pointer
    // means the load set it up.
    result.initialised = bitmap.storage != nullptr;
    result.bitmap = bitmap;
    if (!setUp) {
        freeBitmap(&bitmap);
    }
    result.calls = std::move(recorder.calls);
    return result;
}

LoadResult loadBytes(const Bytes& bytes, size_t rowBytes, bool setUp = true,
                     const std::string& name = "load.sct") {
    // Callers that keep the default name all use the same file name, which suits loads that follow
    // one another. Loads that run at the same time need their own names, or files written
    // beforehand and given to loadPath.
    const std::string path = ct::test::tempPath(name);
    ct::test::writeBytes(path, bytes);
    return loadPath(path, rowBytes, setUp);
}

// Rows come out in the order of the callback calls, so comparing the list also checks the delivery
// order and the number of rows.
std::vector<Bytes> rowsOf(const LoadResult& result) {
    std::vector<Bytes> rows;
    for (const RowCall& call : result.calls) {
        rows.push_back(call.row);
    }
    return rows;
}

// Every test checks that the kernel and the colour library got everything
// back and that no planned failure outlives the test.
class LoaderTest : public ct::test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Clears any failure left planned before recording is switched on and the baseline is
        // taken.
        colourTestReset();
        colourTestRecord(1); // the tests look at what the converter was given
        convertersBefore_ = colourTestLiveConverters();
    }
    void TearDown() override {
        colourTestRecord(0);
        colourTestReset();
        // Compares with the count taken in SetUp, not with zero, so converters that were alive
        // before the test are not blamed on it.
        EXPECT_EQ(colourTestLiveConverters(), convertersBefore_) << "a converter was left alive";
        HostTest::TearDown();
    }
    int32_t convertersBefore_ = 0;
};

// ---------------------------------------------------------------------------
// Row order and flags

TEST_F(LoaderTest, RowsArriveTopToBottomWithFirstAndLastFlags) {
    struct Case {
        int32_t height;
        std::vector<uint32_t> flags;
    };
    // The flags are sums: 3 on each row, plus 4 on the first and 8 on the last. A middle row has
    // 3, the first of several 7, the last 11, and a single row is both, 3 + 4 + 8 = 15.
    const Case cases[] = {
        {1, {15}},
        {2, {7, 11}},
        {3, {7, 3, 11}},
        {5, {7, 3, 3, 3, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height));
        // One pixel a row, its three separations holding the row index.
        Bytes pixels;
        for (int32_t r = 0; r < c.height; ++r) {
            pixels.insert(pixels.end(), {uint8_t(r), uint8_t(r), uint8_t(r)});
        }
        const LoadResult result =
            loadBytes(ct::test::fileBytes(Header::saverStyle(1, c.height), pixels), 3);
        ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
        EXPECT_TRUE(result.callbackArgumentsRight);
        ASSERT_EQ(result.calls.size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); ++i) {
            EXPECT_EQ(result.calls[i].flags, c.flags[i]) << "row " << i;
            EXPECT_EQ(result.calls[i].index, int32_t(i));
            // All three separations of row i hold the value i, so the row content proves which
            // file row was read, independent of the index the loader reports.
            EXPECT_EQ(result.calls[i].row, Bytes(3, uint8_t(i)));
        }
    }
}

TEST_F(LoaderTest, NoRowsForAZeroOrNegativeHeight) {
    for (const int32_t height : {0, -3}) {
        SCOPED_TRACE("height " + std::to_string(height));
        Header header = Header::saverStyle(2, 0);
        // The text is placed directly because the minus has to touch its digits to be read as
        // negative. The formatter puts zeros in front of the minus, and such a field reads back as
        // 0. The file still holds 12 pixel bytes, so the lack of rows comes from the height alone.
        header.text(layout::kHeightDigits, height == 0 ? "00000000000" : "-0000000003");
        const LoadResult result = loadBytes(ct::test::fileBytes(header, Bytes(12, 9)), 6);
        EXPECT_EQ(result.status, CT_STATUS_SUCCESS);
        EXPECT_TRUE(result.calls.empty());
    }
}

// ---------------------------------------------------------------------------
// Three-separation rows

TEST_F(LoaderTest, ExactRgbRowsAreBlueGreenRedFromSeparationsThreeTwoOne) {
    const Bytes pixels = {
        0x10, 0x11, 0x20, 0x21, 0x30, 0x31, // row 0: red, green, blue lines
        0x40, 0x41, 0x50, 0x51, 0x60, 0x61, // row 1
    };
    // The 12 data bytes are exactly 2 x 2 x 3, so lines are two bytes long and a row has six bytes
    // of pixels. Nine are kept, as in the padded test below, and the last three are ignored.
    const LoadResult result = loadBytes(ct::test::fileBytes(Header::saverStyle(2, 2), pixels), 9);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    const std::vector<Bytes> rows = rowsOf(result);
    ASSERT_EQ(rows.size(), 2u);
    // Six bytes of each row are pixels; what follows them is no pixel at all.
    EXPECT_EQ(Bytes(rows[0].begin(), rows[0].begin() + 6),
              (Bytes{0x30, 0x20, 0x10, 0x31, 0x21, 0x11}));
    EXPECT_EQ(Bytes(rows[1].begin(), rows[1].begin() + 6),
              (Bytes{0x60, 0x50, 0x40, 0x61, 0x51, 0x41}));
}

TEST_F(LoaderTest, PaddedRgbRowsHoldWidthPlusOnePixels) {
    const Bytes pixels = {
        0x10, 0x11, 0x1F, 0x20, 0x21, 0x2F, 0x30, 0x31, 0x3F, // row 0, a pad byte a line
        0x40, 0x41, 0x4F, 0x50, 0x51, 0x5F, 0x60, 0x61, 0x6F, // row 1
    };
    // The 18 data bytes equal (2 + 1) x 2 x 3, which selects a line length of three. The third
    // pixel of row 0 is built from the pad bytes 0x3F, 0x2F and 0x1F, and the callback gets it
    // like any other pixel.
    const LoadResult result = loadBytes(ct::test::fileBytes(Header::saverStyle(2, 2), pixels), 9);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_EQ(rowsOf(result), (std::vector<Bytes>{
                                  {0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0x3F, 0x2F, 0x1F},
                                  {0x60, 0x50, 0x40, 0x61, 0x51, 0x41, 0x6F, 0x5F, 0x4F},
                              }));
}

// The bytes of the pixel data, all different in a short run.
Bytes patternData(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        // The factor 37 is odd, so 256 bytes in a row are all different and a row read from a
        // wrong offset is noticed. Bytes 0 and 1 are 11 and 48, and byte 7 wraps from 270 to 14.
        data[i] = uint8_t(i * 37 + 11);
    }
    return data;
}

// Row r of a three-separation file read with the given line length: pixel k
// takes byte k of the row's third, second and first line; bytes past the end
// of the data are zero.
Bytes rgbRowAt(const Bytes& data, size_t line, size_t r) {
    auto at = [&](size_t offset) { return offset < data.size() ? data[offset] : uint8_t(0); };
    Bytes row;
    // Each row takes three lines. With a line length of 4, row 1 starts at byte 12, and its first
    // pixel takes bytes 20, 16 and 12 as blue, green and red.
    const size_t start = r * 3 * line;
    for (size_t k = 0; k < line; ++k) {
        row.push_back(at(start + 2 * line + k));
        row.push_back(at(start + line + k));
        row.push_back(at(start + k));
    }
    return row;
}

TEST_F(LoaderTest, LineLengthFollowsTheDataSize) {
    // A 3 x 4 image: 36 bytes unpadded, 48 padded.
    constexpr int32_t kWidth = 3;
    constexpr int32_t kHeight = 4;
    struct Case {
        const char* what;
        size_t dataSize;
        size_t line;
    };
    // From 36 to 47 bytes the lines are taken as unpadded, and from 48 on as padded. Anything
    // below 36 also counts as padded, so a file that lost a single byte is read with lines of 4,
    // not 3.
    const Case cases[] = {
        {"exact", 36, 3},
        {"one stray byte", 37, 3},
        {"stray bytes just short of the padded size", 47, 3},
        {"padded", 48, 4},
        {"padded and more", 60, 4},
        {"cut short by one byte", 35, 4},
        {"cut short to a row and a half", 18, 4},
        {"no pixel data at all", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = patternData(c.dataSize);
        // Each row keeps 3 x line bytes, which includes the extra pixel of the padded cases. The
        // expected rows come from rgbRowAt with the same line length, so choosing the wrong length
        // shifts the bytes and fails from the first row that has data.
        const LoadResult result =
            loadBytes(ct::test::fileBytes(Header::saverStyle(kWidth, kHeight), data), 3 * c.line);
        ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
        ASSERT_EQ(result.calls.size(), size_t(kHeight));
        for (size_t r = 0; r < size_t(kHeight); ++r) {
            EXPECT_EQ(result.calls[r].row, rgbRowAt(data, c.line, r)) << "row " << r;
        }
    }
}

TEST_F(LoaderTest, RowsPastTheEndOfACutShortFileAreZero) {
    // A 2 x 3 image cut short in its second row: the padded line length, row 0
    // whole, row 1's red line and one green byte, nothing after.
    const Bytes pixels = {
        1,  2,  3,  4,  5, 6, 7, 8, 9, // row 0
        10, 11, 12, 13,                // row 1, cut
    };
    // The file holds 13 of the 18 bytes that an exact image needs, so the padded length of three
    // applies. In row 1 the blue line is missing altogether and green has one byte, which gives 0,
    // 13, 10 for the first pixel and 0, 0, 11 for the second.
    const LoadResult result = loadBytes(ct::test::fileBytes(Header::saverStyle(2, 3), pixels), 9);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_EQ(rowsOf(result), (std::vector<Bytes>{
                                  {7, 4, 1, 8, 5, 2, 9, 6, 3},
                                  {0, 13, 10, 0, 0, 11, 0, 0, 12},
                                  {0, 0, 0, 0, 0, 0, 0, 0, 0},
                              }));
}

TEST_F(LoaderTest, RowsAfterTheEndCostNoReads) {
    // A header that claims 200000 rows and a file that holds none of them.
    constexpr int32_t kHeight = 200000;
    const std::string path = ct::test::tempPath("tall.sct");
    ct::test::writeBytes(path, Header::saverStyle(2, kHeight).bytes);
    // The counter is cumulative, so the difference is what matters. It is read after the file has
    // been written, which leaves just the load's own reads in it.
    const int64_t readsBefore = kernelTestCalls(KernelServiceReadFile);
    // No row bytes are kept: 200000 calls are recorded and their number is enough here.
    const LoadResult result = loadPath(path, 0);
    const int64_t reads = kernelTestCalls(KernelServiceReadFile) - readsBefore;
    EXPECT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_EQ(result.calls.size(), size_t(kHeight));
    EXPECT_LT(reads, 16) << "reads went on after the file had ended";
}

TEST_F(LoaderTest, FieldsTheLoaderDoesNotReadDoNotMatter) {
    struct Case {
        const char* what;
        size_t offset;
        std::string text;
    };
    // Each edit leaves the separation count, the mask and the digits of both pixel counts as they
    // were. The sign cases show that the byte in front of the digits is ignored: a minus there
    // does not make the height negative.
    const Case cases[] = {
        {"tag", 80, "XY"},
        {"units", 1024, "\x09"},
        {"physical height zero", 1028, "+0000000000000"},
        {"physical width zero", 1042, "+0000000000000"},
        {"physical sizes without sign", 1028, "x.26666666E+01x.34133333E+01"},
        {"height sign", layout::kHeight, "-"},
        {"width sign", layout::kWidth, "?"},
        {"name and reserved bytes", 0, std::string(82, '\xff')},
    };
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header header = Header::saverStyle(2, 1);
        header.text(c.offset, c.text);
        const LoadResult result = loadBytes(ct::test::fileBytes(header, pixels), 6);
        ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
        // The lines are red 1 2, green 3 4 and blue 5 6, so the one row is 5 3 1, 6 4 2. Getting
        // it unchanged shows that the edit moved neither the sizes nor the start of the pixel
        // data.
        EXPECT_EQ(rowsOf(result), (std::vector<Bytes>{{5, 3, 1, 6, 4, 2}}));
    }
}

// ---------------------------------------------------------------------------
// The bitmap record

TEST_F(LoaderTest, ARecordNotYetSetUpIsSetUpWithTheImageSizeAndDepth) {
    struct Case {
        int32_t separations;
        int32_t bitsPerPixel;
    };
    for (const Case& c : {Case{3, 24}, Case{4, 32}}) {
        SCOPED_TRACE(c.separations);
        const int64_t bitmapsBefore = kernelTestLiveBitmaps();
        // The 40 data bytes are exact for four separations. For three they pass the padded size of
        // 6 x 2 x 3 = 36, so the lines are six bytes long, yet the record must still get the
        // header's width of 5.
        const LoadResult result = loadBytes(
            ct::test::fileBytes(Header::saverStyle(5, 2, c.separations), Bytes(5 * 2 * 4, 0)), 12,
            /*setUp=*/false);
        ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
        EXPECT_TRUE(result.initialised);
        EXPECT_EQ(result.bitmap.width, 5);
        EXPECT_EQ(result.bitmap.height, 2);
        EXPECT_EQ(result.bitmap.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(result.bitmap.rowOrder, CT_ROW_ORDER_TOP_FIRST);
        EXPECT_EQ(result.bitmap.colourOrder, 1u);
        // loadPath has already freed the record's storage, so the count must be back where it was
        // before the load.
        EXPECT_EQ(kernelTestLiveBitmaps(), bitmapsBefore);
    }
}

TEST_F(LoaderTest, ARecordAlreadySetUpIsLeftAloneButForItsOrders) {
    const int64_t bitmapsBefore = kernelTestLiveBitmaps();
    // The image is 2 x 2 at 24 bits, unlike the 77 x 88 x 99 that loadPath puts in the record.
    // Those values surviving shows that the set-up step was skipped, while both orders are still
    // written.
    const LoadResult result =
        loadBytes(ct::test::fileBytes(Header::saverStyle(2, 2), Bytes(12, 1)), 6);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_FALSE(result.initialised);
    EXPECT_EQ(result.bitmap.width, 77);
    EXPECT_EQ(result.bitmap.height, 88);
    EXPECT_EQ(result.bitmap.bitsPerPixel, 99);
    EXPECT_EQ(result.bitmap.rowOrder, CT_ROW_ORDER_TOP_FIRST);
    EXPECT_EQ(result.bitmap.colourOrder, 1u);
    ASSERT_EQ(result.calls.size(), 2u);
    EXPECT_EQ(result.calls[0].rowOrder, CT_ROW_ORDER_TOP_FIRST); // set before the first row
    EXPECT_EQ(result.calls[0].colourOrder, 1u);
    EXPECT_EQ(kernelTestLiveBitmaps(), bitmapsBefore);
}

TEST_F(LoaderTest, DecodedRowsStoredByTheKernelEqualThePixelsThatBuiltThem) {
    constexpr int32_t kWidth = 37;
    constexpr int32_t kHeight = 23;
    // The image as blue, green, red triples, and the file that stores it.
    std::vector<Bytes> image(kHeight, Bytes(3 * kWidth));
    uint32_t seed = 12345;
    for (Bytes& row : image) {
        for (uint8_t& byte : row) {
            // A small fixed-seed generator gives the same image on each run. The multiplication
            // wraps at 32 bits, and the byte is taken from bits 16 to 23 because the low bits of
            // such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            byte = uint8_t(seed >> 16);
        }
    }
    Bytes pixels;
    for (const Bytes& row : image) {
        // The file stores whole lines per colour with red first, while the image holds blue,
        // green, red triples. Walking the channels as 2, 1, 0 turns one layout into the other.
        for (const int channel : {2, 1, 0}) { // red, green, blue lines
            for (int32_t k = 0; k < kWidth; ++k) {
                pixels.push_back(row[3 * k + channel]);
            }
        }
    }
    const std::string path = ct::test::tempPath("image.sct");
    ct::test::writeBytes(path, ct::test::fileBytes(Header::saverStyle(kWidth, kHeight), pixels));

    BitmapRecord bitmap{};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    // The kernel's own callback writes the rows into the bitmap, so this covers the loader and the
    // row storage together, including the row order the loader sets.
    request.rowCallback = storeBitmapRow;
    ASSERT_EQ(ct::test::module().load(&request), CT_STATUS_SUCCESS);
    ASSERT_EQ(bitmapHasStorage(&bitmap), 1);
    ASSERT_EQ(bitmap.bitsPerPixel, 24);
    ASSERT_GE(bitmap.bytesPerLine, 3 * kWidth);
    // The buffer has the full line size because getBitmapRow is asked for bytesPerLine bytes. That
    // may be more than the 3 x 37 = 111 bytes of pixels, so the comparison stops at 111.
    Bytes stored(size_t(bitmap.bytesPerLine));
    for (int32_t r = 0; r < kHeight; ++r) {
        getBitmapRow(&bitmap, stored.data(), r, bitmap.bytesPerLine);
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 3 * kWidth), image[r]) << "row " << r;
    }
    freeBitmap(&bitmap);
}

// ---------------------------------------------------------------------------
// Headers the loader refuses

TEST_F(LoaderTest, RefusedHeadersGiveTheirStatusWithTheFileClosed) {
    struct Case {
        const char* what;
        size_t offset;
        std::string text;
        size_t fileSize; // 0: the whole file
        FilterStatus status;
    };
    // The separation byte is read as signed: 0x80 is -128 and fails like zero with a read failure,
    // while 1, 2 and 5 are a bad format. A NUL needs std::string(1, '\0'), since a plain literal
    // would end at the NUL and change nothing in the header.
    const Case cases[] = {
        {"one separation", kSeparationCount, "\x01", 0, CT_STATUS_BAD_FORMAT},
        {"two separations", kSeparationCount, "\x02", 0, CT_STATUS_BAD_FORMAT},
        {"five separations", kSeparationCount, "\x05", 0, CT_STATUS_BAD_FORMAT},
        {"no separations", kSeparationCount, std::string(1, '\0'), 0, CT_STATUS_READ_FAILED},
        {"negative separations", kSeparationCount, "\x80", 0, CT_STATUS_READ_FAILED},
        {"mask first byte not zero", kMaskFirst, "\x01", 0, CT_STATUS_READ_FAILED},
        {"mask second byte zero", kMaskSecond, std::string(1, '\0'), 0, CT_STATUS_READ_FAILED},
        {"mask second byte negative", kMaskSecond, "\xff", 0, CT_STATUS_READ_FAILED},
        {"file ends before the separation count", 0, "", 1025, CT_STATUS_READ_FAILED},
        {"file ends inside the mask", 0, "", 1027, CT_STATUS_READ_FAILED},
        {"file ends inside the height", 0, "", 1060, CT_STATUS_READ_FAILED},
        {"file ends inside the width", 0, "", 1075, CT_STATUS_READ_FAILED},
        {"height without digits", layout::kHeightDigits, "abcdefghijk", 0, CT_STATUS_BAD_FORMAT},
        {"height beyond 32 bits", layout::kHeightDigits, "99999999999", 0, CT_STATUS_BAD_FORMAT},
        {"width of blanks", layout::kWidthDigits, "           ", 0, CT_STATUS_BAD_FORMAT},
        {"width beyond 32 bits", layout::kWidthDigits, "-9999999999", 0, CT_STATUS_BAD_FORMAT},
        {"negative width", layout::kWidthDigits, "-0000000002", 0, CT_STATUS_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header header = Header::saverStyle(2, 2);
        header.text(c.offset, c.text);
        Bytes bytes = ct::test::fileBytes(header, Bytes(12, 5));
        // The cut comes after the whole file is built, so these headers are valid up to the point
        // where they end. Their text is empty, so the edit above changes nothing.
        if (c.fileSize != 0) {
            bytes.resize(c.fileSize);
        }
        const int32_t handlesBefore = kernelTestLiveHandles();
        // The record is not marked as set up, so a loader that prepared the bitmap before refusing
        // the header would be noticed by its storage.
        const LoadResult result = loadBytes(bytes, 6, /*setUp=*/false);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.calls.empty());
        EXPECT_FALSE(result.initialised);
        // The row order is still that of the zeroed record: a refused header has to return before
        // the orders are written. A load that runs out of memory differs, as its orders are
        // already set.
        EXPECT_EQ(result.bitmap.rowOrder, kRowOrderBottomFirst) << "the bitmap was touched";
        EXPECT_EQ(kernelTestLiveHandles(), handlesBefore);
    }
}

TEST_F(LoaderTest, AFileThatCannotBeOpenedIsOpenFailed) {
    EXPECT_EQ(loadPath(ct::test::tempPath("missing.sct"), 6).status, CT_STATUS_OPEN_FAILED);

    const std::string path = ct::test::tempPath("present.sct");
    ct::test::writeBytes(path, ct::test::fileBytes(Header::saverStyle(2, 2), Bytes(12, 5)));
    // The failure is planned after the file has been written, so the setup cannot use it up. The
    // file exists and is valid, so the status comes from the failed open alone.
    kernelTestFailCall(KernelServiceOpenFile, 1);
    const LoadResult result = loadPath(path, 6);
    EXPECT_EQ(result.status, CT_STATUS_OPEN_FAILED);
    EXPECT_TRUE(result.calls.empty());
}

TEST_F(LoaderTest, AWidthWhoseBuffersAllocateCannotTakeIsNoMemory) {
    // Widths whose 5 x width pixel buffers are beyond allocate's signed 32-bit
    // count, up to the largest width a header can give.
    for (const char* width : {"00500000000", "02147483647", "02147483646"}) {
        SCOPED_TRACE(width);
        Header header = Header::saverStyle(1, 1);
        header.text(layout::kWidthDigits, width);
        const int64_t allocationsBefore = kernelTestCalls(KernelServiceAllocate);
        const LoadResult result = loadBytes(ct::test::fileBytes(header, Bytes(16, 1)), 0);
        EXPECT_EQ(result.status, CT_STATUS_NO_MEMORY);
        EXPECT_TRUE(result.calls.empty());
        EXPECT_EQ(result.bitmap.rowOrder, CT_ROW_ORDER_TOP_FIRST);
        EXPECT_EQ(result.bitmap.colourOrder, 1u);
        // An unchanged count shows that the loader refuses the size itself and does not pass it on
        // to see the allocation fail.
        EXPECT_EQ(kernelTestCalls(KernelServiceAllocate), allocationsBefore)
            << "a size beyond allocate's count was asked for";
    }
}

// ---------------------------------------------------------------------------
// Failing allocations and converters

TEST_F(LoaderTest, EachFailingAllocationIsNoMemoryWithEverythingGivenBack) {
    struct Case {
        int32_t separations;
        int32_t allocations; // six work buffers, and two parameter blocks for CMYK
    };
    for (const Case& c : {Case{3, 6}, Case{4, 8}}) {
        const Bytes bytes =
            ct::test::fileBytes(Header::saverStyle(4, 2, c.separations), Bytes(4 * 2 * 4, 7));
        // A load without failures first confirms the number of allocations. If the loader gains or
        // loses one, this stops the test, so the loop below cannot silently miss a failure point.
        const int64_t before = kernelTestCalls(KernelServiceAllocate);
        ASSERT_EQ(loadBytes(bytes, 0).status, CT_STATUS_SUCCESS);
        ASSERT_EQ(kernelTestCalls(KernelServiceAllocate) - before, c.allocations);
        for (int32_t n = 1; n <= c.allocations; ++n) {
            SCOPED_TRACE(std::to_string(c.separations) + " separations, allocation " +
                         std::to_string(n));
            // Taken just before the failing load and compared after it, so anything still held
            // when the load gives up shows for that value of n.
            const ct::test::LiveCounts live = ct::test::LiveCounts::now();
            kernelTestFailCall(KernelServiceAllocate, n);
            const LoadResult result = loadBytes(bytes, 0);
            // Cleared straight after the load, so the plan cannot reach the next round even when
            // an expectation below fails.
            kernelTestReset();
            EXPECT_EQ(result.status, CT_STATUS_NO_MEMORY);
            EXPECT_TRUE(result.calls.empty());
            // Both orders are set although no row was delivered, which fixes the sequence: header
            // accepted, orders written, buffers allocated.
            EXPECT_EQ(result.bitmap.rowOrder, CT_ROW_ORDER_TOP_FIRST);
            EXPECT_EQ(result.bitmap.colourOrder, 1u);
            EXPECT_EQ(ct::test::LiveCounts::now(), live);
            EXPECT_EQ(colourTestLiveConverters(), convertersBefore_);
        }
    }
}

// A four-separation 2 x 3 image, every pixel stored as zeros.
Bytes cmykFile(int32_t width = 2, int32_t height = 3) {
    return ct::test::fileBytes(Header::saverStyle(width, height, 4),
                               Bytes(size_t(width) * height * 4, 0));
}

TEST_F(LoaderTest, AConverterThatCannotBeCreatedStopsTheLoad) {
    colourTestFailCall(ColourCallCreate, 1);
    const int64_t convertsBefore = colourTestCalls(ColourCallConvert);
    const LoadResult result = loadBytes(cmykFile(), 8);
    EXPECT_EQ(result.status, CT_STATUS_CONVERT_FAILED);
    EXPECT_TRUE(result.calls.empty());
    // An unchanged count shows that the load ends at the failed creation and does not try to
    // convert a row without a converter.
    EXPECT_EQ(colourTestCalls(ColourCallConvert), convertsBefore);
}

TEST_F(LoaderTest, AFailingConvertStopsTheLoadAtThatRow) {
    // The image has three rows and each row takes one convert call, so n runs over all of them. A
    // failure at call n leaves n - 1 rows delivered: none for the first, two for the third.
    for (int32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("convert " + std::to_string(n));
        colourTestFailCall(ColourCallConvert, n);
        const LoadResult result = loadBytes(cmykFile(), 8);
        colourTestReset();
        EXPECT_EQ(result.status, CT_STATUS_CONVERT_FAILED);
        EXPECT_EQ(result.calls.size(), size_t(n - 1));
        EXPECT_EQ(colourTestLiveConverters(), convertersBefore_);
    }
}

// ---------------------------------------------------------------------------
// Four-separation rows

TEST_F(LoaderTest, CmykPixelsReachTheConverterInvertedAsYellowMagentaCyanBlack) {
    // Three pixels: all separations 0, all 255, and cyan 10, magenta 20,
    // yellow 30, black 40.
    const Bytes pixels = {
        0, 255, 10, // cyan line
        0, 255, 20, // magenta
        0, 255, 30, // yellow
        0, 255, 40, // black
    };
    const LoadResult result =
        loadBytes(ct::test::fileBytes(Header::saverStyle(3, 1, 4), pixels), 12);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);

    ColourTestConvertRecord convert;
    // Recording was switched on in SetUp. The file has a single row, so the last recorded call is
    // the only conversion of this load.
    ASSERT_EQ(colourTestLastConvert(&convert), 1);
    EXPECT_EQ(convert.pixels, 3);
    EXPECT_EQ(convert.arg5, 1);
    EXPECT_EQ(convert.arg6, 0);
    EXPECT_EQ(convert.arg7, 0);
    ASSERT_EQ(convert.sourceBytes, 12);
    // Each byte is 255 minus the stored one, with yellow first. The third pixel is 255 - 30, 255 -
    // 20, 255 - 10 and 255 - 40, or 225, 235, 245, 215.
    EXPECT_EQ(Bytes(convert.source, convert.source + 12),
              (Bytes{255, 255, 255, 255, 0, 0, 0, 0, 225, 235, 245, 215}));

    // The row handed over is the converter's: blue, green, red, 0.
    ASSERT_EQ(result.calls.size(), 1u);
    // Each colour is stored ink x stored black / 255, rounded. For the third pixel 30 x 40 / 255 =
    // 4.7 gives blue 5, 20 x 40 / 255 = 3.1 gives green 3, and 10 x 40 / 255 = 1.6 gives red 2.
    EXPECT_EQ(result.calls[0].row, (Bytes{0, 0, 0, 0, 255, 255, 255, 0, 5, 3, 2, 0}));
}

TEST_F(LoaderTest, PaddedCmykRowsConvertWidthPlusOnePixels) {
    Bytes pixels;
    for (int line = 0; line < 4 * 2; ++line) { // 2 rows, 4 lines of 3 + 1 bytes
        // Each line ends with its own pad value, 100 to 107, so the converted bytes tell which
        // line they came from. The total of 32 bytes is (3 + 1) x 2 x 4, which selects the padded
        // length.
        pixels.insert(pixels.end(), {0, 0, 0, uint8_t(100 + line)});
    }
    const LoadResult result =
        loadBytes(ct::test::fileBytes(Header::saverStyle(3, 2, 4), pixels), 16);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    ColourTestConvertRecord convert;
    ASSERT_EQ(colourTestLastConvert(&convert), 1);
    // Four pixels for a width of three: the pad column is converted too. The record is of the last
    // call, the second row, so its final pixel is 149, 150, 151, 148.
    EXPECT_EQ(convert.pixels, 4);
    ASSERT_EQ(convert.sourceBytes, 16);
    // The last pixel of the second row comes from its pad bytes 104 to 107.
    EXPECT_EQ(Bytes(convert.source + 12, convert.source + 16),
              (Bytes{255 - 106, 255 - 105, 255 - 104, 255 - 107}));
}

TEST_F(LoaderTest, TheConverterIsCreatedFromTheTabledParameters) {
    ASSERT_EQ(loadBytes(cmykFile(), 8).status, CT_STATUS_SUCCESS);
    ColourTestCreateRecord create;
    ASSERT_EQ(colourTestLastCreate(&create), 1);
    EXPECT_EQ(create.sourceKind, 2);
    EXPECT_EQ(create.destinationKind, 0);
    // The four flags say whether each block was passed at all. The test stops here if one was not,
    // since the bytes compared below would then mean nothing.
    ASSERT_TRUE(create.hadHandle && create.hadParams && create.hadBlock8 && create.hadFormatBlock);

    auto word = [](const uint8_t* bytes, size_t offset) {
        uint32_t value = 0;
        // Copied with memcpy because the recorded blocks are plain byte arrays with no promise of
        // alignment. The value is read in the machine's own byte order.
        memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(word(create.params, 0), 820u);
    EXPECT_EQ(word(create.params, 4), 2u);
    EXPECT_EQ(word(create.params, 812), 2u);
    EXPECT_EQ(word(create.params, 816), 8u);
    EXPECT_EQ(word(create.block8, 0), 50u);
    EXPECT_EQ(word(create.formatBlock, 0), 12u);
    EXPECT_EQ(word(create.formatBlock, 4), uint32_t(CT_FORMAT_ID));
    EXPECT_EQ(word(create.formatBlock, 8), 1u);
    // Every byte but the set fields and the two pointers is zero.
    constexpr size_t kPointer = sizeof(void*);
    // Pointer values differ from run to run, so their bytes are skipped. With 8-byte pointers
    // those are 8 to 15 and 800 to 807, which leaves 16 to 799 and 808 to 811 to be checked as
    // zero.
    for (size_t i = 0; i < sizeof create.params; ++i) {
        const bool field =
            i < 8 || (i >= 8 && i < 8 + kPointer) || (i >= 800 && i < 800 + kPointer) || i >= 812;
        if (!field) {
            ASSERT_EQ(create.params[i], 0) << "byte " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Concurrent loads

TEST_F(LoaderTest, LoadsOnSeveralThreadsEachGetTheirOwnRows) {
    struct Job {
        int32_t width;
        int32_t height;
        int32_t separations;
        Bytes data;
        std::string path;
        std::vector<Bytes> expected;
        bool allRight = true;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 6; ++i) {
        Job job;
        job.width = 5 + 3 * i;
        job.height = 40 + 7 * i;
        // Jobs 2 and 5 have four separations and the others three, so both kinds of row are
        // decoded at the same time.
        job.separations = i % 3 == 2 ? 4 : 3;
        const size_t rowBytes = size_t(job.width) * job.separations;
        job.data.resize(rowBytes * job.height);
        for (size_t k = 0; k < job.data.size(); ++k) {
            // The step 2i + 3 and the start i differ per job, so the files hold different bytes as
            // well as different sizes.
            job.data[k] = uint8_t(k * (2 * i + 3) + i);
        }
        job.path = ct::test::tempPath("thread" + std::to_string(i) + ".sct");
        ct::test::writeBytes(
            job.path, ct::test::fileBytes(
                          Header::saverStyle(job.width, job.height, job.separations), job.data));
        // The expected rows are worked out before any thread starts, and from then on the threads
        // just read them.
        for (int32_t r = 0; r < job.height; ++r) {
            if (job.separations == 3) {
                job.expected.push_back(rgbRowAt(job.data, size_t(job.width), size_t(r)));
                continue;
            }
            // Four separations: the profile-less conversion of the inks.
            Bytes row;
            const size_t w = size_t(job.width);
            const uint8_t* line = job.data.data() + size_t(r) * 4 * w;
            for (size_t k = 0; k < w; ++k) {
                const double paper = line[3 * w + k] / 255.0; // 1 - black ink
                for (const size_t separation : {2, 1, 0}) {   // yellow, magenta, cyan
                    // The same result the converter is expected to give when no profile is used. A
                    // stored yellow of 100 with a stored black of 51 has paper 0.2 and gives blue
                    // 20. Taking the lines as 2, 1, 0 puts the bytes in blue, green, red order.
                    row.push_back(uint8_t(lround(line[separation * w + k] * paper)));
                }
                row.push_back(0);
            }
            job.expected.push_back(row);
        }
        jobs.push_back(std::move(job));
    }

    std::vector<std::thread> threads;
    // All jobs are in the vector by now. Adding more while threads run could move them and leave
    // the captured references pointing at nothing.
    for (Job& job : jobs) {
        threads.emplace_back([&job] {
            for (int repeat = 0; repeat < 5; ++repeat) {
                const size_t rowBytes = size_t(job.width) * (job.separations == 3 ? 3 : 4);
                // Each call registers its own recorder under a new key, so five repeats on six
                // threads make thirty loads that share the map but no recorder.
                const LoadResult result = loadPath(job.path, rowBytes);
                if (result.status != CT_STATUS_SUCCESS || !result.callbackArgumentsRight ||
                    rowsOf(result) != job.expected) {
                    // Written by the job's own thread alone and read after the join, so a plain
                    // bool is enough. It is not set back to true, so one bad repeat out of five
                    // fails the job.
                    job.allRight = false;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Job& job : jobs) {
        EXPECT_TRUE(job.allRight) << job.path;
    }
}

} // namespace
