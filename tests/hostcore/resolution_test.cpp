// SPDX-License-Identifier: MIT
// The resolution of a file, as hosts read, show and write it: the digits of
// a physical size against the module's own parser and truncation, files
// saved through the module and finished by the host core against the
// module's probe, and hand-made headers in millimetres and inches.
#include <locale.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "hostcore/resolution.h"
#include "hostcore/saver.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;
using ct::client::Resolution;

// Every resolution a prepress user meets, and one that is not a whole number.
const double kResolutions[] = {72, 96, 150, 200, 240, 300, 350, 400, 600, 1200, 2400, 96.01};

// What the module's probe makes of a physical size field: its own parser,
// then pixels over inches truncated toward zero.
int64_t probedResolution(int32_t pixels, const char field[ct::file::kPhysicalSizeFieldLength]) {
    double inches = 0.0;
    EXPECT_TRUE(ct::file::parsePhysicalSize(field + 1, ct::file::kPhysicalSizeDigits, &inches));
    return static_cast<int64_t>(static_cast<double>(pixels) / inches);
}

TEST(PhysicalSizeDigits, EveryWidthAndResolutionProbesBackExactly) {
    for (double ppi : kResolutions) {
        const int64_t centi = ct::file::centiResolution(ppi);
        ASSERT_GT(centi, 0);
        const std::string shown = ct::client::resolutionNumber(ppi);
        for (int32_t pixels = 1; pixels <= 10000; ++pixels) {
            char field[ct::file::kPhysicalSizeFieldLength];
            ASSERT_TRUE(ct::file::formatPhysicalSize(pixels, centi, field));
            // The form ".DDDDDDDDE+XX" after the sign.
            ASSERT_EQ(field[0], '+');
            ASSERT_EQ(field[1], '.');
            ASSERT_EQ(field[10], 'E');
            ASSERT_TRUE(field[11] == '+' || field[11] == '-');
            // The module's truncation gives the whole pixels per inch...
            ASSERT_EQ(probedResolution(pixels, field), static_cast<int64_t>(ppi))
                << pixels << " pixels at " << ppi << " ppi: " << std::string(field, sizeof field);
            // ... and the exact reading the hundredths.
            double inches = 0.0;
            ct::file::parsePhysicalSize(field + 1, ct::file::kPhysicalSizeDigits, &inches);
            ASSERT_EQ(ct::client::resolutionNumber(
                          ct::file::exactResolution(pixels, inches, ct::file::kUnitsInches)),
                      shown)
                << pixels << " pixels at " << ppi << " ppi";
        }
    }
}

TEST(PhysicalSizeDigits, AreTheLargestStrictlyBelowTheSize) {
    struct Case {
        int32_t pixels;
        double ppi;
        const char* field;
    };
    const Case cases[] = {
        {300, 300, "+.99999999E+00"},  // exactly 1 inch: one exponent less
        {3000, 300, "+.99999999E+01"}, // exactly 10 inches
        {600, 300, "+.19999999E+01"},  // exactly 2 inches
        {1, 2400, "+.41666666E-03"},   // 1/2400 inch
        {200, 300, "+.66666666E+00"},  // 2/3 inch: the digits below it
        {10000, 72, "+.13888888E+03"},
    };
    for (const Case& c : cases) {
        char field[ct::file::kPhysicalSizeFieldLength];
        ASSERT_TRUE(
            ct::file::formatPhysicalSize(c.pixels, ct::file::centiResolution(c.ppi), field));
        EXPECT_EQ(std::string(field, sizeof field), c.field) << c.pixels << " at " << c.ppi;
    }
    // Nothing is written for what has no size.
    char field[ct::file::kPhysicalSizeFieldLength] = {'x'};
    EXPECT_FALSE(ct::file::formatPhysicalSize(0, 30000, field));
    EXPECT_FALSE(ct::file::formatPhysicalSize(-5, 30000, field));
    EXPECT_FALSE(ct::file::formatPhysicalSize(5, 0, field));
    EXPECT_FALSE(ct::file::formatPhysicalSize(5, 100000001, field));
    EXPECT_EQ(field[0], 'x');
}

TEST(ResolutionText, AtMostTwoDecimalsInEveryLocale) {
    struct Case {
        double ppi;
        const char* shown;
    };
    const Case cases[] = {
        {300, "300"},        {96.01, "96.01"},     {4464.84375, "4464.84"},
        {3810.0002, "3810"}, {299.9999985, "300"}, {0.5, "0.5"},
        {72.1, "72.1"},      {1000000, "1000000"}, {96.005000001, "96.01"},
    };
    // A host may set a locale with a decimal comma (de_DE, where installed).
    const std::string before = setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (setlocale(LC_ALL, locale) == nullptr) {
            continue;
        }
        for (const Case& c : cases) {
            EXPECT_EQ(ct::client::resolutionNumber(c.ppi), c.shown) << c.ppi << " " << locale;
        }
    }
    setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(ct::client::resolutionText(Resolution{300, 96.01}), "300x96.01 ppi");
    EXPECT_EQ(ct::client::resolutionText(Resolution{300, 0}), "resolution unknown");
    EXPECT_EQ(ct::client::resolutionText(Resolution{NAN, 300}), "resolution unknown");
}

TEST(ResolutionOption, TakesXOrXxYWithinRange) {
    struct Case {
        const char* text;
        bool ok;
        double x;
        double y;
    };
    const Case cases[] = {
        {"300", true, 300, 300},
        {"300x600", true, 300, 600},
        {"96.01X72", true, 96.01, 72},
        {"299.9994", true, 300, 300}, // rounded to hundredths
        {"1000000", true, 1000000, 1000000},
        {"0", false, 0, 0},
        {"0.001", false, 0, 0}, // rounds to nothing
        {"-300", false, 0, 0},
        {"+300", false, 0, 0},
        {"1000000.5", false, 0, 0},
        {"abc", false, 0, 0},
        {"300x", false, 0, 0},
        {"x300", false, 0, 0},
        {"300x300x300", false, 0, 0},
        {"300 ", false, 0, 0},
        {"", false, 0, 0},
        {"nan", false, 0, 0},
        {"inf", false, 0, 0},
        {"1e400", false, 0, 0},
    };
    for (const Case& c : cases) {
        Resolution r;
        std::string error;
        EXPECT_EQ(ct::client::parseResolutionOption(c.text, &r, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.x, c.x) << c.text;
            EXPECT_EQ(r.y, c.y) << c.text;
        } else {
            EXPECT_NE(error.find("--resolution"), std::string::npos) << c.text;
        }
    }
}

TEST(HeaderResolution, HandMadeHeadersReadExactly) {
    struct Case {
        uint8_t units;
        const char* height; // the 14-byte fields, sign included
        const char* width;
        int32_t rows;
        int32_t columns;
        const char* shown;
    };
    const Case cases[] = {
        // 200 pixels over 0.66666667 inch: 299.9999985, which the probe makes 299.
        {1, "+.66666667E+00", "+.66666667E+00", 200, 200, "300x300 ppi"},
        {1, "+.10000000E+01", "+.20000000E+01", 300, 600, "300x300 ppi"},
        // 600 pixels over 50.8 mm (2 inches), 400 over 33.8666666 mm.
        {0, "+.33866667E+02", "+.50800000E+02", 400, 600, "300x300 ppi"},
        // The module's own fixed sizes.
        {0, "+.26666666E+01", "+.34133333E+01", 400, 512, "3810x3810 ppi"},
        {0, "+.26666666E+01", "+.34133333E+01", 400, 600, "4464.84x3810 ppi"},
        {1, "+.10000000E+01", "+.10000000E+01", 9601, 9601, "9601x9601 ppi"},
        {1, "+.10413499E+00", "+.10413499E+00", 10, 10, "96.03x96.03 ppi"},
        // Not positive and finite: unknown in both directions.
        {0, "+-.2666666E+01", "+-.3413333E+01", 400, 512, "resolution unknown"},
        {1, "+.10000000E+01", "+-.1000000E+01", 300, 300, "resolution unknown"},
        {1, "+0000000000000", "+.10000000E+01", 300, 300, "resolution unknown"},
        {1, "+nan          ", "+.10000000E+01", 300, 300, "resolution unknown"},
        {1, "+inf          ", "+.10000000E+01", 300, 300, "resolution unknown"},
        {1, "+.1E-320      ", "+.10000000E+01", 300, 300, "resolution unknown"}, // infinite
        {1, "+abc          ", "+.10000000E+01", 300, 300, "resolution unknown"},
        {1, "-.10000000E+01", "+.10000000E+01", 300, 300, "resolution unknown"}, // sign byte
        {9, "+.10000000E+01", "+.10000000E+01", 300, 300, "resolution unknown"}, // units
    };
    for (const Case& c : cases) {
        Header header = Header::saverStyle(c.columns, c.rows);
        header.set(ct::file::kUnitsOffset, c.units)
            .text(ct::file::kPhysicalHeightOffset, c.height)
            .text(ct::file::kPhysicalWidthOffset, c.width);
        EXPECT_EQ(ct::client::resolutionText(ct::client::headerResolution(header.bytes.data())),
                  c.shown)
            << c.height << " " << c.width;
    }
}

// Rows of a constant gray for the module's saver.
class FlatSource : public ct::client::RowSource {
public:
    explicit FlatSource(int32_t width) : width_(width) {}
    bool row(int32_t, uint8_t* pixels, ct::client::Failure*) override {
        memset(pixels, 0x55, static_cast<size_t>(width_) * 3);
        return true;
    }

private:
    int32_t width_;
};

// A file saved through the module and finished by the host core.
ct::test::Bytes saveWithResolution(const std::string& path, int32_t width, int32_t height,
                                   const Resolution& resolution) {
    FlatSource source(width);
    ct::client::SaveOptions options;
    options.finish = [&](const std::string& written, ct::client::Failure* failure) {
        return ct::client::writeResolution(written, path, width, height, resolution, failure);
    };
    ct::client::Failure failure;
    EXPECT_TRUE(ct::client::saveImage(module(), path, width, height, &source, options, &failure))
        << ct::client::about(failure);
    return readBytes(path);
}

class SavedResolution : public HostTest {};

TEST_F(SavedResolution, TheModulesProbeGivesBackTheResolutionWritten) {
    const int32_t widths[] = {1, 2, 7, 599, 600, 4001, 10000};
    for (double ppi : kResolutions) {
        for (int32_t width : widths) {
            const int32_t height = 3;
            const std::string path = tempPath("saved.sct");
            const Bytes bytes = saveWithResolution(path, width, height, Resolution{ppi, ppi / 2});
            ASSERT_EQ(bytes.size(), 2048u + 3u * static_cast<size_t>(width) * height);
            const ProbeResult probe = probeFile(path);
            ASSERT_EQ(probe.status, CT_STATUS_SUCCESS);
            EXPECT_EQ(probe.info.xResolution, static_cast<int32_t>(ppi)) << width << " " << ppi;
            EXPECT_EQ(probe.info.yResolution, static_cast<int32_t>(ppi / 2)) << width << " " << ppi;
            EXPECT_EQ(ct::client::resolutionText(ct::client::headerResolution(bytes.data())),
                      ct::client::resolutionText(ct::client::roundedResolution(ppi, ppi / 2)));
            EXPECT_EQ(bytes[ct::file::kUnitsOffset], ct::file::kUnitsInches);
        }
    }
}

TEST_F(SavedResolution, OnlyTheSizesAndUnitsChangeAndUnknownChangesNothing) {
    const std::string plain = tempPath("plain.sct");
    const Bytes asSaved = saveWithResolution(plain, 9, 4, Resolution{});
    const std::string finished = tempPath("plain.sct"); // same name, so the name fields agree
    const Bytes withResolution = saveWithResolution(finished, 9, 4, Resolution{300, 300});
    ASSERT_EQ(asSaved.size(), withResolution.size());
    EXPECT_EQ(std::string(asSaved.begin() + 1028, asSaved.begin() + 1056),
              ct::file::kSavedPhysicalSizes);
    EXPECT_EQ(asSaved[ct::file::kUnitsOffset], ct::file::kUnitsMillimetres);
    for (size_t i = 0; i < asSaved.size(); ++i) {
        const bool inRun = i == 1024 || (i >= 1028 && i < 1056);
        if (!inRun) {
            ASSERT_EQ(asSaved[i], withResolution[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(std::string(withResolution.begin() + 1028, withResolution.begin() + 1056),
              "+.13333333E-01+.29999999E-01");
}

} // namespace
