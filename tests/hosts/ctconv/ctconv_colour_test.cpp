// SPDX-License-Identifier: MIT
// ctconv's colour options end to end: CMYK files made here decoded through
// ICC profiles (against LittleCMS's own transform), kept as CMYK TIFF
// (against the stored inks), the profiles the outputs carry, CMYK TIFF
// encoded through the same settings, and the options' usage errors.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include "tests/support/ctconv.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::fileExists;
using ct::test::Header;
using ct::test::nextRandom;
using ct::test::readBytes;
using ct::test::tempPath;
using ct::test::writeBytes;

// Builds small CT and TIFF files with known inks, runs ctconv on them with colour options, and
// compares what it writes with a result worked out independently. The expected RGB comes either
// from LittleCMS or from a plain integer formula, while inks kept as CMYK must match byte for
// byte. The file writers share one ink convention, 0 for none and 255 for full, and the two
// reference conversions take their input in it. Tests that need real CMYK profiles start with the
// skip macro, before they make any file.
const char* const kProfile = CT_TEST_CMYK_PROFILE;
const char* const kOtherProfile = CT_TEST_OTHER_CMYK_PROFILE;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// expand in the test body itself to end the test. The do/while makes it one statement that takes a
// semicolon.
#define REQUIRE_PROFILES()                                                                         \
    do {                                                                                           \
        if (!fileExists(kProfile) || !fileExists(kOtherProfile)) {                                 \
            GTEST_SKIP() << "no CMYK profiles at " << kProfile << " and " << kOtherProfile         \
                         << " (ghostscript's, Debian package libgs-common)";                       \
        }                                                                                          \
    } while (0)

// ---------------------------------------------------------------------------
// Running the program

using RunResult = ct::test::CtconvRun;

// Runs ctconv; `cmykVariable` is CTCONV_CMYK_PROFILE for the run (empty:
// unset, whatever the test's own environment holds).
RunResult runCtconv(const std::vector<std::string>& args, const std::string& cmykVariable = "") {
    ct::test::CtconvSettings settings;
    settings.cmykProfile = cmykVariable;
    return ct::test::runCtconv(args, settings);
}

// ---------------------------------------------------------------------------
// Files made here

// A four-separation CT file of random separations (extremes first in every
// line), and the inks (cyan, magenta, yellow, black, 0 = none) of its pixels.
struct CmykCt {
    int32_t width = 0;
    int32_t height = 0;
    // Interleaved by pixel with no padding, so it can be compared directly with a CMYK TIFF's
    // pixels or handed to either reference conversion.
    Bytes inks; // width * height * 4
};

// Stores each row as four successive lines, one for each separation, and gathers the same samples
// into pixel order as it goes. Stored bytes are the complement of the inks: a stored 0 is ink 255.
// The result depends on the arguments alone, so a failing case repeats exactly.
CmykCt writeCmykCt(const std::string& path, int32_t width, int32_t height, bool padded,
                   uint32_t seed) {
    // One extra byte for each line when padded, whatever the width; callers ask for it with odd
    // widths. The header below is given only the width, so padding shows just in the amount of
    // data: 37x11 takes 4 * 38 * 11 = 1672 bytes instead of 1628.
    const size_t line = static_cast<size_t>(width) + (padded ? 1 : 0);
    Bytes data(4 * line * static_cast<size_t>(height));
    // Keeps the generator's state from being zero. It also means an even seed and the odd one
    // after it give the same bytes: 40 and 41 both start at 41.
    uint32_t state = seed | 1;
    for (uint8_t& b : data) {
        // Takes bits 24 to 31 of each generated value. Pad bytes are filled with random values
        // too, so a reader that took one for a pixel would most likely give a wrong ink.
        b = static_cast<uint8_t>(nextRandom(state) >> 24);
    }
    CmykCt ct;
    ct.width = width;
    ct.height = height;
    ct.inks.resize(4 * static_cast<size_t>(width) * height);
    for (int32_t r = 0; r < height; ++r) {
        for (size_t s = 0; s < 4; ++s) {
            // Lines are counted over rows and separations together. With width 7 padded to 8, row
            // 1 and separation 2 start at (1 * 4 + 2) * 8 = 48.
            uint8_t* stored = &data[(static_cast<size_t>(r) * 4 + s) * line];
            // Written over the random bytes before the inks are gathered, so the expected values
            // include the extremes. As this happens in all four separations, the first pixel of a
            // row has every ink at 255 and the second has every ink at 0.
            stored[0] = 0; // full ink everywhere
            if (width > 1) {
                stored[1] = 255; // no ink anywhere
            }
            // Stops at the width and not at the line length, which keeps the pad byte out of the
            // expected inks.
            for (size_t k = 0; k < static_cast<size_t>(width); ++k) {
                // Moves from line order to pixel order. For width 7, row 1, pixel 2 and separation
                // 3 the index is 4 * (7 + 2) + 3 = 39.
                ct.inks[4 * (static_cast<size_t>(r) * width + k) + s] =
                    static_cast<uint8_t>(255 - stored[k]);
            }
        }
    }
    writeBytes(path, ct::test::fileBytes(Header::saverStyle(width, height, 4), data));
    return ct;
}

// A contiguous 8-bit CMYK TIFF of the given inks, with an ICC profile or
// none.
void writeCmykTiff(const std::string& path, int32_t width, int32_t height, const Bytes& inks,
                   const Bytes& profile) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    // The tags describe the layout of the scanlines, so they are all set before the first one is
    // written. The casts matter: these are variadic arguments, and libtiff reads them back as
    // 32-bit unsigned values.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Small strips make most images span several: the 7-row image used for encoding is stored as
    // strips of 3, 3 and 1 rows, so reading it has to cross strip boundaries.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    if (!profile.empty()) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                     profile.data());
    }
    // A scratch row, because TIFFWriteScanline takes a writable buffer and the inks are const.
    Bytes row(4 * static_cast<size_t>(width));
    for (int32_t r = 0; r < height; ++r) {
        memcpy(row.data(), &inks[row.size() * static_cast<size_t>(r)], row.size());
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(r), 0), 1);
    }
    TIFFClose(tiff);
}

// ---------------------------------------------------------------------------
// Outputs read back

using Raster = ct::test::StoredImage;
using ct::test::readPng;
using ct::test::readPpm;
using ct::test::readTiff;

// ---------------------------------------------------------------------------
// LittleCMS's own conversion of inks, as the reference

struct Reference {
    // The defaults stand for a run without --intent or --bpc: tests that pass neither option
    // compare with a perceptual transform without black point compensation. If ctconv's defaults
    // change, these have to follow.
    Reference(std::string cmykProfile, std::string rgbProfile = std::string(),
              int renderingIntent = INTENT_PERCEPTUAL, bool blackPoint = false)
        : cmyk(std::move(cmykProfile)), rgb(std::move(rgbProfile)), intent(renderingIntent),
          bpc(blackPoint) {}
    std::string cmyk;
    std::string rgb; // empty: sRGB
    int intent;
    bool bpc;
};

// Converts through 8-bit CMYK, where LittleCMS also counts 0 as no ink, so the bytes go in without
// being inverted. Should no transform be made, the test is marked failed and a zeroed raster of
// the expected size is returned.
Bytes littleCms(const Reference& how, const Bytes& inks) {
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(how.cmyk.c_str(), "r");
    cmsHPROFILE rgb =
        how.rgb.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(how.rgb.c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_8, rgb, TYPE_RGB_8,
                                         static_cast<cmsUInt32Number>(how.intent),
                                         how.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    // Four ink bytes become three RGB bytes: the 37x11 image goes from 1628 bytes to 1221.
    Bytes out(inks.size() / 4 * 3);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. The null check after it does the guarding.
    EXPECT_NE(t, nullptr);
    if (t != nullptr) {
        // The last argument counts pixels, not bytes.
        cmsDoTransform(t, inks.data(), out.data(), static_cast<cmsUInt32Number>(inks.size() / 4));
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(cmyk);
    cmsCloseProfile(rgb);
    return out;
}

// The device formula's red, green, blue of inks.
Bytes deviceFormula(const Bytes& inks) {
    Bytes out;
    for (size_t p = 0; p < inks.size() / 4; ++p) {
        // What black leaves of the white paper; it scales all three colours, so full black gives 0
        // in each whatever the other inks are.
        const unsigned paper = 255u - inks[4 * p + 3];
        for (size_t c = 0; c < 3; ++c) {
            // Adding 127 before the division rounds to the nearest level. Cyan 100 with black 55
            // gives (155 * 200 + 127) / 255 = 122, where the exact value is about 121.57. The
            // tests compare this result for equality, so the rounding has to agree with ctconv's.
            out.push_back(static_cast<uint8_t>(((255u - inks[4 * p + c]) * paper + 127u) / 255u));
        }
    }
    return out;
}

// The largest difference between two RGB rasters' bytes; -1 when their sizes
// differ.
int mostDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) {
        return -1;
    }
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The bytes are widened to int first so that a difference can be negative before abs: 3
        // against 250 counts as 247.
        most = std::max(most, abs(int(a[i]) - int(b[i])));
    }
    return most;
}

// Saves LittleCMS's built-in sRGB as a file. The tests use it both as a valid --rgb-profile and as
// a profile of the wrong kind for --cmyk-profile.
std::string srgbProfileFile() {
    const std::string path = tempPath("srgb.icc");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    EXPECT_TRUE(cmsSaveProfileToFile(srgb, path.c_str()));
    cmsCloseProfile(srgb);
    return path;
}

// ---------------------------------------------------------------------------
// Usage and refusals

TEST(CtconvColourOptions, MisusedOptionsAreUsageErrors) {
    const std::string in = tempPath("in.sct");
    // A valid input, so that the options are what ctconv has to object to. No case here needs a
    // real CMYK profile, which is why this test runs without the skip macro.
    writeCmykCt(in, 5, 3, false, 1);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {"keep inks to PNG", {"decode", "--keep-cmyk", in, tempPath("o.png")}, "TIFF only"},
        {"keep inks to PPM", {"decode", "--keep-cmyk", in, tempPath("o.ppm")}, "TIFF only"},
        {"keep inks, batch to PNG",
         {"decode", "--keep-cmyk", "--to", "png", "--out-dir", tempPath("out"), in},
         "TIFF only"},
        {"unknown intent",
         {"decode", "--intent", "vivid", in, tempPath("o.tif")},
         "perceptual, relative, saturation or absolute"},
        {"RGB profile alone", {"decode", "--rgb-profile", in, in, tempPath("o.png")}, "CMYK"},
        {"profile option without its file",
         {"decode", in, tempPath("o.png"), "--cmyk-profile"},
         "needs a profile file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = runCtconv(c.args);
        // Misuse of the command line exits with 2, unlike the 1 expected when a well-formed
        // command meets a profile or file it cannot use.
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(tempPath("o.png")) || fileExists(tempPath("o.tif")) ||
                     fileExists(tempPath("o.ppm")));
    }
}

// Each case is a well-formed command whose profile is missing or of the wrong colour space. The
// message has to name the profile, and no output may be left behind.
TEST(CtconvColourOptions, AProfileThatCannotServeIsRefusedBeforeAnyFileIsTouched) {
    REQUIRE_PROFILES();
    const std::string in = tempPath("in.sct");
    writeCmykCt(in, 5, 3, false, 1);
    const std::string out = tempPath("out.png");
    const std::string missing = tempPath("missing.icc");
    const std::string srgb = srgbProfileFile();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string variable;
        std::vector<std::string> says;
    };
    // The encode case hands over a CT file as its picture and still expects a message about the
    // profile, so the profile has to be looked at first. The case with the variable shows that a
    // path from there is checked like one from an option.
    const Case cases[] = {
        {"missing CMYK profile",
         {"decode", "--cmyk-profile", missing, in, out},
         "",
         {missing, "No such file"}},
        {"RGB profile as CMYK", {"decode", "--cmyk-profile", srgb, in, out}, "", {srgb, "CMYK"}},
        {"CMYK profile as RGB",
         {"decode", "--cmyk-profile", kProfile, "--rgb-profile", kProfile, in, out},
         "",
         {kProfile, "not an RGB profile"}},
        {"missing profile in the variable", {"decode", in, out}, missing, {missing}},
        {"encode, missing CMYK profile",
         {"encode", "--cmyk-profile", missing, in, tempPath("out.sct")},
         "",
         {missing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = runCtconv(c.args, c.variable);
        EXPECT_EQ(run.status, 1) << run.err;
        // Every listed word has to appear, so naming the path without the reason is not enough
        // where both are given.
        for (const std::string& word : c.says) {
            EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        }
        EXPECT_FALSE(fileExists(out) || fileExists(tempPath("out.sct")));
    }
}

// ---------------------------------------------------------------------------
// Decode

TEST(CtconvColourDecode, CmykThroughAProfileMatchesLittleCmsInEveryFormat) {
    // Only the PPM is measured against LittleCMS. The PNG and TIFF must then equal the PPM
    // exactly, which carries the result over to them and shows that the format does not influence
    // the conversion.
    REQUIRE_PROFILES();
    const std::string in = tempPath("in.sct");
    const CmykCt ct = writeCmykCt(in, 37, 11, true, 5);
    const Reference how{kProfile, "", INTENT_RELATIVE_COLORIMETRIC, true};
    const Bytes want = littleCms(how, ct.inks);
    // These options and the Reference above describe the same conversion, relative colorimetric
    // with black point compensation, and have to be changed together.
    const std::vector<std::string> colour = {"--cmyk-profile", kProfile, "--intent", "relative",
                                             "--bpc"};
    auto decode = [&](const std::string& out) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), colour.begin(), colour.end());
        args.insert(args.end(), {in, out});
        const RunResult run = runCtconv(args);
        EXPECT_EQ(run.status, 0) << run.err;
    };
    decode(tempPath("out.ppm"));
    const Raster ppm = readPpm(tempPath("out.ppm"));
    EXPECT_EQ(ppm.width, ct.width);
    // One level of slack allows for rounding differences between two ways of applying the same
    // profiles.
    EXPECT_LE(mostDifference(ppm.pixels, want), 1) << "more than one level from LittleCMS";

    // PNG: the same pixels, with an sRGB chunk for the built-in sRGB.
    decode(tempPath("out.png"));
    const Raster png = readPng(tempPath("out.png"));
    EXPECT_EQ(png.pixels, ppm.pixels);
    EXPECT_TRUE(png.srgb);
    EXPECT_EQ(png.srgbIntent, PNG_sRGB_INTENT_RELATIVE);
    EXPECT_TRUE(png.profile.empty());

    // TIFF: the same pixels, with the sRGB profile's bytes.
    decode(tempPath("out.tif"));
    const Raster tiff = readTiff(tempPath("out.tif"));
    EXPECT_EQ(tiff.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(tiff.pixels, ppm.pixels);
    // Asserted, because the next step opens these bytes as a profile and needs some to read.
    ASSERT_FALSE(tiff.profile.empty());
    cmsHPROFILE embedded = cmsOpenProfileFromMem(tiff.profile.data(),
                                                 static_cast<cmsUInt32Number>(tiff.profile.size()));
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(cmsGetColorSpace(embedded), cmsSigRgbData);
    cmsCloseProfile(embedded);
}

// Gives sRGB as a file instead of leaving it built in. The colours are the same, but the output
// has to carry the file's exact bytes, and the PNG must not use its short sRGB chunk.
TEST(CtconvColourDecode, AnRgbProfileFileIsConvertedToAndCarried) {
    REQUIRE_PROFILES();
    const std::string in = tempPath("in.sct");
    const CmykCt ct = writeCmykCt(in, 20, 6, false, 9);
    const std::string rgb = srgbProfileFile();
    const Bytes rgbBytes = readBytes(rgb);
    ASSERT_EQ(runCtconv({"decode", "--cmyk-profile", kProfile, "--rgb-profile", rgb, in,
                         tempPath("out.png")})
                  .status,
              0);
    const Raster png = readPng(tempPath("out.png"));
    EXPECT_FALSE(png.srgb);
    EXPECT_EQ(png.profile, rgbBytes);
    EXPECT_LE(mostDifference(png.pixels, littleCms({kProfile, rgb}, ct.inks)), 1);
    ASSERT_EQ(runCtconv({"decode", "--cmyk-profile", kProfile, "--rgb-profile", rgb, in,
                         tempPath("out.tif")})
                  .status,
              0);
    EXPECT_EQ(readTiff(tempPath("out.tif")).profile, rgbBytes);
}

// The variable gives the default profile; the option wins over it; without
// either the device formula gives the RGB, with no profile carried.
TEST(CtconvColourDecode, TheVariableGivesTheDefaultProfileAndTheOptionWins) {
    REQUIRE_PROFILES();
    const std::string in = tempPath("in.sct");
    const CmykCt ct = writeCmykCt(in, 16, 4, false, 3);
    const std::string out = tempPath("out.ppm");
    ASSERT_EQ(runCtconv({"decode", in, out}, kProfile).status, 0);
    EXPECT_LE(mostDifference(readPpm(out).pixels, littleCms({kProfile}, ct.inks)), 1);
    // Both sources are set to different profiles, so the result shows which of them was used.
    ASSERT_EQ(runCtconv({"decode", "--cmyk-profile", kOtherProfile, in, out}, kProfile).status, 0);
    EXPECT_LE(mostDifference(readPpm(out).pixels, littleCms({kOtherProfile}, ct.inks)), 1);
    // The profiles must differ by more than the tolerance of 1 allowed above; otherwise output
    // from the wrong one could pass.
    EXPECT_GT(mostDifference(littleCms({kOtherProfile}, ct.inks), littleCms({kProfile}, ct.inks)),
              1)
        << "the two profiles must convert differently for this test to show anything";
    // PNG and not PPM here, because a PPM has no place for a profile and could not show that none
    // is carried.
    ASSERT_EQ(runCtconv({"decode", in, tempPath("out.png")}).status, 0);
    const Raster png = readPng(tempPath("out.png"));
    // Exact equality: the device formula is integer arithmetic, so no tolerance is needed.
    EXPECT_EQ(png.pixels, deviceFormula(ct.inks));
    EXPECT_FALSE(png.srgb);
    EXPECT_TRUE(png.profile.empty());
}

// Stored separations known byte by byte come out as exactly those inks:
// 0/255 extremes, pad bytes (dropped), odd widths, the file's resolution.
TEST(CtconvColourDecode, KeepCmykWritesTheStoredInksAsSeparatedTiff) {
    REQUIRE_PROFILES();
    struct Case {
        int32_t width;
        int32_t height;
        bool padded;
        bool profile;
    };
    // The 1x1 case holds just the stored 0, so all four inks are 255. The 7-wide case has a pad
    // byte to drop on each line, and the last one adds a profile.
    const Case cases[] = {{1, 1, false, false}, {7, 5, true, false}, {33, 4, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.padded ? " padded" : "") + (c.profile ? " with a profile" : ""));
        const std::string in = tempPath("in.sct");
        const CmykCt ct = writeCmykCt(in, c.width, c.height, c.padded, 21u + c.width);
        const std::string out = tempPath("out.tif");
        std::vector<std::string> args = {"decode", "--keep-cmyk"};
        if (c.profile) {
            args.insert(args.end(), {"--cmyk-profile", kProfile});
        }
        args.insert(args.end(), {in, out});
        const RunResult run = runCtconv(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Raster tiff = readTiff(out);
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(tiff.inkSet, INKSET_CMYK);
        EXPECT_EQ(tiff.samples, 4);
        EXPECT_EQ(tiff.width, c.width);
        EXPECT_EQ(tiff.height, c.height);
        EXPECT_GT(tiff.xResolution, 0);
        EXPECT_EQ(tiff.pixels, ct.inks);
        // With the inks kept, a profile is embedded and not applied: the pixels above are compared
        // with the stored inks whether or not one was given.
        EXPECT_EQ(tiff.profile, c.profile ? readBytes(kProfile) : Bytes());
    }
    // An RGB file stays RGB.
    const std::string rgb = tempPath("rgb.sct");
    // 4 * 2 * 3 = 24 bytes, all 100. In a three-separation file the values are expected back as
    // stored, not complemented as inks are.
    writeBytes(rgb, ct::test::fileBytes(Header::saverStyle(4, 2, 3), Bytes(24, 100)));
    ASSERT_EQ(runCtconv({"decode", "--keep-cmyk", rgb, tempPath("rgb.tif")}).status, 0);
    const Raster tiff = readTiff(tempPath("rgb.tif"));
    EXPECT_EQ(tiff.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(tiff.pixels, Bytes(24, 100));
}

// Passes more files than the number given to -j, and checks each output against the inks of its
// own input.
TEST(CtconvColourDecode, ABatchConvertsEveryFileThroughTheProfile) {
    REQUIRE_PROFILES();
    std::vector<std::string> args = {"decode", "-j",  "3",         "--cmyk-profile", kProfile,
                                     "--to",   "ppm", "--out-dir", tempPath("out")};
    std::vector<CmykCt> files;
    for (int i = 0; i < 4; ++i) {
        const std::string in = tempPath("in" + std::to_string(i) + ".sct");
        // The widths are 900, 1201, 1502 and 1803, and the padding falls on exactly the odd ones.
        // Inputs are added to both lists in the same order, so files[i] belongs to in<i>.sct.
        files.push_back(writeCmykCt(in, 900 + 301 * i, 3, i % 2 == 1, 40u + i));
        args.push_back(in);
    }
    const RunResult run = runCtconv(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Raster ppm = readPpm(tempPath("out/in" + std::to_string(i) + ".ppm"));
        EXPECT_LE(mostDifference(ppm.pixels, littleCms({kProfile}, files[i].inks)), 1);
    }
}

// ---------------------------------------------------------------------------
// Encode

// CMYK TIFF to CT and back: the RGB the same settings give, by the profile's
// precedence: --cmyk-profile, the TIFF's own, CTCONV_CMYK_PROFILE, the device
// formula.
TEST(CtconvColourEncode, CmykTiffGoesThroughTheProfileItsPrecedenceChooses) {
    REQUIRE_PROFILES();
    uint32_t state = 77;
    const int32_t width = 23;
    const int32_t height = 7;
    Bytes inks(4 * static_cast<size_t>(width) * height);
    for (uint8_t& b : inks) {
        b = static_cast<uint8_t>(nextRandom(state) >> 24);
    }
    const std::string plain = tempPath("plain.tif");
    const std::string tagged = tempPath("tagged.tif");
    // The two TIFFs hold the same inks and differ only in the embedded profile, so a difference
    // between the cases comes from the choice of profile.
    writeCmykTiff(plain, width, height, inks, Bytes());
    writeCmykTiff(tagged, width, height, inks, readBytes(kOtherProfile));
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> options;
        std::string variable;
        std::string expectedProfile; // empty: the device formula
    };
    // Where two sources compete they name different profiles, so the colours show which one won.
    const Case cases[] = {
        {"no profile at all", plain, {}, "", ""},
        {"the variable", plain, {}, kProfile, kProfile},
        {"the option", plain, {"--cmyk-profile", kProfile}, "", kProfile},
        {"the TIFF's own", tagged, {}, "", kOtherProfile},
        {"the TIFF's own before the variable", tagged, {}, kProfile, kOtherProfile},
        {"the option before the TIFF's own", tagged, {"--cmyk-profile", kProfile}, "", kProfile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ct = tempPath("out.sct");
        const std::string back = tempPath("back.ppm");
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, ct});
        const RunResult run = runCtconv(args, c.variable);
        ASSERT_EQ(run.status, 0) << run.err;
        // Decoded without an option or the variable, so no profile takes part on the way back: the
        // profile's effect in the PPM has to come from the encode run.
        ASSERT_EQ(runCtconv({"decode", ct, back}).status, 0);
        const Raster decoded = readPpm(back);
        if (c.expectedProfile.empty()) {
            EXPECT_EQ(decoded.pixels, deviceFormula(inks));
        } else {
            EXPECT_LE(mostDifference(decoded.pixels, littleCms({c.expectedProfile}, inks)), 1);
        }
    }
    // An embedded profile that cannot serve fails that file, in words.
    const std::string bad = tempPath("bad.tif");
    // An RGB profile inside a CMYK TIFF: readable, but of the wrong colour space for its inks.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size needed; the second fills a buffer of
    // that size.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    Bytes srgbBytes(size);
    cmsSaveProfileToMem(srgb, srgbBytes.data(), &size);
    cmsCloseProfile(srgb);
    writeCmykTiff(bad, width, height, inks, srgbBytes);
    // Neither the option nor the variable is given, so the embedded profile is the one chosen. The
    // run has to fail over it and not fall back to the device formula.
    const RunResult run = runCtconv({"encode", bad, tempPath("bad.sct")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("embedded CMYK profile"), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(tempPath("bad.sct")));
}

} // namespace
