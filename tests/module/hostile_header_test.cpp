// SPDX-License-Identifier: MIT
// Hostile headers, one table: pixel counts at and past the edges of 32 bits or
// holding no number, physical sizes that underflow, overflow or are not a
// number, widths whose work buffers would pass 32 bits, and the separation,
// mask and units bytes at every boundary of their encodings. Each header gets
// its status from the probe and from the loader; nothing is left open or
// allocated (the fixture), and the asan preset runs the table under the
// sanitizers.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/colour/test_control.h"
#include "platform/kernel/host_services/test_control.h"
#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace {

using ct::test::Bytes;
using ct::test::Header;

using ct::test::layout::kHeightDigits;
using ct::test::layout::kMaskFirst;
using ct::test::layout::kMaskSecond;
using ct::test::layout::kPhysicalHeightDigits;
using ct::test::layout::kPhysicalWidthDigits;
using ct::test::layout::kSeparationCount;
using ct::test::layout::kUnits;
using ct::test::layout::kWidthDigits;

// The image behind every case: 4 x 3, three separations, exact pixel data.
constexpr int32_t kWidth = 4;
constexpr int32_t kHeight = 3;

// No load: the header claims 2^31 - 1 rows, every one of which the loader would
// deliver (a benchmark's worth of callbacks, not a test's).
constexpr FilterStatus kNotLoaded = 0;

struct Edit {
    size_t offset;
    std::string bytes;
};

struct Case {
    const char* name;
    std::vector<Edit> edits;
    FilterStatus probe;
    FilterStatus load;
    int32_t rows = kHeight; // delivered by a successful load
    bool pixels = true;     // false: the file ends with its header
};

Edit byteAt(size_t offset, int value) {
    return {offset, std::string(1, char(uint8_t(value)))};
}

// Counts the rows and notes whether every byte of every row was zero.
struct Counted {
    int32_t rows = 0;
    bool allZero = true;
    size_t rowBytes = 0;
};

int32_t CT_CALL countRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t, int32_t,
                         uint32_t) {
    Counted& counted = *static_cast<Counted*>(bitmap->hostData);
    ++counted.rows;
    for (size_t k = 0; k < counted.rowBytes; ++k) {
        counted.allZero = counted.allZero && row[k] == 0;
    }
    return 0;
}

std::vector<Case> cases() {
    constexpr FilterStatus ok = CT_STATUS_SUCCESS;
    constexpr FilterStatus bad = CT_STATUS_BAD_FORMAT;
    constexpr FilterStatus unread = CT_STATUS_READ_FAILED;
    constexpr FilterStatus memory = CT_STATUS_NO_MEMORY;
    std::vector<Case> all = {
        // Pixel counts. The largest height makes a vertical resolution beyond
        // 32 bits with the saver's physical height, so the probe refuses it.
        {"height 02147483647", {{kHeightDigits, "02147483647"}}, bad, kNotLoaded},
        {"height -0000000001: no rows", {{kHeightDigits, "-0000000001"}}, ok, ok, 0},
        {"width -0000000001", {{kWidthDigits, "-0000000001"}}, ok, bad},
        {"height 02147483648", {{kHeightDigits, "02147483648"}}, bad, bad},
        {"height -2147483649", {{kHeightDigits, "-2147483649"}}, bad, bad},
        {"height 04294967296 (wraps to 0 in 32 bits)", {{kHeightDigits, "04294967296"}}, bad, bad},
        {"width 04294967300 (wraps to 4)", {{kWidthDigits, "04294967300"}}, bad, bad},
        {"height 99999999999", {{kHeightDigits, "99999999999"}}, bad, bad},
        {"height of blanks", {{kHeightDigits, std::string(11, ' ')}}, bad, bad},
        {"width of NULs", {{kWidthDigits, std::string(11, '\0')}}, bad, bad},
        {"height of signs", {{kHeightDigits, std::string(11, '+')}}, bad, bad},
        {"width of letters", {{kWidthDigits, "abcdefghijk"}}, bad, bad},
        {"100000 rows, no pixel data: zero rows delivered quickly",
         {{kHeightDigits, "00000100000"}},
         ok,
         ok,
         100000,
         false},
        // Physical sizes: the loader reads none of them.
        {"physical height 1E-300: resolution beyond 32 bits",
         {{kPhysicalHeightDigits, "1E-300       "}},
         bad,
         ok},
        {"physical height 1E-400: zero", {{kPhysicalHeightDigits, "1E-400       "}}, bad, ok},
        {"physical width 1E+400: infinite, resolution 0",
         {{kPhysicalWidthDigits, "1E+400       "}},
         ok,
         ok},
        {"physical height nan", {{kPhysicalHeightDigits, "nan          "}}, bad, ok},
        {"physical width of blanks", {{kPhysicalWidthDigits, std::string(13, ' ')}}, bad, ok},
        // Widths whose buffers (5 x width, 4 x (width + 1), 2 x width) pass
        // allocate's signed 32-bit count; the probe's resolutions pass 32 bits.
        {"width 02147483647", {{kWidthDigits, "02147483647"}}, bad, memory},
        {"width 01073741824", {{kWidthDigits, "01073741824"}}, bad, memory},
        {"width 00536870912", {{kWidthDigits, "00536870912"}}, bad, memory},
        {"width 00429496730", {{kWidthDigits, "00429496730"}}, bad, memory},
    };
    // Separation count: 3 and 4 are handled; zero and negative (signed byte)
    // are a short read to the loader.
    for (const int value : {0, 1, 2, 3, 4, 5, 0x7F, 0x80, 0xFF}) {
        const bool handled = value == 3 || value == 4;
        const bool positive = value >= 1 && value <= 0x7F;
        all.push_back({"separations",
                       {byteAt(kSeparationCount, value)},
                       handled ? ok : bad,
                       handled    ? ok
                       : positive ? bad
                                  : unread});
    }
    // Mask: the first byte must be 0, the second 1 to 127.
    for (const int value : {0, 1, 2, 3, 4, 5, 0x7F, 0x80, 0xFF}) {
        all.push_back({"mask first",
                       {byteAt(kMaskFirst, value)},
                       value == 0 ? ok : bad,
                       value == 0 ? ok : unread});
        const bool positive = value >= 1 && value <= 0x7F;
        all.push_back({"mask second",
                       {byteAt(kMaskSecond, value)},
                       positive ? ok : bad,
                       positive ? ok : unread});
    }
    // Units: millimetres or inches to the probe; the loader does not read them.
    for (const int value : {0, 1, 2, 0x7F, 0x80, 0xFF}) {
        all.push_back({"units", {byteAt(kUnits, value)}, value <= 1 ? ok : bad, ok});
    }
    return all;
}

class HostileHeaderTest : public ct::test::HostTest {
protected:
    void TearDown() override {
        EXPECT_EQ(colourTestLiveConverters(), 0) << "a converter was left alive";
        HostTest::TearDown();
    }
};

TEST_F(HostileHeaderTest, EachGetsAClearStatusAndLeavesNothingBehind) {
    const std::string path = ct::test::tempPath("hostile.sct");
    for (const Case& c : cases()) {
        Header header = Header::saverStyle(kWidth, kHeight);
        std::string trace = c.name;
        for (const Edit& edit : c.edits) {
            for (size_t k = 0; k < edit.bytes.size(); ++k) {
                header.set(edit.offset + k, uint8_t(edit.bytes[k]));
            }
            if (edit.bytes.size() == 1) {
                trace += " " + std::to_string(uint8_t(edit.bytes[0]));
            }
        }
        SCOPED_TRACE(trace);
        const int32_t separations = header.bytes[kSeparationCount];
        const Bytes pixels(c.pixels ? size_t(kWidth * kHeight * 3) : 0, 0x5A);
        const Bytes file = ct::test::fileBytes(header, pixels);

        const ct::test::ProbeResult probed = ct::test::probeBytes(file);
        EXPECT_EQ(probed.status, c.probe);
        if (probed.status == CT_STATUS_SUCCESS) {
            EXPECT_EQ(probed.info.formatId, uint32_t(CT_FORMAT_ID));
            EXPECT_EQ(probed.info.bitsPerPixel, 24);
        } else {
            EXPECT_EQ(probed.info.width, 0);
            EXPECT_EQ(probed.info.height, 0);
            EXPECT_EQ(probed.info.formatId, 0u);
        }

        if (c.load == kNotLoaded) {
            continue;
        }
        ct::test::writeBytes(path, file);
        Counted counted;
        counted.rowBytes = c.pixels ? 0 : size_t(kWidth) * (separations == 4 ? 4 : 3);
        BitmapRecord bitmap{};
        bitmap.flags = CT_BITMAP_FLAG_SET_UP;
        bitmap.hostData = &counted;
        LoadRequest load{};
        load.fileName = path.c_str();
        load.bitmap = &bitmap;
        load.rowCallback = countRow;
        const int64_t allocations = kernelTestCalls(KernelServiceAllocate);
        const int64_t reads = kernelTestCalls(KernelServiceReadFile);
        EXPECT_EQ(ct::test::module().load(&load), c.load);
        if (c.load == CT_STATUS_SUCCESS) {
            EXPECT_EQ(counted.rows, c.rows);
        } else {
            EXPECT_EQ(counted.rows, 0) << "a refused header delivered rows";
        }
        if (c.load == CT_STATUS_NO_MEMORY) {
            EXPECT_EQ(kernelTestCalls(KernelServiceAllocate), allocations)
                << "a buffer beyond allocate's count was asked for";
        }
        if (!c.pixels) {
            EXPECT_TRUE(counted.allZero) << "rows past the end of the file must be zero";
            EXPECT_LT(kernelTestCalls(KernelServiceReadFile) - reads, 16)
                << "reads went on after the file had ended";
        }
    }
}

} // namespace
