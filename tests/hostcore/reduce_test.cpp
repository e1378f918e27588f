// SPDX-License-Identifier: MIT
// The streaming reducer against a box filter computed from the full decode:
// a CT file built here is loaded through the module, its rows fed to the
// reducer as a thumbnailing host feeds them, and the result compared pixel by
// pixel with the rounded means taken over the whole decoded image.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcore/reduce.h"
#include "tests/support/host.h"

namespace {

using ct::client::PixelLayout;
using ct::client::Reducer;
using ct::test::Bytes;
using ct::test::Header;

// The reference: each output pixel the rounded mean of the source pixels
// (column c to floor(c * w / W), row r to floor(r * h / H)), byte k of it from
// source byte order[k], summed over the whole image at once.
Bytes boxReference(const std::vector<Bytes>& rows, int32_t sourceWidth, int32_t width,
                   int32_t height, const PixelLayout& layout) {
    const int64_t sourceHeight = static_cast<int64_t>(rows.size());
    const size_t cells = static_cast<size_t>(width) * height * layout.outputBytes;
    std::vector<uint64_t> sums(cells, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(width) * height, 0);
    for (int64_t r = 0; r < sourceHeight; ++r) {
        const int64_t y = r * height / sourceHeight;
        for (int64_t c = 0; c < sourceWidth; ++c) {
            const int64_t x = c * width / sourceWidth;
            const size_t at = static_cast<size_t>(y * width + x);
            ++counts[at];
            for (int32_t k = 0; k < layout.outputBytes; ++k) {
                sums[at * layout.outputBytes + k] +=
                    rows[static_cast<size_t>(r)][c * layout.sourceBytes + layout.order[k]];
            }
        }
    }
    Bytes out(cells);
    for (size_t i = 0; i < cells; ++i) {
        const uint64_t count = counts[i / layout.outputBytes];
        out[i] = static_cast<uint8_t>((sums[i] + count / 2) / count);
    }
    return out;
}

// Feeds the rows to a reducer; the output rows land where outputRow() said.
Bytes reduceRows(const std::vector<Bytes>& rows, int32_t sourceWidth, int32_t width, int32_t height,
                 const PixelLayout& layout) {
    Reducer reducer;
    EXPECT_TRUE(
        reducer.start(sourceWidth, static_cast<int32_t>(rows.size()), width, height, layout));
    const size_t outLine = static_cast<size_t>(width) * layout.outputBytes;
    Bytes out(outLine * height, 0xEE);
    int32_t completed = 0;
    for (const Bytes& row : rows) {
        const int32_t target = reducer.outputRow();
        EXPECT_LT(target, height);
        if (reducer.add(row.data(), out.data() + outLine * target)) {
            EXPECT_EQ(target, completed);
            ++completed;
        }
    }
    EXPECT_EQ(completed, height);
    EXPECT_TRUE(reducer.finished());
    EXPECT_EQ(reducer.outputRow(), height);
    return out;
}

// Largest difference between two images of the same size.
int maxDifference(const Bytes& a, const Bytes& b) {
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        most = d > most ? d : most;
    }
    return most;
}

struct Case {
    const char* what;
    int32_t sourceWidth, sourceHeight, width, height;
};

const Case kCases[] = {
    {"halves that divide evenly", 8, 6, 4, 3},     {"a quarter that divides evenly", 16, 12, 4, 3},
    {"sizes that do not divide", 7, 5, 3, 2},      {"odd sizes both ways", 13, 11, 5, 7},
    {"one less than the image", 9, 9, 8, 8},       {"only the width reduced", 10, 4, 3, 4},
    {"only the height reduced", 5, 9, 5, 2},       {"to one pixel", 9, 7, 1, 1},
    {"a one-pixel-wide image", 1, 9, 1, 4},        {"a one-row image", 11, 1, 4, 1},
    {"a wide stripe of odd width", 257, 3, 10, 1},
};

class ReduceTest : public ct::test::HostTest {};

TEST_F(ReduceTest, ReducedLoadMatchesTheBoxFilterOfTheFullDecode) {
    for (const int32_t separations : {3, 4}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (separations == 3 ? ", RGB" : ", CMYK"));
            const std::string path = ct::test::tempPath("reduce.sct");
            const Bytes pixels = ct::test::pattern(
                static_cast<size_t>(c.sourceWidth) * c.sourceHeight * separations,
                static_cast<uint32_t>(c.sourceWidth * 131 + c.sourceHeight + separations));
            ct::test::writeBytes(
                path, ct::test::fileBytes(
                          Header::saverStyle(c.sourceWidth, c.sourceHeight, separations), pixels));
            // Rows as the module delivers them: blue, green, red (and a zero
            // byte for CMYK files); out in red, green, blue, as a pixbuf holds them.
            PixelLayout layout;
            layout.sourceBytes = separations == 3 ? 3 : 4;
            layout.outputBytes = 3;
            layout.order[0] = 2;
            layout.order[1] = 1;
            layout.order[2] = 0;
            const ct::test::LoadedRows full =
                ct::test::loadRows(path, c.sourceWidth, c.sourceHeight, 8 * layout.sourceBytes,
                                   static_cast<size_t>(c.sourceWidth) * layout.sourceBytes);
            ASSERT_EQ(full.status, CT_STATUS_SUCCESS);
            ASSERT_EQ(full.rows.size(), static_cast<size_t>(c.sourceHeight));
            const Bytes reduced = reduceRows(full.rows, c.sourceWidth, c.width, c.height, layout);
            const Bytes reference =
                boxReference(full.rows, c.sourceWidth, c.width, c.height, layout);
            ASSERT_EQ(reduced.size(), reference.size());
            EXPECT_LE(maxDifference(reduced, reference), 1);
        }
    }
}

// A flat image stays flat, and the rounding goes to the nearer level: two
// source pixels 0 and 255 make 128 (127.5 rounded up), 0 and 1 make 1.
TEST(Reduce, MeansAreRounded) {
    PixelLayout gray;
    gray.sourceBytes = 1;
    gray.outputBytes = 1;
    const struct {
        Bytes row;
        uint8_t mean;
    } rows[] = {{{0, 255}, 128}, {{0, 1}, 1}, {{7, 7}, 7}, {{254, 255}, 255}, {{0, 0}, 0}};
    for (const auto& r : rows) {
        Reducer reducer;
        ASSERT_TRUE(reducer.start(2, 1, 1, 1, gray));
        uint8_t out = 0xEE;
        ASSERT_TRUE(reducer.add(r.row.data(), &out));
        EXPECT_EQ(out, r.mean) << int(r.row[0]) << " and " << int(r.row[1]);
    }
}

// Only sizes at most the image's, and smaller in a direction, are reduced;
// everything else (the full size, larger, nonsense) loads as it always has.
TEST(Reduce, ReducesOnlyWhenSmallerAndNotLarger) {
    const struct {
        int32_t sourceWidth, sourceHeight, width, height;
        bool reduces;
    } cases[] = {
        {8000, 6000, 256, 192, true},
        {8000, 6000, 8000, 6000, false},
        {8000, 6000, 8001, 100, false},
        {8000, 6000, 100, 6001, false},
        {8000, 6000, 0, 100, false},
        {8000, 6000, 100, -1, false},
        {8000, 6000, 8000, 5999, true},
        {1, 1, 1, 1, false},
        {1, 2, 1, 1, true},
    };
    PixelLayout rgb;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ct::client::reduces(c.sourceWidth, c.sourceHeight, c.width, c.height), c.reduces);
        Reducer reducer;
        EXPECT_EQ(reducer.start(c.sourceWidth, c.sourceHeight, c.width, c.height, rgb), c.reduces);
    }
}

// A layout that names bytes a source pixel does not have is refused, and rows
// past the last change nothing.
TEST(Reduce, RefusesBadLayoutsAndIgnoresExtraRows) {
    PixelLayout bad;
    bad.sourceBytes = 3;
    bad.order[2] = 3;
    Reducer reducer;
    EXPECT_FALSE(reducer.start(4, 4, 2, 2, bad));
    bad.order[2] = 2;
    bad.outputBytes = 5;
    EXPECT_FALSE(reducer.start(4, 4, 2, 2, bad));

    PixelLayout rgb;
    ASSERT_TRUE(reducer.start(2, 2, 1, 1, rgb));
    const uint8_t row[6] = {10, 20, 30, 30, 40, 50};
    uint8_t out[3] = {};
    EXPECT_FALSE(reducer.add(row, out));
    EXPECT_TRUE(reducer.add(row, out));
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 30);
    EXPECT_EQ(out[2], 40);
    uint8_t untouched[3] = {1, 2, 3};
    EXPECT_FALSE(reducer.add(row, untouched));
    EXPECT_EQ(untouched[0], 1);
}

// Every form of the range sums this processor runs, of bytes and of
// four-byte pixels, gives the sums of a plain loop, for ranges shorter than a vector, of whole
// vectors and of vectors and a piece, with bytes of every value; each line is held in a block of
// its own length, so that a read past its end is a fault under the sanitizers.
TEST(Reduce, RangeSumsOfEveryFormAreTheLinesSums) {
    struct Layout {
        const char* what;
        int32_t length;
        int32_t ranges;
    };
    const Layout layouts[] = {
        {"one range shorter than 16", 9, 1},
        {"ranges of 16 and 17", 33, 2},
        {"ranges of 31 to 32, as an 8000-column line to 256", 8000, 256},
        {"ranges of 32 and 33, four and a rest", 227, 7},
        {"ranges of 62 to 63", 16000, 256},
        {"ranges of 1 and 2", 97, 64},
        {"one range of a long line", 4099, 1},
    };
    size_t count = 0;
    const ct::client::RangeSums* forms = ct::client::rangeSumForms(&count);
    ASSERT_GE(count, 1u);
    uint32_t noise = 12345;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::vector<int32_t> start;
        for (int64_t x = 0; x <= layout.ranges; ++x) {
            start.push_back(
                static_cast<int32_t>((x * layout.length + layout.ranges - 1) / layout.ranges));
        }
        std::unique_ptr<uint8_t[]> line(new uint8_t[static_cast<size_t>(layout.length)]);
        for (int32_t c = 0; c < layout.length; ++c) {
            noise = noise * 1103515245u + 12345u;
            // Runs of 255 at the ends and within, noise between.
            line[static_cast<size_t>(c)] =
                c < 40 || c % 97 < 20 ? 255 : static_cast<uint8_t>(noise >> 16);
        }
        std::vector<uint64_t> expected(static_cast<size_t>(layout.ranges), 7);
        for (int32_t x = 0; x < layout.ranges; ++x) {
            for (int32_t c = start[static_cast<size_t>(x)]; c < start[static_cast<size_t>(x) + 1];
                 ++c) {
                expected[static_cast<size_t>(x)] += line[static_cast<size_t>(c)];
            }
        }
        for (size_t f = 0; f < count; ++f) {
            std::vector<uint64_t> sums(static_cast<size_t>(layout.ranges), 7); // added to
            forms[f](line.get(), start.data(), layout.ranges, sums.data());
            EXPECT_EQ(sums, expected) << "form " << f;
        }

        // The same ranges over four-byte pixels, each byte of a pixel summed
        // on its own.
        const size_t bytes = 4 * static_cast<size_t>(layout.length);
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes]);
        for (size_t i = 0; i < bytes; ++i) {
            noise = noise * 1103515245u + 12345u;
            pixels[i] = i < 160 || i % 389 < 80 ? static_cast<uint8_t>(255 - i % 4)
                                                : static_cast<uint8_t>(noise >> 16);
        }
        std::vector<uint64_t> expectedPixels(4 * static_cast<size_t>(layout.ranges), 3);
        for (int32_t x = 0; x < layout.ranges; ++x) {
            for (int32_t c = start[static_cast<size_t>(x)]; c < start[static_cast<size_t>(x) + 1];
                 ++c) {
                for (size_t k = 0; k < 4; ++k) {
                    expectedPixels[4 * static_cast<size_t>(x) + k] +=
                        pixels[4 * static_cast<size_t>(c) + k];
                }
            }
        }
        size_t pixelCount = 0;
        const ct::client::PixelRangeSums* pixelForms = ct::client::pixelRangeSumForms(&pixelCount);
        ASSERT_GE(pixelCount, 1u);
        for (size_t f = 0; f < pixelCount; ++f) {
            std::vector<uint64_t> sums(4 * static_cast<size_t>(layout.ranges), 3);
            pixelForms[f](pixels.get(), start.data(), layout.ranges, sums.data());
            EXPECT_EQ(sums, expectedPixels) << "pixel form " << f;
        }
    }
}

} // namespace
