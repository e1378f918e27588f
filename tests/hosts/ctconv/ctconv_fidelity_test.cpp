// SPDX-License-Identifier: MIT
// ctconv keeping what prepress needs, run end to end: the exact resolution
// written by encode and read back by the module's probe, info and the decoded
// PNG and TIFF; gray files decoded to PNG, TIFF, PGM and PPM; gray and CMYK
// files encoded byte for byte; pad bytes; the usage errors and refusals.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "base/format/ctformat.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;

// Netpbm files written by hand: P5 gray or P6 RGB.
void writeNetpbm(const std::string& path, bool gray, int32_t width, int32_t height,
                 const Bytes& pixels) {
    // The header is the magic, the size and a maximum of 255, ended by a single newline, with the
    // samples right behind it: a 5 x 3 gray file starts "P5\n5 3\n255\n". The caller must pass
    // width x height bytes for gray and three times that for RGB, since the count is not checked
    // here.
    const std::string head = std::string(gray ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                             std::to_string(height) + "\n255\n";
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    writeBytes(path, bytes);
}

// A gray CT file in inches, made by hand.
Bytes grayCt(int32_t width, int32_t height, const Bytes& stored, const char* sizes) {
    // `sizes` is the 28 characters of both physical sizes, 14 each, height first and width second.
    // The size fields do not depend on `stored`, so a caller can pass rows with a pad byte or
    // without one under the same header.
    Header header = Header::saverStyle(width, height, 1);
    // The separation mask takes two bytes, high byte first, so the bits that name the separations
    // sit in the second one, at offset + 1.
    header.set(ct::file::kMaskOffset + 1, ct::file::kMaskGray)
        .set(ct::file::kUnitsOffset, ct::file::kUnitsInches)
        .text(ct::file::kPhysicalHeightOffset, sizes);
    return fileBytes(header, stored);
}

// A PNG's pHYs in pixels per metre (0, 0 without one).
std::pair<uint32_t, uint32_t> pngPhys(const std::string& path) {
    // The cast drops any fraction, which loses nothing here because pHYs holds whole numbers of
    // pixels per metre.
    const StoredImage png = readPng(path);
    return {static_cast<uint32_t>(png.xResolution), static_cast<uint32_t>(png.yResolution)};
}

// A TIFF's resolution in pixels per inch (0, 0 without one).
std::pair<double, double> tiffResolution(const std::string& path) {
    // A TIFF that gives its resolution per centimetre counts as having none here, so a check
    // through this helper also checks that the unit is inches.
    const StoredImage tiff = readTiff(path);
    if (tiff.resolutionUnit != RESUNIT_INCH) {
        return {0, 0};
    }
    return {tiff.xResolution, tiff.yResolution};
}

bool haveImageMagick() {
    // The tests that use ImageMagick put those checks under this condition and run the rest
    // without it.
    return system("command -v convert-im6.q16 >/dev/null 2>&1") == 0;
}

// ImageMagick's samples of a file ("gray", "rgb", "cmyk"), 8 bits each; a
// Scitex CT file is named as one ("sct:").
Bytes imageMagickSamples(const std::string& path, const std::string& format, bool sct = false) {
    // The raw samples go to a file beside the input, named after the format, so "out.png" read as
    // gray gives "out.png.gray". The format prefix makes convert write bare samples with no
    // header, which lets callers compare them directly with a pixel buffer.
    const std::string out = path + "." + format;
    const std::string command = "convert-im6.q16 " + shellQuoted((sct ? "sct:" : "") + path) +
                                " -depth 8 " + shellQuoted(format + ":" + out) + " 2>/dev/null";
    // An empty result stands for a failed conversion, so a comparison with expected samples fails
    // instead of reading a file left by an earlier call.
    return system(command.c_str()) == 0 ? readBytes(out) : Bytes();
}

TEST(CtconvResolution, EncodedFilesGiveTheResolutionBackEverywhere) {
    // 96.01 is the one value with a fraction. It separates the places that keep the resolution
    // exactly from the module's probe, which gives 96 for it.
    const double resolutions[] = {72, 96, 150, 200, 240, 300, 350, 400, 600, 1200, 2400, 96.01};
    // The sizes in the header are pixels divided by ppi, held to eight digits, so the widths run
    // from very small quotients (1 / 2400) to large ones (10000 / 72), odd and even, to exercise
    // the rounding.
    const int32_t widths[] = {1, 7, 600, 4001, 10000};
    for (int32_t width : widths) {
        const int32_t height = 2;
        const std::string input = tempPath("in.pgm");
        writeNetpbm(input, true, width, height, pattern(static_cast<size_t>(width) * height, 3));
        for (double ppi : resolutions) {
            SCOPED_TRACE(std::to_string(width) + " at " + std::to_string(ppi));
            // The same text is given to --resolution and looked for in info's line. std::to_string
            // would turn 96.01 into "96.010000", hence the literal.
            const std::string shown = ppi == 96.01 ? "96.01" : std::to_string(int(ppi));
            const std::string ct = tempPath("out.sct");
            const CtconvRun encoded = runCtconv({"encode", "--resolution", shown, input, ct});
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            // The module's own truncating probe: the whole pixels per inch.
            const ProbeResult probe = probeFile(ct);
            ASSERT_EQ(probe.status, CT_STATUS_SUCCESS);
            // Truncation makes this sensitive to the last digit of the stored size. One pixel at
            // 300 ppi stored as .33333333E-02 gives 300.000003 and so 300, while .33333334E-02
            // would give 299.99999 and so 299.
            EXPECT_EQ(probe.info.xResolution, static_cast<int32_t>(ppi));
            EXPECT_EQ(probe.info.yResolution, static_cast<int32_t>(ppi));
            const CtconvRun info = runCtconv({"info", ct});
            // The input is gray, yet the line says RGB: without --keep-gray, encode writes three
            // separations.
            EXPECT_NE(info.out.find(", " + shown + "x" + shown + " ppi, RGB"), std::string::npos)
                << info.out;
            const std::string png = tempPath("out.png");
            const std::string tif = tempPath("out.tif");
            ASSERT_EQ(runCtconv({"decode", ct, png}).status, 0);
            ASSERT_EQ(runCtconv({"decode", ct, tif}).status, 0);
            // pHYs is rounded to whole pixels per metre: 300 / 0.0254 = 11811.02 gives 11811. At
            // this step 96 and 96.01 both become 3780, so the info line and the TIFF are what tell
            // those two apart.
            const uint32_t perMetre = static_cast<uint32_t>(lround(ppi / 0.0254));
            EXPECT_EQ(pngPhys(png), std::make_pair(perMetre, perMetre));
            // A TIFF holds the resolution as a fraction, so a small tolerance is enough, and 0.001
            // still separates 96.01 from 96.
            EXPECT_NEAR(tiffResolution(tif).first, ppi, 0.001);
            EXPECT_NEAR(tiffResolution(tif).second, ppi, 0.001);
        }
    }
}

TEST(CtconvResolution, TheInputsOwnIsKeptAndAnUnknownOneWrittenNowhere) {
    // A CT file at 300 x 150 ppi, decoded to PNG and TIFF and encoded back.
    const std::string ct = tempPath("scan.sct");
    // Both sizes are 0.02 inch, so 6 columns give 300 ppi and 3 rows give 150. The two differ so
    // that swapped axes would show.
    writeBytes(ct, grayCt(6, 3, pattern(18, 1), "+.20000000E-01+.20000000E-01"));
    EXPECT_NE(runCtconv({"info", ct}).out.find("6x3, 8 bpp, 300x150 ppi, Gray"), std::string::npos);
    // The PNG path is the harder one: 150 ppi is 5905.51 pixels per metre, written as 5906, which
    // is 150.0124 ppi. The round trip has to recover 150 from that.
    for (const char* extension : {"png", "tif"}) {
        const std::string decoded = tempPath(std::string("scan.") + extension);
        ASSERT_EQ(runCtconv({"decode", ct, decoded}).status, 0);
        const std::string again = tempPath("again.sct");
        const CtconvRun run = runCtconv({"encode", decoded, again});
        ASSERT_EQ(run.status, 0) << run.err;
        // The note about a missing resolution must stay away here, because both formats carried
        // one over from the CT file.
        EXPECT_EQ(run.err.find("no resolution"), std::string::npos) << run.err;
        EXPECT_NE(runCtconv({"info", again}).out.find("300x150 ppi"), std::string::npos)
            << extension;
        // --resolution overrides the input's.
        ASSERT_EQ(runCtconv({"encode", "--resolution", "72x96", decoded, again}).status, 0);
        EXPECT_NE(runCtconv({"info", again}).out.find("72x96 ppi"), std::string::npos);
    }

    // Physical sizes with their own minus sign: unknown in words, null in
    // JSON, and no pHYs or TIFF resolution in the outputs.
    Header header = Header::saverStyle(4, 2);
    // The extra minus takes the place of one digit, seven instead of eight, so each size still
    // fills its 14 characters.
    header.text(ct::file::kPhysicalHeightOffset, "+-.2666666E+01+-.3413333E+01");
    const std::string negative = tempPath("negative.sct");
    writeBytes(negative, fileBytes(header, Bytes(24, 7)));
    EXPECT_EQ(runCtconv({"info", negative}).out,
              negative + ": 4x2, 24 bpp, resolution unknown, RGB, 3 separations of 8 bits, sizes "
                         "in millimetres\n");
    EXPECT_NE(runCtconv({"info", "--json", negative})
                  .out.find("\"xResolution\":null,\"yResolution\":null"),
              std::string::npos);
    const std::string png = tempPath("negative.png");
    const std::string tif = tempPath("negative.tif");
    ASSERT_EQ(runCtconv({"decode", negative, png}).status, 0);
    ASSERT_EQ(runCtconv({"decode", negative, tif}).status, 0);
    // Zeros are what the two helpers return when a file records no resolution, or, for the TIFF,
    // none in inches.
    EXPECT_EQ(pngPhys(png), std::make_pair(0u, 0u));
    EXPECT_EQ(tiffResolution(tif), std::make_pair(0.0, 0.0));

    // No resolution in the input and none given: the module's header as it
    // is, and a note.
    const std::string ppm = tempPath("plain.ppm");
    writeNetpbm(ppm, false, 4, 2, pattern(24, 2));
    const std::string plain = tempPath("plain.sct");
    const CtconvRun run = runCtconv({"encode", ppm, plain});
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("note: the input gives no resolution"), std::string::npos) << run.err;
    const Bytes bytes = readBytes(plain);
    // These 28 bytes are the two physical sizes. They must equal the module's own constant, which
    // shows that encode put no invented resolution in their place.
    EXPECT_EQ(std::string(bytes.begin() + 1028, bytes.begin() + 1056),
              ct::file::kSavedPhysicalSizes);
}

TEST(CtconvGray, DecodesToGrayPngTiffPgmAndRgbPpm) {
    const Bytes gray = pattern(5 * 3, 9);
    // The same rows with one extra byte after each, 18 bytes instead of 15. If a pad byte were
    // taken for a sample, the rows after it would shift.
    Bytes padded;
    for (int r = 0; r < 3; ++r) {
        padded.insert(padded.end(), gray.begin() + r * 5, gray.begin() + (r + 1) * 5);
        padded.push_back(0xEE);
    }
    // Both layouts are held to the same expected samples, so the output must not show whether the
    // input was padded.
    for (const Bytes& stored : {gray, padded}) {
        const std::string ct = tempPath("gray.sct");
        writeBytes(ct, grayCt(5, 3, stored, "+.10000000E+01+.10000000E+01"));
        const std::string pgm = tempPath("out.pgm");
        ASSERT_EQ(runCtconv({"decode", ct, pgm}).status, 0);
        const Bytes got = readBytes(pgm);
        const std::string head = "P5\n5 3\n255\n";
        // The exact size shows that no pad byte got through, and it has to hold before the
        // comparison below skips head.size() bytes.
        ASSERT_EQ(got.size(), head.size() + gray.size());
        EXPECT_EQ(Bytes(got.begin() + head.size(), got.end()), gray);
        const std::string ppm = tempPath("out.ppm");
        ASSERT_EQ(runCtconv({"decode", ct, ppm}).status, 0);
        Bytes rgb;
        for (uint8_t g : gray) {
            // In a PPM each gray sample becomes three equal ones.
            rgb.insert(rgb.end(), {g, g, g});
        }
        const Bytes ppmBytes = readBytes(ppm);
        // The last 45 bytes are 5 x 3 pixels of 3 samples; counting from the end avoids parsing
        // the header.
        EXPECT_EQ(Bytes(ppmBytes.end() - 45, ppmBytes.end()), rgb);
        if (haveImageMagick()) {
            for (const char* extension : {"png", "tif"}) {
                const std::string out = tempPath(std::string("out.") + extension);
                ASSERT_EQ(runCtconv({"decode", ct, out}).status, 0);
                EXPECT_EQ(imageMagickSamples(out, "gray"), gray) << extension;
                // The samples alone would not settle this, since equal RGB samples also come out
                // right when converted to gray. Asking for the channels checks that the image
                // itself is read as gray.
                const std::string type = tempPath("type.txt");
                ASSERT_EQ(system(("convert-im6.q16 " + shellQuoted(out) +
                                  " -format '%[channels]' info:" + shellQuoted(type))
                                     .c_str()),
                          0);
                EXPECT_EQ(fileText(type), "gray") << extension;
            }
        }
    }
    // PGM output takes gray files only: an RGB file fails, nothing made.
    const std::string rgbCt = tempPath("rgb.sct");
    writeBytes(rgbCt, fileBytes(Header::saverStyle(2, 2), Bytes(12, 1)));
    const CtconvRun refused = runCtconv({"decode", rgbCt, tempPath("no.pgm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("this file is RGB"), std::string::npos) << refused.err;
    // This relies on tempPath giving the same path for the same name within a test, as the other
    // checks on output files do.
    EXPECT_FALSE(fileExists(tempPath("no.pgm")));
}

TEST(CtconvGray, ACutGrayFileIsRefusedOrDecodedWithTheWarning) {
    Bytes bytes = grayCt(4, 4, pattern(16, 4), "+.10000000E+01+.10000000E+01");
    // The last 5 of the 16 bytes go, leaving the 11 that the message must count.
    bytes.resize(bytes.size() - 5);
    const std::string ct = tempPath("cut.sct");
    writeBytes(ct, bytes);
    const CtconvRun refused = runCtconv({"decode", ct, tempPath("cut.pgm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("truncated pixel data: 11 of 16 bytes"), std::string::npos);
    // The same file and output name as in the refused run: only the option differs, and the exit
    // status turns from 1 to 0 while the warning remains.
    const CtconvRun allowed = runCtconv({"decode", "--allow-truncated", ct, tempPath("cut.pgm")});
    EXPECT_EQ(allowed.status, 0);
    EXPECT_NE(allowed.err.find("warning"), std::string::npos);
}

TEST(CtconvKeep, GrayAndCmykFilesEncodedByteForByte) {
    // Gray: the PGM's bytes are the file's pixel data.
    const Bytes gray = pattern(7 * 3, 5);
    const std::string pgm = tempPath("in.pgm");
    writeNetpbm(pgm, true, 7, 3, gray);
    for (bool pad : {false, true}) {
        const std::string ct = tempPath("gray.sct");
        std::vector<std::string> args = {"encode", "--keep-gray", "--resolution", "300", pgm, ct};
        // The option goes in right after "encode", ahead of the file names, because the first
        // argument has to stay the command.
        if (pad) {
            args.insert(args.begin() + 1, "--pad");
        }
        const CtconvRun run = runCtconv(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes bytes = readBytes(ct);
        ASSERT_EQ(bytes.size(), 2048u + (pad ? 8u : 7u) * 3u);
        // One separation, and below it the low byte of the mask with the bit for gray.
        EXPECT_EQ(bytes[1025], 1);
        EXPECT_EQ(bytes[1027], 8);
        for (int r = 0; r < 3; ++r) {
            // The row stride includes the pad byte but the comparison takes 7 bytes, so the value
            // of the pad byte is left open here.
            const size_t at = 2048 + static_cast<size_t>(r) * (pad ? 8 : 7);
            EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 7),
                      Bytes(gray.begin() + r * 7, gray.begin() + (r + 1) * 7));
        }
        // Decoded back: the same bytes.
        const std::string back = tempPath("back.pgm");
        ASSERT_EQ(runCtconv({"decode", ct, back}).status, 0);
        const Bytes got = readBytes(back);
        EXPECT_EQ(Bytes(got.end() - 21, got.end()), gray);
        if (haveImageMagick()) {
            // The width is odd, and ImageMagick expects a pad byte after such lines, so it is
            // given just the padded file.
            if (pad) {
                EXPECT_EQ(imageMagickSamples(ct, "gray", true), gray);
            }
        }
    }

    // CMYK: a CMYK file decoded to a TIFF of inks and encoded back gives the
    // same pixel data, and ImageMagick reads the inks of both.
    const int32_t width = 5;
    const int32_t height = 3;
    // Each image row is four lines, one for each separation, of width + 1 bytes: 4 x 6 x 3 = 72
    // bytes.
    const Bytes stored = pattern(4u * (width + 1) * height, 8); // padded lines
    Header header = Header::saverStyle(width, height, 4);
    // The sizes are cut rather than rounded: 3 / .0099999999 and 5 / .016666666 both come out
    // slightly above 300.
    header.set(ct::file::kMaskOffset + 1, ct::file::kMaskCmyk)
        .set(ct::file::kUnitsOffset, ct::file::kUnitsInches)
        .text(ct::file::kPhysicalHeightOffset, "+.99999999E-02+.16666666E-01");
    const std::string original = tempPath("cmyk.sct");
    writeBytes(original, fileBytes(header, stored));
    const std::string tif = tempPath("inks.tif");
    ASSERT_EQ(runCtconv({"decode", "--keep-cmyk", original, tif}).status, 0);
    const std::string again = tempPath("again.sct");
    const CtconvRun encoded = runCtconv({"encode", "--keep-cmyk", "--pad", tif, again});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const Bytes bytes = readBytes(again);
    EXPECT_EQ(Bytes(bytes.begin() + 2048, bytes.end()).size(), stored.size());
    // The pad bytes are ours (0); every sample is the original's.
    for (int32_t r = 0; r < height; ++r) {
        for (int s = 0; s < 4; ++s) {
            const size_t at = (static_cast<size_t>(r) * 4 + s) * (width + 1);
            EXPECT_EQ(Bytes(bytes.begin() + 2048 + at, bytes.begin() + 2048 + at + width),
                      Bytes(stored.begin() + at, stored.begin() + at + width));
        }
    }
    // Four separations, and a mask with its four low bits set.
    EXPECT_EQ(bytes[1025], 4);
    EXPECT_EQ(bytes[1027], 15);
    EXPECT_NE(runCtconv({"info", again}).out.find("300x300 ppi, CMYK"), std::string::npos);
    if (haveImageMagick()) {
        const Bytes inks = imageMagickSamples(tif, "cmyk");
        // The loop below indexes `stored` from the position in `inks`, so the count has to be
        // right first.
        ASSERT_EQ(inks.size(), 4u * width * height);
        EXPECT_EQ(imageMagickSamples(again, "cmyk", true), inks);
        // Stored bytes and inks add up to 255.
        for (size_t k = 0; k < inks.size(); ++k) {
            // ImageMagick interleaves the inks by pixel while the file keeps them line by line.
            // Ink 27 is pixel 6, separation 3, so row 1, column 1, which is stored byte (1 x 4 +
            // 3) x 6 + 1 = 43.
            const size_t pixel = k / 4;
            const size_t s = k % 4;
            const size_t r = pixel / width;
            const size_t x = pixel % width;
            ASSERT_EQ(inks[k] + stored[(r * 4 + s) * (width + 1) + x], 255) << k;
        }
    }
}

TEST(CtconvKeep, PaddedRgbIsReadByImageMagickAndTheNoteNamesPad) {
    const Bytes rgb = pattern(7 * 5 * 3, 6);
    const std::string ppm = tempPath("in.ppm");
    writeNetpbm(ppm, false, 7, 5, rgb);
    const std::string plain = tempPath("plain.sct");
    const CtconvRun run = runCtconv({"encode", "--resolution", "300", ppm, plain});
    ASSERT_EQ(run.status, 0);
    // The note appears on a successful run: the width is odd and the lines were written without a
    // pad byte.
    EXPECT_NE(run.err.find("which --pad writes"), std::string::npos) << run.err;
    const std::string padded = tempPath("padded.sct");
    ASSERT_EQ(runCtconv({"encode", "--pad", "--resolution", "300", ppm, padded}).status, 0);
    const Bytes a = readBytes(plain);
    const Bytes b = readBytes(padded);
    // 105 bytes of pixel data without padding against 120 with it, one more for each of the 15
    // lines.
    ASSERT_EQ(a.size(), 2048u + 7 * 5 * 3);
    ASSERT_EQ(b.size(), 2048u + 8 * 5 * 3);
    // The same header as the module's, name field aside.
    EXPECT_EQ(Bytes(a.begin() + 80, a.begin() + 2048), Bytes(b.begin() + 80, b.begin() + 2048));
    // An even width is never padded.
    const std::string even = tempPath("even.ppm");
    writeNetpbm(even, false, 8, 5, pattern(8 * 5 * 3, 6));
    ASSERT_EQ(runCtconv({"encode", "--pad", even, tempPath("even.sct")}).status, 0);
    EXPECT_EQ(readBytes(tempPath("even.sct")).size(), 2048u + 8 * 5 * 3);
    if (haveImageMagick()) {
        EXPECT_EQ(imageMagickSamples(padded, "rgb", true), rgb);
        // Without the pad bytes ImageMagick does not get the original samples back.
        EXPECT_NE(imageMagickSamples(plain, "rgb", true), rgb); // what --pad is for
    }
}

TEST(CtconvKeep, UsageErrors) {
    const std::string ppm = tempPath("in.ppm");
    writeNetpbm(ppm, false, 3, 2, pattern(18, 1));
    const std::string kept = tempPath("kept.sct");
    // An output file that already exists, so that a usage error found too late would show as
    // changed contents.
    writeBytes(kept, {'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The values cover zero, a negative number, text, one above the limit, a missing second number
    // and "nan", which number parsers accept. The last two rows give decode options that belong to
    // encode.
    const Case cases[] = {
        {{"encode", "--resolution", "0", ppm, kept}, 2, "--resolution must be above 0"},
        {{"encode", "--resolution", "-300", ppm, kept}, 2, "--resolution"},
        {{"encode", "--resolution", "abc", ppm, kept}, 2, "--resolution takes X or XxY"},
        {{"encode", "--resolution", "1000001", ppm, kept}, 2, "at most 1000000"},
        {{"encode", "--resolution", "300x", ppm, kept}, 2, "--resolution takes X or XxY"},
        {{"encode", "--resolution", "nan", ppm, kept}, 2, "--resolution"},
        {{"decode", "--pad", ppm, tempPath("x.png")}, 2, "--pad"},
        {{"decode", "--resolution", "300", ppm, tempPath("x.png")}, 2, "--resolution"},
    };
    for (const Case& c : cases) {
        const CtconvRun run = runCtconv(c.args);
        EXPECT_EQ(run.status, c.status) << c.says << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The command line has to be refused before the output is opened; the three old bytes show
        // that it was.
        EXPECT_EQ(readBytes(kept), Bytes({'o', 'l', 'd'}));
    }
}

} // namespace
