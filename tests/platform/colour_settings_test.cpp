// SPDX-License-Identifier: MIT
// The host settings of the colour library, seen as a host sees them: CMYK
// files built byte by byte and loaded through the module under each setting,
// and the rows it hands over held to what the setting promises (the device
// formula, LittleCMS's own transform of the same profiles, or the inks).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(CT_TEST_HAVE_LCMS2)
#include <lcms2.h>
#endif

#include "base/interface/colour.h"
#include "platform/colour/settings.h"
#include "platform/colour/test_control.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::Header;
using ct::test::nextRandom;

// Both sizes happen to be 4 but mean different things: kSeparations counts the stored lines in
// each row, kPixelBytes the bytes of one pixel on either side of a conversion.
constexpr size_t kSeparations = 4;
constexpr size_t kPixelBytes = 4;

// A four-separation image as stored: per row the cyan, magenta, yellow and
// black lines, each `line()` bytes (width + 1 when padded). A stored 255 is
// no ink.
struct CmykImage {
    // The sizes leave the pad out: width 37 with padded set stays 37 here, while line() gives 38.
    int32_t width = 0;
    int32_t height = 0;
    bool padded = false;
    Bytes data;

    // Anything that walks a stored line or a converted row goes by this length, not by width, so
    // that the pad pixel is covered too.
    size_t line() const { return static_cast<size_t>(width) + (padded ? 1 : 0); }
    uint8_t& stored(int32_t row, size_t separation, size_t k) {
        // Lines lie row by row and, within a row, separation by separation. With a line of 38
        // bytes, row 1, yellow (separation 2), pixel 3 is byte (1 * 4 + 2) * 38 + 3 = 231. The
        // indices are not checked.
        return data[(static_cast<size_t>(row) * kSeparations + separation) * line() + k];
    }
    uint8_t stored(int32_t row, size_t separation, size_t k) const {
        return data[(static_cast<size_t>(row) * kSeparations + separation) * line() + k];
    }
    // The ink pixel (cyan, magenta, yellow, black; 0 = no ink) at k, pad
    // pixel included.
    Bytes inks(int32_t row, size_t k) const {
        Bytes ink(kPixelBytes);
        for (size_t s = 0; s < kSeparations; ++s) {
            // Stored bytes run the other way from inks, so a stored 0 becomes ink 255 and a stored
            // 200 becomes ink 55.
            ink[s] = static_cast<uint8_t>(255 - stored(row, s, k));
        }
        return ink;
    }
};

// Pseudo-random separations with the extremes placed at the start of every
// line (all 0, all 255, then each separation alone at 0 and at 255).
CmykImage randomImage(int32_t width, int32_t height, bool padded, uint32_t seed) {
    CmykImage image;
    image.width = width;
    image.height = height;
    image.padded = padded;
    // line() reads width and padded, so those fields have to be set before the buffer is sized.
    image.data.resize(kSeparations * image.line() * static_cast<size_t>(height));
    // Setting the lowest bit keeps the generator from starting at zero. Seeds 2 and 3 therefore
    // start from the same state.
    uint32_t state = seed | 1;
    for (uint8_t& b : image.data) {
        b = static_cast<uint8_t>(nextRandom(state) >> 24);
    }
    for (int32_t r = 0; r < height; ++r) {
        // These positions overwrite the random bytes, and a line shorter than ten pixels gets as
        // many of them as fit.
        for (size_t k = 0; k < 10 && k < image.line(); ++k) {
            for (size_t s = 0; s < kSeparations; ++s) {
                uint8_t value = 0;
                if (k == 1) {
                    value = 255;
                } else if (k >= 2) {
                    // Positions 2 to 9 go in pairs, one pair for each separation. At k = 4, alone
                    // is 1 and on is 0, so magenta is stored as 0 (full ink) and the rest as 255.
                    // At k = 5 the same separation holds 255 and the rest 0.
                    const size_t alone = (k - 2) / 2;
                    const uint8_t on = (k - 2) % 2 == 0 ? 0 : 255;
                    value = s == alone ? on : static_cast<uint8_t>(255 - on);
                }
                image.stored(r, s, k) = value;
            }
        }
    }
    return image;
}

// The header is given the width without the pad, so a padded image differs from an unpadded one of
// the same width in the length of its lines and not in its header.
std::string writeImage(const CmykImage& image, const std::string& name) {
    const std::string path = ct::test::tempPath(name);
    ct::test::writeBytes(
        path, ct::test::fileBytes(Header::saverStyle(image.width, image.height, 4), image.data));
    return path;
}

// The rows a load hands its callback, each the converter's whole output (the
// pad pixel included).
using Loaded = ct::test::LoadedRows;

// A row is expected at four bytes for each stored pixel, pad included: width 37 with padding gives
// 4 * 38 = 152 bytes.
Loaded load(const std::string& path, const CmykImage& image) {
    return ct::test::loadRows(path, image.width, image.height, 32, kPixelBytes * image.line());
}

// The device formula's pixel: blue, green, red, 0 with each channel
// round((255 - ink) * (255 - black) / 255).
Bytes devicePixel(const Bytes& ink) {
    // What the black ink leaves of the paper. It scales all three colours alike.
    const unsigned paper = 255u - ink[3];
    auto channel = [paper](uint8_t c) {
        // Doubling the product and adding 255 before dividing by 510 rounds to the nearest level
        // in whole numbers. Ink 30 under black 40 gives (225 * 215 * 2 + 255) / 510 = 190, where
        // the exact quotient is about 189.7.
        return static_cast<uint8_t>(((255u - c) * paper * 2 + 255) / 510);
    };
    // Yellow decides blue, magenta green and cyan red, so the inks are read backwards to give blue
    // first.
    return {channel(ink[2]), channel(ink[1]), channel(ink[0]), 0};
}

// Every host-visible setting goes back to how a process starts.
class ColourSettingsTest : public ct::test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Settings left in force by earlier code would change what a test sees, so they are
        // cleared before the test body starts.
        restore();
        convertersBefore_ = colourTestLiveConverters();
    }
    void TearDown() override {
        // Runs before the count is compared and also after a failed ASSERT, so a test may return
        // early with a setting still in force without affecting the next one.
        restore();
        EXPECT_EQ(colourTestLiveConverters(), convertersBefore_) << "a converter was left alive";
        HostTest::TearDown();
    }
    static void restore() {
        // An override belongs to the calling thread, so this clears the one of the test's own
        // thread. A test that sets one on another thread has to clear it there.
        colourSetThread(nullptr);
        colourSetDefault(nullptr);
        // Undoes the thread count that a test may have chosen for splitting long conversions.
        colourSetThreads(0);
    }
    // The count is compared with this value rather than with zero, so converters alive before the
    // test are not held against it.
    int32_t convertersBefore_ = 0;
};

// A converter made directly, as the module makes it.
uint32_t createConverter() {
    // The zeroed block with its size filled in is enough for a converter to be made. The caller
    // owns the handle and must pass it to converterDestroy, or the check in TearDown fails.
    ConverterParams params{};
    params.size = CT_CONVERTER_PARAMS_SIZE;
    uint32_t handle = 0;
    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // reported here and the caller goes on with whatever handle holds.
    EXPECT_EQ(converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params),
              CT_COLOUR_OK);
    return handle;
}

// One module-order ink pixel (yellow, magenta, cyan, black) through a
// converter made under the settings in force.
Bytes convertOne(const Bytes& ymck) {
    // A new converter for each call, because a converter keeps the setting it was made under.
    // Reusing one would hide a change of setting between two calls.
    const uint32_t handle = createConverter();
    // The fill is not a plausible result for the pixels used here, so a byte the conversion leaves
    // unwritten shows up in the comparison.
    Bytes out(kPixelBytes, 0xAA);
    EXPECT_EQ(converterConvert(handle, ymck.data(), out.data(), 1, 1, 0, 0), CT_COLOUR_OK);
    converterDestroy(handle);
    return out;
}

// ---------------------------------------------------------------------------
// Device formula and keep inks

TEST_F(ColourSettingsTest, TheDeviceFormulaIsTheDefaultAndUnchangedByteForByte) {
    const CmykImage image = randomImage(37, 5, true, 11);
    const std::string path = writeImage(image, "device.sct");
    // Loaded before any setting is chosen, so these rows show what a fresh process gives. The two
    // later loads ask for the same formula by name.
    const Loaded asFound = load(path, image);
    colourSetDefault(colourSettingsDevice());
    const Loaded byDefault = load(path, image);
    // The default is taken away again so that the next load depends on the thread's override
    // alone.
    colourSetDefault(nullptr);
    colourSetThread(colourSettingsDevice());
    const Loaded byThread = load(path, image);

    ASSERT_EQ(asFound.status, CT_STATUS_SUCCESS);
    // The loop below indexes rows by image row, so a short result has to stop the test here.
    ASSERT_EQ(asFound.rows.size(), size_t(image.height));
    for (int32_t r = 0; r < image.height; ++r) {
        Bytes expected;
        for (size_t k = 0; k < image.line(); ++k) {
            // The expected pixel comes from the test's own formula, and k runs over line(), so the
            // pad pixel (the 38th here) is held to the same rule.
            const Bytes pixel = devicePixel(image.inks(r, k));
            expected.insert(expected.end(), pixel.begin(), pixel.end());
        }
        EXPECT_EQ(asFound.rows[r], expected) << "row " << r;
    }
    EXPECT_EQ(byDefault.rows, asFound.rows);
    EXPECT_EQ(byThread.rows, asFound.rows);
    EXPECT_EQ(colourSettingsConversion(colourSettingsDevice()), CT_COLOUR_CONVERSION_DEVICE);
    // The device formula uses no profiles, so there is nothing to embed and the size comes back as
    // 0, even with no place given for the results.
    EXPECT_EQ(colourSettingsRgbProfile(colourSettingsDevice(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(colourSettingsCmykProfile(colourSettingsDevice(), nullptr, nullptr), 0);
}

// Stored separations known byte by byte come out as exactly their inks, cyan,
// magenta, yellow, black with 0 = no ink, pad pixels and odd widths included.
TEST_F(ColourSettingsTest, KeepInksHandsOverTheStoredInksAsCyanMagentaYellowBlack) {
    struct Case {
        int32_t width;
        int32_t height;
        bool padded;
    };
    // The cases cover a single pixel, odd widths and padding that makes an odd width even: 13
    // padded gives lines of 14.
    const Case cases[] = {
        {1, 1, false}, {1, 2, true}, {3, 4, false}, {13, 3, true}, {64, 2, false}};
    // One override covers all the cases, since each load on this thread is meant to take it up.
    colourSetThread(colourSettingsKeepInks());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.padded ? " padded" : ""));
        const CmykImage image = randomImage(c.width, c.height, c.padded, 7u + c.width);
        const Loaded loaded = load(writeImage(image, "inks.sct"), image);
        ASSERT_EQ(loaded.status, CT_STATUS_SUCCESS);
        ASSERT_EQ(loaded.rows.size(), size_t(c.height));
        for (int32_t r = 0; r < c.height; ++r) {
            Bytes expected;
            for (size_t k = 0; k < image.line(); ++k) {
                // No formula stands between the file and the expected row: the inks are the stored
                // bytes turned over, with black kept in byte 3 where a screen pixel would hold 0.
                const Bytes ink = image.inks(r, k);
                expected.insert(expected.end(), ink.begin(), ink.end());
            }
            EXPECT_EQ(loaded.rows[r], expected) << "row " << r;
        }
    }
    // The extremes spelled out: stored 0 everywhere is full ink, 255 none.
    const CmykImage extremes = randomImage(2, 1, false, 3);
    // An image two pixels wide holds just the first two placed extremes, so none of its random
    // bytes survive and the result does not depend on the seed.
    const Loaded loaded = load(writeImage(extremes, "extremes.sct"), extremes);
    ASSERT_EQ(loaded.rows.size(), 1u);
    EXPECT_EQ(loaded.rows[0], (Bytes{255, 255, 255, 255, 0, 0, 0, 0}));
    EXPECT_EQ(colourSettingsConversion(colourSettingsKeepInks()), CT_COLOUR_CONVERSION_KEEP_INKS);
}

// colourSettingsConvert takes cyan, magenta, yellow, black and gives what a
// converter under the same setting gives for the module's order.
TEST_F(ColourSettingsTest, ConvertingStraightThroughASettingMatchesItsConverters) {
    uint32_t state = 5;
    // 300 pixels of four random bytes each, read as cyan, magenta, yellow, black.
    Bytes cmyk(kPixelBytes * 300);
    for (uint8_t& b : cmyk) {
        b = static_cast<uint8_t>(nextRandom(state) >> 24);
    }
    Bytes ymck = cmyk;
    for (size_t p = 0; p < 300; ++p) {
        // Exchanging bytes 0 and 2 turns one order into the other: 10, 20, 30, 40 becomes 30, 20,
        // 10, 40. Magenta and black keep their places.
        std::swap(ymck[kPixelBytes * p], ymck[kPixelBytes * p + 2]);
    }
    for (CtColourSettings* settings : {colourSettingsDevice(), colourSettingsKeepInks()}) {
        SCOPED_TRACE(colourSettingsConversion(settings));
        // The override has to be in place before the converter is made. The direct call further
        // down is handed the setting itself and does not rely on it.
        colourSetThread(settings);
        const uint32_t handle = createConverter();
        Bytes byConverter(cmyk.size());
        ASSERT_EQ(converterConvert(handle, ymck.data(), byConverter.data(), 300, 1, 0, 0),
                  CT_COLOUR_OK);
        converterDestroy(handle);
        Bytes direct(cmyk.size(), 0xAA);
        ASSERT_EQ(colourSettingsConvert(settings, cmyk.data(), direct.data(), 300), 1);
        EXPECT_EQ(direct, byConverter);
    }
    Bytes out(4);
    // A missing setting, a negative count and missing pixels with a count of 1 are each refused
    // with 0.
    EXPECT_EQ(colourSettingsConvert(nullptr, cmyk.data(), out.data(), 1), 0);
    EXPECT_EQ(colourSettingsConvert(colourSettingsDevice(), cmyk.data(), out.data(), -1), 0);
    EXPECT_EQ(colourSettingsConvert(colourSettingsDevice(), nullptr, out.data(), 1), 0);
    // With no pixels to convert nothing has to be read or written, so null buffers are accepted
    // and the call succeeds.
    EXPECT_EQ(colourSettingsConvert(colourSettingsDevice(), nullptr, nullptr, 0), 1);
}

// ---------------------------------------------------------------------------
// Which setting a converter takes

TEST_F(ColourSettingsTest, AThreadsOverrideWinsOverTheProcessDefaultOnThatThreadOnly) {
    // The same pixel in both orders: yellow 10, magenta 20, cyan 30, black 40. Keeping the inks
    // gives 30, 20, 10, 40 and the device formula gives 207, 198, 190, 0, so the two settings
    // cannot be mistaken for each other.
    const Bytes ymck = {10, 20, 30, 40};
    const Bytes inks = {30, 20, 10, 40};
    const Bytes device = devicePixel(inks);

    EXPECT_EQ(convertOne(ymck), device);
    colourSetDefault(colourSettingsKeepInks());
    EXPECT_EQ(convertOne(ymck), inks);

    Bytes onOther;
    Bytes onOtherAfterReset;
    // The process default is keep inks at this point. The new thread first overrides it with the
    // device formula, then drops the override and must fall back to the default, not to the
    // formula a process starts with.
    std::thread other([&] {
        colourSetThread(colourSettingsDevice());
        onOther = convertOne(ymck);
        colourSetThread(nullptr);
        onOtherAfterReset = convertOne(ymck);
    });
    // Joining first makes the other thread's writes to both results visible before they are read
    // below.
    other.join();
    EXPECT_EQ(onOther, device);
    EXPECT_EQ(onOtherAfterReset, inks);
    EXPECT_EQ(convertOne(ymck), inks) << "another thread's override leaked here";

    // The same steps on the main thread: the override wins over the default, clearing it uncovers
    // the default, and clearing that too brings back the device formula.
    colourSetThread(colourSettingsDevice());
    EXPECT_EQ(convertOne(ymck), device);
    colourSetThread(nullptr);
    EXPECT_EQ(convertOne(ymck), inks);
    colourSetDefault(nullptr);
    EXPECT_EQ(convertOne(ymck), device);
}

TEST_F(ColourSettingsTest, AConverterKeepsTheSettingItWasCreatedUnder) {
    const Bytes ymck = {10, 20, 30, 40};
    colourSetThread(colourSettingsKeepInks());
    const uint32_t handle = createConverter();
    // Both places a setting can come from now name the device formula. If the converter looked its
    // setting up at each conversion, the result would be 207, 198, 190, 0 instead of the inks.
    colourSetThread(colourSettingsDevice());
    colourSetDefault(colourSettingsDevice());
    Bytes out(kPixelBytes);
    ASSERT_EQ(converterConvert(handle, ymck.data(), out.data(), 1, 1, 0, 0), CT_COLOUR_OK);
    converterDestroy(handle);
    EXPECT_EQ(out, (Bytes{30, 20, 10, 40}));
}

// ---------------------------------------------------------------------------
// ICC

#if defined(CT_TEST_HAVE_LCMS2)

const char* cmykProfilePath() {
    // The path is fixed when the tests are built. The file may still be absent at run time, which
    // is why the tests below begin with REQUIRE_CMYK_PROFILE.
    return CT_TEST_CMYK_PROFILE;
}

// GTEST_SKIP returns from the function it stands in. As a macro this ends the test itself, where a
// helper function would return to the test and let it run on.
#define REQUIRE_CMYK_PROFILE()                                                                     \
    do {                                                                                           \
        if (!ct::test::fileExists(cmykProfilePath())) {                                            \
            GTEST_SKIP() << "no CMYK profile at " << cmykProfilePath()                             \
                         << " (ghostscript's default_cmyk.icc, Debian package libgs-common)";      \
        }                                                                                          \
    } while (0)

// Takes over the profile: it is written and then closed, so the caller must not use or close the
// handle afterwards.
std::string saveProfile(cmsHPROFILE profile, const std::string& name) {
    const std::string path = ct::test::tempPath(name);
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
    return path;
}

std::string srgbProfileFile() {
    return saveProfile(cmsCreate_sRGBProfile(), "srgb.icc");
}

std::string grayProfileFile() {
    // The curve can be freed once the profile is made, because LittleCMS keeps its own copy in the
    // profile.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return saveProfile(gray, "gray.icc");
}

// LittleCMS's own conversion of ink pixels (cyan, magenta, yellow, black)
// under the same profiles, intent and flags: red, green, blue.
Bytes reference(const std::string& rgbPath, int32_t intent, bool bpc, const Bytes& inks) {
    // An empty rgbPath stands for the built-in sRGB profile, in step with the null path that the
    // settings take for the same choice.
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(cmykProfilePath(), "r");
    cmsHPROFILE rgb =
        rgbPath.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(rgbPath.c_str(), "r");
    cmsHTRANSFORM transform =
        cmsCreateTransform(cmyk, TYPE_CMYK_8, rgb, TYPE_RGB_8, static_cast<cmsUInt32Number>(intent),
                           bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    const size_t pixels = inks.size() / kPixelBytes;
    Bytes out(3 * pixels);
    // The function returns a value, so a failure cannot stop it here. The check below skips the
    // conversion, and the zeroed pixels go back to the caller.
    EXPECT_NE(transform, nullptr);
    if (transform != nullptr) {
        cmsDoTransform(transform, inks.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
        cmsDeleteTransform(transform);
    }
    // The transform does not outlive this function, so both profiles can be closed whether or not
    // it was made.
    cmsCloseProfile(cmyk);
    cmsCloseProfile(rgb);
    return out;
}

// Every pixel of the rows against LittleCMS: blue, green, red within one
// level, byte 3 zero. Returns the largest difference seen.
int compareWithReference(const CmykImage& image, const std::vector<Bytes>& rows,
                         const std::string& rgbPath, int32_t intent, bool bpc) {
    // All rows go to LittleCMS in one call, pad pixels included, so pixel k of row r is found in
    // the answer at 3 * (r * line + k).
    Bytes inks;
    for (int32_t r = 0; r < image.height; ++r) {
        for (size_t k = 0; k < image.line(); ++k) {
            const Bytes ink = image.inks(r, k);
            inks.insert(inks.end(), ink.begin(), ink.end());
        }
    }
    const Bytes rgb = reference(rgbPath, intent, bpc, inks);
    int most = 0;
    int reported = 0;
    // The second bound keeps a load that gave too few rows from being read past its end. Callers
    // check the number of rows themselves when it matters.
    for (int32_t r = 0; r < image.height && r < static_cast<int32_t>(rows.size()); ++r) {
        for (size_t k = 0; k < image.line(); ++k) {
            const uint8_t* got = &rows[r][kPixelBytes * k];
            const uint8_t* want = &rgb[3 * (static_cast<size_t>(r) * image.line() + k)];
            for (size_t c = 0; c < 3; ++c) {
                // The rows hold blue, green, red and the reference red, green, blue, so channel 0
                // is compared with byte 2 of the reference and channel 2 with byte 0.
                const int d = abs(int(got[c]) - int(want[2 - c]));
                most = d > most ? d : most;
                // The count goes up when a difference is too large, not for each channel, and at
                // most five messages are printed. Byte 3 draws on the same five.
                if (d > 1 && reported++ < 5) {
                    ADD_FAILURE() << "row " << r << " pixel " << k << " channel " << c << ": got "
                                  << int(got[c]) << ", LittleCMS " << int(want[2 - c]);
                }
            }
            if (got[3] != 0 && reported++ < 5) {
                ADD_FAILURE() << "row " << r << " pixel " << k << ": byte 3 is " << int(got[3]);
            }
        }
    }
    // The caller can set a tighter limit than the one level used for messages, such as demanding
    // exactly 0. A wrong byte 3 is reported above but is not part of this number.
    return most;
}

// On success settings is a reference that the test gives back with colourSettingsFree. On refusal
// it is null and reason says why.
struct Setting {
    CtColourSettings* settings = nullptr;
    std::string reason;
};

Setting iccSetting(const char* cmyk, const char* rgb, int32_t intent, int32_t bpc) {
    // A recognisable start value: if a refusal wrote no reason, the failure message shows this
    // word.
    char reason[512] = "untouched";
    Setting s;
    s.settings = colourSettingsIcc(cmyk, rgb, intent, bpc, reason, sizeof reason);
    s.reason = reason;
    return s;
}

TEST_F(ColourSettingsTest, IccRowsMatchLittleCmsWithinOneLevelForEveryIntentAndBlackPoint) {
    REQUIRE_CMYK_PROFILE();
    struct Case {
        const char* what;
        int32_t intent;
        int32_t bpc;
        bool srgbFile; // the destination from a file rather than built in
    };
    const Case cases[] = {
        {"perceptual", CT_COLOUR_INTENT_PERCEPTUAL, 0, false},
        {"relative", CT_COLOUR_INTENT_RELATIVE, 0, false},
        {"saturation", CT_COLOUR_INTENT_SATURATION, 0, false},
        {"absolute", CT_COLOUR_INTENT_ABSOLUTE, 0, false},
        {"relative, black-point compensation", CT_COLOUR_INTENT_RELATIVE, 1, false},
        {"perceptual, sRGB from a file", CT_COLOUR_INTENT_PERCEPTUAL, 0, true},
    };
    // Padding makes each row 302 pixels, so the nine rows compare 2718 pixels, with the placed
    // extremes at the start of each line.
    const CmykImage image = randomImage(301, 9, true, 99);
    const std::string path = writeImage(image, "icc.sct");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept in a variable so that the path handed to iccSetting stays valid. Left empty it
        // selects built-in sRGB on both sides: a null path for the setting and an empty one for
        // the reference.
        const std::string rgbPath = c.srgbFile ? srgbProfileFile() : std::string();
        const Setting s =
            iccSetting(cmykProfilePath(), c.srgbFile ? rgbPath.c_str() : nullptr, c.intent, c.bpc);
        ASSERT_NE(s.settings, nullptr) << s.reason;
        EXPECT_EQ(colourSettingsConversion(s.settings), CT_COLOUR_CONVERSION_ICC);
        colourSetThread(s.settings);
        const Loaded loaded = load(path, image);
        // Cleared straight after the load, so an ASSERT that fails below does not leave the
        // override behind.
        colourSetThread(nullptr);
        ASSERT_EQ(loaded.status, CT_STATUS_SUCCESS);
        ASSERT_EQ(loaded.rows.size(), size_t(image.height));
        EXPECT_LE(compareWithReference(image, loaded.rows, rgbPath, c.intent, c.bpc != 0), 1);

        // The same pixels straight through the setting, in TIFF order.
        Bytes cmyk;
        for (size_t k = 0; k < image.line(); ++k) {
            const Bytes ink = image.inks(0, k);
            cmyk.insert(cmyk.end(), ink.begin(), ink.end());
        }
        Bytes direct(cmyk.size());
        // These bytes are in cyan, magenta, yellow, black order, while a converter takes yellow
        // first. Both must still reach the same pixels, pad included, which ties the direct call
        // to the rows checked above.
        ASSERT_EQ(colourSettingsConvert(s.settings, cmyk.data(), direct.data(),
                                        static_cast<int32_t>(image.line())),
                  1);
        EXPECT_EQ(direct, loaded.rows[0]);
        colourSettingsFree(s.settings);
    }
}

// The path that converts through LittleCMS's transform itself (taken for
// profiles whose table would stray) gives exactly its bytes.
TEST_F(ColourSettingsTest, ThroughLittleCmsItselfTheBytesAreExactlyItsOwn) {
    REQUIRE_CMYK_PROFILE();
    // The switch is on just while the setting is made, and the load further down runs with it off.
    // The path is thus expected to be fixed at creation, not chosen at each conversion.
    colourTestIccThroughTransform(1);
    const Setting s = iccSetting(cmykProfilePath(), nullptr, CT_COLOUR_INTENT_RELATIVE, 1);
    // Turned off before the ASSERT, since a failure there leaves the test and would leave the
    // switch on for later tests.
    colourTestIccThroughTransform(0);
    ASSERT_NE(s.settings, nullptr) << s.reason;
    const CmykImage image = randomImage(2100, 3, false, 5); // long enough to be split
    // With several threads each row may be converted in pieces, and the pieces must join up
    // without a single byte differing from one LittleCMS call.
    colourSetThreads(4);
    colourSetThread(s.settings);
    const Loaded loaded = load(writeImage(image, "direct.sct"), image);
    colourSetThread(nullptr);
    colourSettingsFree(s.settings);
    ASSERT_EQ(loaded.status, CT_STATUS_SUCCESS);
    // Zero is demanded here, not one level, because the bytes are meant to come from the same
    // transform. The intent and black-point choice must match those given to iccSetting above.
    EXPECT_EQ(compareWithReference(image, loaded.rows, "", CT_COLOUR_INTENT_RELATIVE, true), 0);
}

TEST_F(ColourSettingsTest, ProfilesThatCannotServeAreRefusedInWordsNamingTheFile) {
    REQUIRE_CMYK_PROFILE();
    const std::string srgb = srgbProfileFile();
    const std::string gray = grayProfileFile();
    // Only the path is made; nothing is written there, so opening it fails.
    const std::string missing = ct::test::tempPath("missing.icc");
    const std::string notAProfile = ct::test::tempPath("text.icc");
    // The file has 300 bytes, so it has to be refused for its content and cannot pass as an empty
    // or missing one.
    ct::test::writeBytes(notAProfile, Bytes(300, 'x'));
    const std::string empty = ct::test::tempPath("empty.icc");
    ct::test::writeBytes(empty, Bytes());
    struct Case {
        const char* what;
        std::string cmyk;
        std::string rgb; // empty: built-in sRGB
        int32_t intent;
        std::vector<std::string> words; // the reason holds each
    };
    const std::string profile = cmykProfilePath();
    // Each case spoils one argument and keeps the others usable. The cases about the RGB file
    // therefore pass a good CMYK profile, so the refusal must name the second file.
    const Case cases[] = {
        {"missing CMYK file", missing, "", 0, {missing, "cannot read", "No such file"}},
        {"RGB profile as CMYK", srgb, "", 0, {srgb, "not a CMYK profile", "RGB"}},
        {"gray profile as CMYK", gray, "", 0, {gray, "not a CMYK profile", "GRAY"}},
        {"not a profile", notAProfile, "", 0, {notAProfile, "not an ICC profile"}},
        {"empty file", empty, "", 0, {empty, "empty"}},
        {"a folder", ct::test::tempPath(""), "", 0, {"not a regular file"}},
        {"CMYK profile as RGB", profile, profile, 0, {profile, "not an RGB profile", "CMYK"}},
        {"gray profile as RGB", profile, gray, 0, {gray, "not an RGB profile"}},
        {"missing RGB file", profile, missing, 0, {missing, "cannot read"}},
        {"unknown intent", profile, "", 4, {"rendering intent 4"}},
        {"negative intent", profile, "", -1, {"rendering intent -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Setting s =
            iccSetting(c.cmyk.c_str(), c.rgb.empty() ? nullptr : c.rgb.c_str(), c.intent, 0);
        EXPECT_EQ(s.settings, nullptr);
        // A null setting is accepted here, which is what a refusal returns. Should a profile be
        // taken by mistake, the setting is still given back.
        colourSettingsFree(s.settings);
        for (const std::string& word : c.words) {
            EXPECT_NE(s.reason.find(word), std::string::npos)
                << "\"" << s.reason << "\" does not say " << word;
        }
    }
    // A short buffer gets a terminated start of the reason; none is fine too.
    char shortReason[8];
    memset(shortReason, 'z', sizeof shortReason);
    EXPECT_EQ(colourSettingsIcc(missing.c_str(), nullptr, 0, 0, shortReason, sizeof shortReason),
              nullptr);
    // Seven characters in a buffer of eight: the reason is cut to fit and the last byte is kept
    // for the terminator.
    EXPECT_EQ(strlen(shortReason), sizeof shortReason - 1);
    EXPECT_EQ(colourSettingsIcc(missing.c_str(), nullptr, 0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(colourSettingsIcc(nullptr, nullptr, 0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(colourSettingsIccMemory(nullptr, 0, nullptr, 0, 0, nullptr, 0), nullptr);
    char reason[200];
    // Bytes in memory have no file name, so the reason has to say in other words which profile it
    // means.
    EXPECT_EQ(colourSettingsIccMemory("abcd", 4, nullptr, 0, 0, reason, sizeof reason), nullptr);
    EXPECT_NE(std::string(reason).find("embedded CMYK profile"), std::string::npos) << reason;
}

TEST_F(ColourSettingsTest, ASettingHandsOverTheProfilesToEmbed) {
    REQUIRE_CMYK_PROFILE();
    const Bytes cmykBytes = ct::test::readBytes(cmykProfilePath());
    const std::string srgb = srgbProfileFile();
    const Bytes srgbBytes = ct::test::readBytes(srgb);

    const Setting builtIn = iccSetting(cmykProfilePath(), nullptr, 0, 0);
    ASSERT_NE(builtIn.settings, nullptr) << builtIn.reason;
    const void* data = nullptr;
    int32_t size = 0;
    // Starts at a value that is neither answer, so reading 0 or 1 afterwards shows that the call
    // wrote it.
    int32_t isSrgb = -1;
    ASSERT_GT(colourSettingsRgbProfile(builtIn.settings, &data, &size, &isSrgb), 0);
    EXPECT_EQ(isSrgb, 1);
    // The built-in profile has no file to compare with, so its bytes are opened by LittleCMS and
    // judged by their colour space.
    cmsHPROFILE rgb = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(cmsGetColorSpace(rgb), cmsSigRgbData);
    cmsCloseProfile(rgb);
    // The CMYK profile must come back exactly as it was read from disk. The return value and size
    // both give its length.
    ASSERT_EQ(colourSettingsCmykProfile(builtIn.settings, &data, &size),
              static_cast<int32_t>(cmykBytes.size()));
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
              cmykBytes);

    // This file holds an sRGB profile too, yet isSrgb is expected to be 0: the flag marks the
    // built-in profile and does not judge what a file contains.
    const Setting fromFile = iccSetting(cmykProfilePath(), srgb.c_str(), 0, 0);
    ASSERT_NE(fromFile.settings, nullptr) << fromFile.reason;
    ASSERT_GT(colourSettingsRgbProfile(fromFile.settings, &data, &size, &isSrgb), 0);
    EXPECT_EQ(isSrgb, 0);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
              srgbBytes);

    // The same profile as bytes (embedded in an image) converts the same.
    char reason[200] = "";
    CtColourSettings* fromMemory =
        colourSettingsIccMemory(cmykBytes.data(), static_cast<int32_t>(cmykBytes.size()), nullptr,
                                0, 0, reason, sizeof reason);
    ASSERT_NE(fromMemory, nullptr) << reason;
    // Four pixels: no ink, full ink in all four, and two mixtures.
    const Bytes cmyk = {0, 0, 0, 0, 255, 255, 255, 255, 10, 200, 30, 70, 128, 64, 32, 16};
    Bytes a(cmyk.size());
    Bytes b(cmyk.size());
    ASSERT_EQ(colourSettingsConvert(builtIn.settings, cmyk.data(), a.data(), 4), 1);
    ASSERT_EQ(colourSettingsConvert(fromMemory, cmyk.data(), b.data(), 4), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(colourSettingsCmykProfile(fromMemory, &data, &size),
              static_cast<int32_t>(cmykBytes.size()));

    // The profile pointers read above come from these settings, so the settings are given back
    // after the last comparison.
    colourSettingsFree(fromMemory);
    colourSettingsFree(fromFile.settings);
    colourSettingsFree(builtIn.settings);
}

// The host may give its reference back while the setting is in force and a
// converter made under it is alive: both keep their own.
TEST_F(ColourSettingsTest, ASettingLivesOnWhileInForceOrInUse) {
    REQUIRE_CMYK_PROFILE();
    const Setting s = iccSetting(cmykProfilePath(), nullptr, 0, 0);
    ASSERT_NE(s.settings, nullptr) << s.reason;
    // The same inks as cmyk below, in the converter's order: yellow 30, magenta 20, cyan 10, black
    // 40.
    const Bytes ymck = {30, 20, 10, 40};
    Bytes expected(kPixelBytes);
    const Bytes cmyk = {10, 20, 30, 40};
    // Worked out while the test still holds its reference, since s.settings is not used again
    // after it is given back.
    ASSERT_EQ(colourSettingsConvert(s.settings, cmyk.data(), expected.data(), 1), 1);

    colourSetDefault(s.settings);
    // From here the process default keeps the setting alive, and the converter made next must take
    // a reference of its own.
    colourSettingsFree(s.settings);
    const uint32_t handle = createConverter();
    colourSetDefault(nullptr); // the converter's reference is now the last
    Bytes out(kPixelBytes);
    ASSERT_EQ(converterConvert(handle, ymck.data(), out.data(), 1, 1, 0, 0), CT_COLOUR_OK);
    // Destroying the converter lets go of the last reference, so it has to come after the
    // conversion.
    converterDestroy(handle);
    EXPECT_EQ(out, expected);
}

#else // no LittleCMS in this build

TEST_F(ColourSettingsTest, WithoutIccSupportEverySettingCallRefusesInWords) {
    char reason[200] = "";
    // The file need not exist: the refusal has to speak of the missing support and not of the
    // path.
    EXPECT_EQ(colourSettingsIcc("any.icc", nullptr, 0, 0, reason, sizeof reason), nullptr);
    EXPECT_NE(std::string(reason).find("no ICC support"), std::string::npos) << reason;
    // Emptied so that the second check cannot pass on words left over from the first call.
    reason[0] = '\0';
    EXPECT_EQ(colourSettingsIccMemory("abcd", 4, nullptr, 0, 0, reason, sizeof reason), nullptr);
    EXPECT_NE(std::string(reason).find("no ICC support"), std::string::npos) << reason;
}

#endif

} // namespace
