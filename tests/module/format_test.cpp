// SPDX-License-Identifier: MIT
// The header's field codecs and size rules, at their edges.
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "module/format/layout.h"

namespace {

using namespace ct::format;

struct CountCase {
    char text[kPixelCountDigits +
              1]; // the 11 characters after the sign, NUL-filled after a shorter text
    bool ok;
    int32_t value;
};

TEST(PixelCountField, ReadsWhatPercentDReadsWithoutOverflow) {
    const CountCase cases[] = {
        {"00000000640", true, 640},
        {"00000000000", true, 0},
        {"02147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"-0000000001", true, -1},
        {"+0000000007", true, 7},
        {"   42abcdef", true, 42},     // white space first, stops at the letter
        {"\t\n\v\f\r00012", true, 12}, // every C white space
        {"12 34", true, 12},           // stops at the first blank after digits
        {"0000001\0"
         "999",
         true, 1},                 // a NUL ends the text
        {"02147483648", false, 0}, // one past 32 bits
        {"99999999999", false, 0},
        {"-2147483649", false, 0},
        {"", false, 0},
        {"           ", false, 0},
        {"abc", false, 0},
        {"+-5", false, 0},
        {"-", false, 0},
        {" + 5", false, 0}, // a sign must touch its digits
    };
    for (const CountCase& c : cases) {
        char field[kPixelCountDigits] = {};
        std::copy(c.text, c.text + kPixelCountDigits, field);
        int32_t value = -99;
        EXPECT_EQ(parsePixelCount(field, sizeof field, &value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

struct SizeCase {
    const char* text; // up to 13 characters
    bool ok;
    double value; // NaN: expect a NaN
};

TEST(PhysicalSizeField, ReadsWhatPercentLfReadsInTheCLocale) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SizeCase cases[] = {
        {".26666666E+01", true, 2.6666666},
        {".34133333E+01", true, 3.4133333},
        {"1.0000000000", true, 1.0},
        {"   .5", true, 0.5},
        {"-2.5", true, -2.5},
        {"+2.5", true, 2.5},
        {"1e", true, 1.0}, // an exponent with no digits is not part of the number
        {"1e+", true, 1.0},
        {"2,5", true, 2.0}, // a comma never continues a number, whatever the locale
        {"0x1.8p1", true, 3.0},
        {"0x", true, 0.0}, // "0" and then a letter
        {"1E-300", true, 1e-300},
        {"1E+400", true, inf},
        {"-1E+400", true, -inf},
        {"1E-400", true, 0.0},
        {"inf", true, inf},
        {"INFINITY", true, inf},
        {"nan", true, nan},
        {"0", true, 0.0},
        {"", false, 0},
        {"   ", false, 0},
        {".", false, 0},
        {"e5", false, 0},
        {"+-1", false, 0},
        {"--1", false, 0},
        {"x", false, 0},
    };
    for (const SizeCase& c : cases) {
        char field[kPhysicalSizeDigits] = {};
        const std::string text(c.text);
        std::copy(text.begin(), text.end(), field);
        double value = -99.0;
        EXPECT_EQ(parsePhysicalSize(field, sizeof field, &value), c.ok) << '"' << c.text << '"';
        if (!c.ok) {
            continue;
        }
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value)) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(PhysicalSizeField, IgnoresACommaLocale) {
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "German"};
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    bool set = false;
    for (const char* name : locales) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            set = true;
            break;
        }
    }
    if (!set) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const char field[] = ".26666666E+01";
    double value = 0.0;
    const bool ok = parsePhysicalSize(field, kPhysicalSizeDigits, &value);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, 2.6666666);
}

TEST(PixelCountField, IsWrittenAsSignZerosAndDigits) {
    const struct {
        int32_t value;
        const char* field;
    } cases[] = {
        {640, "+00000000640"},       {0, "+00000000000"},  {1, "+00000000001"},
        {INT32_MAX, "+02147483647"}, {-5, "+000000000-5"}, {INT32_MIN, "+-2147483648"},
    };
    for (const auto& c : cases) {
        char field[kPixelCountFieldLength + 1] = {};
        formatPixelCount(c.value, field);
        EXPECT_EQ(std::string(field, kPixelCountFieldLength), c.field) << c.value;
        // Read back as "%d" reads it: a negative value other than the most
        // negative one has zeros before its minus and reads as 0.
        int32_t back = 0;
        ASSERT_TRUE(parsePixelCount(field + 1, kPixelCountDigits, &back));
        EXPECT_EQ(back, c.value >= 0 || c.value == INT32_MIN ? c.value : 0);
    }
}

TEST(LineLength, FollowsTheDataSize) {
    const struct {
        int64_t dataSize;
        int32_t width, height, separations;
        int64_t expected;
    } cases[] = {
        {10 * 4 * 3, 10, 4, 3, 10},       // exactly the pixels
        {10 * 4 * 3 + 1, 10, 4, 3, 10},   // a stray byte after them
        {11 * 4 * 3 - 1, 10, 4, 3, 10},   // one short of padded
        {11 * 4 * 3, 10, 4, 3, 11},       // padded
        {11 * 4 * 3 + 500, 10, 4, 3, 11}, // padded and more
        {10 * 4 * 3 - 1, 10, 4, 3, 11},   // cut short
        {0, 10, 4, 3, 11},                // no pixel data at all
        {10 * 4 * 4, 10, 4, 4, 10},       // four separations
        {0, 0, 4, 3, 0},                  // width 0, nothing stored
        {12, 0, 4, 3, 1},                 // width 0, one pad byte a line
        {int64_t{1} << 40, INT32_MAX, INT32_MAX, 4,
         int64_t{INT32_MAX} + 1},                            // product beyond 64 bits
        {int64_t{5000} * 300000 * 3, 5000, 300000, 3, 5000}, // over 4 GiB, exact
        {int64_t{5001} * 300000 * 3, 5000, 300000, 3, 5001}, // over 4 GiB, padded
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lineLength(c.dataSize, c.width, c.height, c.separations), c.expected)
            << c.dataSize << " bytes for " << c.width << "x" << c.height << "x" << c.separations;
    }
}

TEST(SizeArithmetic, RefusesWhatDoesNotFitIn64Bits) {
    int64_t product = 0;
    EXPECT_TRUE(multiply(INT32_MAX, INT32_MAX, &product));
    EXPECT_EQ(product, int64_t{INT32_MAX} * INT32_MAX);
    EXPECT_TRUE(multiply(INT64_MAX, 1, &product));
    EXPECT_FALSE(multiply(INT64_MAX, 2, &product));
    EXPECT_FALSE(multiply(int64_t{1} << 32, int64_t{1} << 31, &product));
    EXPECT_TRUE(multiply(-(int64_t{1} << 32), int64_t{1} << 30, &product));
    EXPECT_EQ(product, -(int64_t{1} << 62));
}

} // namespace
