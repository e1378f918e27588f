// SPDX-License-Identifier: MIT
// The stand-in colour library, called as the module calls it.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interface/colour.h"
#include "platform/colour/test_control.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block that converterCreate accepts: all zero apart from its size. Tests start from it and
// change the one field they are about.
ConverterParams validParams() {
    ConverterParams params{};
    params.size = CT_CONVERTER_PARAMS_SIZE;
    return params;
}

class ColourTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears planned failures and records left by earlier tests before recording is switched
        // on, so the tests start with nothing recorded.
        colourTestReset();
        colourTestRecord(1);
        liveBefore_ = colourTestLiveConverters();
    }
    void TearDown() override {
        // Leaves the library as a process starts it, with recording off and no failure still
        // planned, before the live count is compared.
        colourTestRecord(0);
        colourTestReset();
        EXPECT_EQ(colourTestLiveConverters(), liveBefore_) << "a converter was left alive";
    }
    // The caller owns the handle and has to destroy it, or TearDown reports a converter left
    // alive. A failed creation is reported here but does not stop the test.
    uint32_t create() {
        ConverterParams params = validParams();
        uint32_t handle = 0;
        EXPECT_EQ(converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params),
                  CT_COLOUR_OK);
        return handle;
    }
    int32_t liveBefore_ = 0;
};

// Every pair of ink and black value, each in every channel: the output is
// round((255 - ink) * (255 - black) / 255), and it agrees with the usual
// profile-less conversion r = 255 (1 - c)(1 - k), c and k in [0, 1], within 1.
TEST_F(ColourTest, EveryInkAndBlackPairConvertsAsTheProfileLessFormula) {
    // One pixel for each pair of ink and black, 65536 in all, converted as a single row.
    constexpr size_t kPixels = 256 * 256;
    Bytes source(4 * kPixels);
    for (size_t ink = 0; ink < 256; ++ink) {
        for (size_t black = 0; black < 256; ++black) {
            uint8_t* pixel = &source[4 * (ink * 256 + black)];
            pixel[0] = uint8_t(ink);       // yellow
            // The shifts wrap round at 256, so each channel still goes through all 256 inks while
            // the three differ within a pixel. Ink 200 gives yellow 200, magenta 29 and cyan 114,
            // so exchanged channels would be noticed.
            pixel[1] = uint8_t(ink + 85);  // magenta
            pixel[2] = uint8_t(ink + 170); // cyan
            pixel[3] = uint8_t(black);
        }
    }
    // Filled with a value other than 0, so byte 3 of a pixel reads 0 only if the conversion wrote
    // it.
    Bytes destination(4 * kPixels, 0xAA);
    const uint32_t handle = create();
    ASSERT_EQ(
        converterConvert(handle, source.data(), destination.data(), int32_t(kPixels), 1, 0, 0),
        CT_COLOUR_OK);
    converterDestroy(handle);

    int wrong = 0;
    // Stops at the next pixel once ten faults are reported, which keeps a wrong formula from
    // printing thousands of lines.
    for (size_t p = 0; p < kPixels && wrong < 10; ++p) {
        const double k = source[4 * p + 3] / 255.0;
        for (size_t channel = 0; channel < 3; ++channel) {
            const int ink = source[4 * p + channel];
            // Source and output share the channel index: yellow turns into blue at byte 0, magenta
            // into green at byte 1 and cyan into red at byte 2.
            const int got = destination[4 * p + channel];
            // The product divided by 255 cannot end in exactly one half, because 255 is odd, so
            // the way lround treats halves does not matter.
            const long rounded = lround((255.0 - ink) * (255.0 - source[4 * p + 3]) / 255.0);
            // Left unrounded, so part of the allowed difference of 1 is taken up by rounding the
            // library's answer to a whole level.
            const double usual = 255.0 * (1.0 - ink / 255.0) * (1.0 - k);
            if (got != rounded || fabs(got - usual) > 1.0) {
                ADD_FAILURE() << "pixel " << p << " channel " << channel << ": ink " << ink
                              << ", black " << int(source[4 * p + 3]) << " gave " << got
                              << ", rounded " << rounded << ", usual " << usual;
                ++wrong;
            }
        }
        if (destination[4 * p + 3] != 0) {
            ADD_FAILURE() << "pixel " << p << ": byte 3 is " << int(destination[4 * p + 3]);
            ++wrong;
        }
    }
}

TEST_F(ColourTest, OnlyInkToScreenWithAnEightHundredTwentyByteBlockIsCreated) {
    // A kind between the two the library names, which it does not convert.
    constexpr int32_t kUnnamedKind = 1;
    struct Case {
        const char* what;
        int32_t sourceKind;
        int32_t destinationKind;
        uint32_t size;
        bool nullParams;
        bool nullHandle;
    };
    // Each row spoils a single argument and leaves the others valid, so a refusal can be put down
    // to that argument. Size 819 is one byte short of the size that is accepted.
    const Case cases[] = {
        {"screen to screen", CT_COLOUR_KIND_BGR0, CT_COLOUR_KIND_BGR0, 820, false, false},
        {"ink to kind 1", CT_COLOUR_KIND_YMCK, kUnnamedKind, 820, false, false},
        {"ink to ink", CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_YMCK, 820, false, false},
        {"kind 1 to screen", kUnnamedKind, CT_COLOUR_KIND_BGR0, 820, false, false},
        {"negative kind", -1, CT_COLOUR_KIND_BGR0, 820, false, false},
        {"size 819", CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, 819, false, false},
        {"size 0", CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, 0, false, false},
        {"no parameters", CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, 820, true, false},
        {"nowhere to put the handle", CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, 820, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConverterParams params = validParams();
        params.size = c.size;
        // A mark to show that a refused call leaves the caller's handle as it was.
        uint32_t handle = 0xDEADu;
        EXPECT_NE(converterCreate(c.nullHandle ? nullptr : &handle, c.sourceKind, c.destinationKind,
                                  c.nullParams ? nullptr : &params),
                  CT_COLOUR_OK);
        EXPECT_EQ(handle, 0xDEADu);
        // Checked after each case, so a converter that is made and then refused would be counted
        // here.
        EXPECT_EQ(colourTestLiveConverters(), liveBefore_);
    }
}

TEST_F(ColourTest, ConvertRefusesUnknownHandlesAndNegativeCounts) {
    const uint32_t live = create();
    const uint32_t destroyed = create();
    // Freed numbers are given out again, so no converter may be created between this line and the
    // cases below, or the destroyed handle could be a live one.
    converterDestroy(destroyed);
    // Eight bytes hold the two pixels that the largest count in the cases asks for.
    uint8_t source[8] = {};
    uint8_t destination[8] = {};
    struct Case {
        const char* what;
        uint32_t handle;
        int32_t pixels;
        int32_t result;
    };
    const Case cases[] = {
        {"live handle", live, 2, CT_COLOUR_OK}, {"no pixels", live, 0, CT_COLOUR_OK},
        {"negative count", live, -1, 0},        {"handle 0", 0, 2, 0},
        {"destroyed handle", destroyed, 2, 0},  {"never created", 0x7FFFFFFFu, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is reduced to accepted or refused, so the 0 in the cases stands for a refusal
        // and does not fix its exact code.
        const bool ok =
            converterConvert(c.handle, source, destination, c.pixels, 1, 0, 0) == CT_COLOUR_OK;
        EXPECT_EQ(ok, c.result == CT_COLOUR_OK);
    }
    converterDestroy(live);
    // The handle is already free here. The count below shows that the second call took nothing
    // else away.
    converterDestroy(live); // a second destroy is ignored
    EXPECT_EQ(colourTestLiveConverters(), liveBefore_);
}

TEST_F(ColourTest, HandlesAreSmallIntegersTakenAgainOnceFreed) {
    const uint32_t a = create();
    const uint32_t b = create();
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_LT(a, 1000u);
    EXPECT_LT(b, 1000u);
    EXPECT_EQ(colourTestLiveConverters(), liveBefore_ + 2);
    converterDestroy(a);
    // The freed number must be given out again while b is still alive. The new converter is then
    // destroyed through a, since both handles are the same number.
    EXPECT_EQ(create(), a);
    converterDestroy(a);
    converterDestroy(b);
}

TEST_F(ColourTest, PlannedFailuresHitTheNthCall) {
    // The plan counts from this call on: the first creation succeeds and the second is refused.
    colourTestFailCall(ColourCallCreate, 2);
    ConverterParams params = validParams();
    uint32_t first = 0;
    uint32_t second = 0;
    EXPECT_EQ(converterCreate(&first, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params),
              CT_COLOUR_OK);
    EXPECT_NE(converterCreate(&second, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params),
              CT_COLOUR_OK);
    // The refused creation must leave no converter behind, so the count has gone up by one and not
    // by two.
    EXPECT_EQ(colourTestLiveConverters(), liveBefore_ + 1);

    uint8_t pixel[4] = {};
    // A plan of 1 hits the next call and is then used up, so the same conversion succeeds right
    // afterwards. The pixel is converted in place, with one buffer as source and destination.
    colourTestFailCall(ColourCallConvert, 1);
    EXPECT_NE(converterConvert(first, pixel, pixel, 1, 1, 0, 0), CT_COLOUR_OK);
    EXPECT_EQ(converterConvert(first, pixel, pixel, 1, 1, 0, 0), CT_COLOUR_OK);
    converterDestroy(first);
}

TEST_F(ColourTest, TheLastCallsAreRecorded) {
    // The two blocks have different lengths and contents, so a record that mixed them up or cut
    // one short would not compare equal.
    uint32_t block8[5] = {50, 1, 2, 3, 4};
    uint32_t block800[3] = {12, 250, 1};
    ConverterParams params = validParams();
    params.kind4 = 2;
    params.block8 = block8;
    params.formatBlock = block800;
    params.value816 = 8;
    uint32_t handle = 0;
    ASSERT_EQ(converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params),
              CT_COLOUR_OK);
    ColourTestCreateRecord create;
    ASSERT_EQ(colourTestLastCreate(&create), 1);
    // This compares the block as passed, including the addresses in block8 and formatBlock. What
    // those point to is compared separately in the next two lines.
    EXPECT_EQ(memcmp(create.params, &params, sizeof params), 0);
    EXPECT_EQ(memcmp(create.block8, block8, sizeof block8), 0);
    EXPECT_EQ(memcmp(create.formatBlock, block800, sizeof block800), 0);

    // 5000 pixels make 20000 source bytes. The record is expected to keep their start, up to
    // CT_COLOUR_TEST_SOURCE_CAPACITY, while its pixel count still says 5000.
    Bytes source(4 * 5000);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = uint8_t(i);
    }
    Bytes destination(source.size());
    ASSERT_EQ(converterConvert(handle, source.data(), destination.data(), 5000, 1, 0, 0),
              CT_COLOUR_OK);
    // Made on the heap because the record carries its copy of the source bytes inside itself.
    ColourTestConvertRecord* convert = new ColourTestConvertRecord;
    ASSERT_EQ(colourTestLastConvert(convert), 1);
    EXPECT_EQ(convert->handle, handle);
    EXPECT_EQ(convert->pixels, 5000);
    EXPECT_EQ(convert->sourceBytes, CT_COLOUR_TEST_SOURCE_CAPACITY);
    EXPECT_EQ(memcmp(convert->source, source.data(), CT_COLOUR_TEST_SOURCE_CAPACITY), 0);
    delete convert;
    converterDestroy(handle);

    // Resetting forgets the recorded calls, so asking for the last creation now gives 0 and not
    // the earlier record.
    colourTestReset();
    EXPECT_EQ(colourTestLastCreate(&create), 0);
}

// With recording off (as a process starts) calls are neither counted nor
// copied; a planned failure still strikes.
TEST_F(ColourTest, NothingIsRecordedWhileRecordingIsOff) {
    // SetUp has switched recording on, so the test switches it off before making any call.
    colourTestRecord(0);
    // The counts are compared with these values at the end, after one creation and several
    // conversions that must leave them unchanged.
    const int64_t creates = colourTestCalls(ColourCallCreate);
    const int64_t converts = colourTestCalls(ColourCallConvert);
    const uint32_t handle = create();
    uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(converterConvert(handle, pixel, pixel, 1, 1, 0, 0), CT_COLOUR_OK);
    colourTestFailCall(ColourCallConvert, 1);
    EXPECT_NE(converterConvert(handle, pixel, pixel, 1, 1, 0, 0), CT_COLOUR_OK);
    EXPECT_EQ(converterConvert(handle, pixel, pixel, 1, 1, 0, 0), CT_COLOUR_OK);
    converterDestroy(handle);
    EXPECT_EQ(colourTestCalls(ColourCallCreate), creates);
    EXPECT_EQ(colourTestCalls(ColourCallConvert), converts);
    ColourTestCreateRecord createRecord;
    // SetUp cleared the records and nothing was recorded since, so there is no last call to hand
    // over.
    EXPECT_EQ(colourTestLastCreate(&createRecord), 0);
    ColourTestConvertRecord* convertRecord = new ColourTestConvertRecord;
    EXPECT_EQ(colourTestLastConvert(convertRecord), 0);
    delete convertRecord;
}

TEST_F(ColourTest, ConvertersOnSeveralThreadsKeepApart) {
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized afterwards, so each thread can count in its
    // own element without a lock.
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &failures] {
            ConverterParams params = validParams();
            for (int i = 0; i < 300; ++i) {
                uint32_t handle = 0;
                if (converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params) !=
                    CT_COLOUR_OK) {
                    ++failures[t];
                    // A refused creation leaves no handle to convert with or destroy.
                    continue;
                }
                // Black ink 0: every channel is 255 - ink.
                const uint8_t ink = uint8_t(t * 50 + i);
                // Two pixels with the same ink, which wraps at 256: thread 3 at i = 299 has ink
                // 449 - 256 = 193 and expects 62. Bytes 0 and 6 are the blue of the first pixel
                // and the red of the second.
                uint8_t source[8] = {ink, ink, ink, 0, ink, ink, ink, 0};
                uint8_t destination[8] = {};
                if (converterConvert(handle, source, destination, 2, 1, 0, 0) != CT_COLOUR_OK ||
                    destination[0] != 255 - ink || destination[6] != 255 - ink) {
                    ++failures[t];
                }
                // Reached after a failed conversion too, so the live count in TearDown still comes
                // out even.
                converterDestroy(handle);
            }
        });
    }
    for (std::thread& thread : threads) {
        // The counts may be read only after the threads have ended. Until then they are still
        // being written.
        thread.join();
    }
    for (size_t t = 0; t < failures.size(); ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

} // namespace
