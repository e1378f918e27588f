// SPDX-License-Identifier: MIT
// ctconv end to end: the built program run on files made here, its outputs
// read back with libpng, libtiff and a PPM parser of the test's own, and
// compared pixel for pixel with what built them.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <math.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include "base/format/ctformat.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/host.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace {

using ct::test::Bytes;
using ct::test::fileBytes;
using ct::test::fileExists;
using ct::test::folderOf;
using ct::test::Header;
using ct::test::readBytes;
using ct::test::tempPath;
using ct::test::writeBytes;

using ct::test::layout::kHeaderSize;

// ---------------------------------------------------------------------------
// Running the program.

using RunResult = ct::test::CtconvRun;
using ct::test::runCtconv;

// A run whose outputs may take at most 4 KiB, with SIGXFSZ ignored (a write
// past it fails with EFBIG).
ct::test::CtconvSettings smallFileLimit() {
    ct::test::CtconvSettings settings;
    // Small enough that the outputs of the failure tests pass it part of the way through: even the
    // smallest image there has 30000 bytes of pixels.
    settings.fileSizeLimit = 4096;
    return settings;
}

// Files in a folder besides the run's own capture files.
std::vector<std::string> folderFiles(const std::string& folder) {
    // Callers compare the result with an exact list, so that an output or a temporary file left
    // behind both fail the test.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "child.out" && name != "child.err") {
            names.push_back(name);
        }
    }
    // A directory iterator gives entries in no set order; sorting makes the comparison with a
    // literal list stable.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Images: 8-bit RGB pixels, row by row, as the reference.

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    Bytes rgb; // width * height * 3
    // The unit depends on which reader filled the image: pixels per inch from tiffImage(), pixels
    // per metre from pngImage(). Zero stands for none.
    int32_t xResolution = 0;
    int32_t yResolution = 0;
};

// A small integer hash of seed and position. Unsigned arithmetic wraps by definition, so the same
// pair gives the same byte on any machine, and tests can rebuild an image instead of storing it.
// The multiplications and shifts mix the bits so that neighbouring bytes look unrelated, which
// also keeps the data hard to compress.
uint8_t patternByte(uint32_t seed, size_t i) {
    uint32_t x = seed * 2654435761u + static_cast<uint32_t>(i) * 40503u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<uint8_t>(x);
}

Bytes pattern(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = patternByte(seed, i);
    }
    return bytes;
}

// A Scitex CT file's pixel data: per row the separation lines, each
// lineLength bytes (width, or width + 1 with a pad byte).
struct CtFile {
    // The complete file, header and separation lines, as handed to the program.
    Bytes bytes;
    Image expected; // what decoding must give
};

// Builds a file and, independently of the program, the RGB picture that decoding it has to give.
// Three separations are taken over as they are; with four, black is multiplied into each colour.
// Use 3 or 4 here: any other count would take the path that reads a fourth line.
CtFile makeCt(int32_t width, int32_t height, int separations, bool padded, uint32_t seed) {
    // A width of 33 makes lines of 34 bytes when padded. Offsets in the data go by this length,
    // offsets in the picture by the width.
    const int32_t line = padded ? width + 1 : width;
    // Pad bytes get pattern values as well, not zeros, so a decoder that took one for a pixel
    // would give a visibly wrong picture.
    const Bytes data = pattern(static_cast<size_t>(line) * height * separations, seed);
    CtFile file;
    file.bytes = fileBytes(Header::saverStyle(width, height, separations), data);
    Image& image = file.expected;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int32_t r = 0; r < height; ++r) {
        // A row holds all its separation lines one after another, so rows lie line * separations
        // bytes apart. For 33 padded pixels in three separations that is 102 bytes.
        const uint8_t* row = data.data() + static_cast<size_t>(r) * line * separations;
        for (int32_t k = 0; k < width; ++k) {
            uint8_t* out = &image.rgb[(static_cast<size_t>(r) * width + k) * 3];
            if (separations == 3) {
                for (int c = 0; c < 3; ++c) {
                    // From separation lines to interleaved pixels: the green of pixel 0 lies one
                    // whole line, pad byte included, behind its red.
                    out[c] = row[c * line + k];
                }
            } else {
                // The loader hands the converter 255 - stored as ink; the
                // converter gives (255 - ink) * (255 - black) / 255, rounded.
                const unsigned black = row[3 * line + k];
                for (int c = 0; c < 3; ++c) {
                    // Doubling and adding 255 before dividing by 510 rounds to the nearest whole
                    // number in integer arithmetic. Colour 200 with black 100: 20000 / 255 is
                    // 78.43, and (40000 + 255) / 510 gives 78. With both at 255 the result is 255
                    // again.
                    out[c] = static_cast<uint8_t>((row[c * line + k] * black * 2 + 255) / 510);
                }
            }
        }
    }
    return file;
}

// The images ctconv wrote, as the reference's 8-bit RGB rows; TIFF's
// resolution only in pixels per inch.
Image imageOf(const ct::test::StoredImage& stored) {
    Image image;
    image.width = stored.width;
    image.height = stored.height;
    image.rgb = stored.pixels;
    // The cast cuts off decimals, so a test has to cut its expected value the same way: 476.25 ppi
    // is compared as 476.
    image.xResolution = static_cast<int32_t>(stored.xResolution);
    image.yResolution = static_cast<int32_t>(stored.yResolution);
    return image;
}

// A PPM has no field for a resolution, so its tests look at size and pixels alone.
Image ppmImage(const std::string& path) {
    return imageOf(ct::test::readPpm(path));
}

// Resolution in pixels per metre, as pHYs stores it.
Image pngImage(const std::string& path) {
    return imageOf(ct::test::readPng(path));
}

Image tiffImage(const std::string& path) {
    const ct::test::StoredImage stored = ct::test::readTiff(path);
    // For RGB files only. Tests that keep the inks read the file with readTiff() themselves, where
    // four samples are expected.
    EXPECT_EQ(stored.samples, 3);
    Image image = imageOf(stored);
    if (stored.resolutionUnit == RESUNIT_CENTIMETER) {
        // A file in millimetres gives its resolution per centimetre.
        image.xResolution = static_cast<int32_t>(stored.xResolution * 2.54 + 1e-3);
        image.yResolution = static_cast<int32_t>(stored.yResolution * 2.54 + 1e-3);
    } else if (stored.resolutionUnit != RESUNIT_INCH) {
        // Without a known unit the numbers are a mere aspect ratio, so they are dropped rather
        // than mistaken for pixels per inch.
        image.xResolution = 0;
        image.yResolution = 0;
    }
    return image;
}

// Carries the jump target from writePng() to pngFail(). libpng keeps the pointer and hands it back
// through png_get_error_ptr().
struct PngReadState {
    jmp_buf jump;
};

// libpng requires that an error handler does not return. This one records a test failure and jumps
// back to the setjmp() in writePng(), which then goes straight to its clean-up.
void pngFail(png_structp png, png_const_charp message) {
    ADD_FAILURE() << "libpng: " << message;
    longjmp(static_cast<PngReadState*>(png_get_error_ptr(png))->jump, 1);
}

// Writes a PNG through libpng's own API, in any layout the tests need.
struct PngLayout {
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    int channels = 3;
    int orientation = 0; // an eXIf chunk holding this EXIF orientation; 0: none
};

// The EXIF block of one Orientation entry, big-endian.
Bytes exifOrientation(int orientation) {
    // MM at the start marks big-endian numbers, so the orientation goes into the second byte of
    // its 16-bit value: 6 is stored as 0, 6. The values 1 to 8 fit into that one byte.
    return {'M',  'M',  0, 42, 0, 0, 0, 8, // TIFF header, first directory at 8
            0,    1,                       // one entry
            0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(orientation),
            0,    0,    0, 0,  0, 0}; // no next directory
}

void writePng(const std::string& path, int32_t width, int32_t height, const PngLayout& layout,
              const Bytes& rows, const Bytes& palette = Bytes()) {
    // Rows are taken as PNG stores them: packed, from the top, samples of 16 bits with the high
    // byte first. Nothing is converted, so the caller has to pass bytes that fit the colour type
    // and depth in the layout.
    FILE* file = fopen(path.c_str(), "wb");
    // A fatal assertion returns from the function it stands in, which works only where that
    // function returns void. That is why the writers here give no result, and why a caller goes on
    // after such a failure.
    ASSERT_NE(file, nullptr);
    PngReadState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngFail, nullptr);
    png_infop info = png_create_info_struct(png);
    // The first pass returns 0 and writes the file. After an error pngFail() lands here with 1,
    // and the block is skipped.
    if (setjmp(state.jump) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, layout.bitDepth, layout.colourType,
                     layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // The palette comes as packed red, green and blue bytes, the layout of png_color, so 48
        // bytes make 16 entries.
        if (!palette.empty()) {
            png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(palette.data()),
                         static_cast<int>(palette.size() / 3));
        }
        Bytes exif;
        if (layout.orientation != 0) {
            exif = exifOrientation(layout.orientation);
            png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
        }
        // Writes the chunks that stand before the image data. The palette and the EXIF block have
        // to be set by now, or they would be missing from that place.
        png_write_info(png, info);
        // Derived from the data instead of the layout, which serves any channel count and depth:
        // 16x9 pixels of 16-bit RGB are 864 bytes, or 96 a row. It needs a height above zero and
        // data that divides evenly into rows.
        const size_t rowBytes = rows.size() / height;
        std::vector<png_bytep> pointers(height);
        for (int32_t r = 0; r < height; ++r) {
            pointers[r] = const_cast<png_bytep>(rows.data() + r * rowBytes);
        }
        // Takes all rows at once because an interlaced image goes over them in several passes;
        // writing row by row would need a loop for each pass.
        png_write_image(png, pointers.data());
        png_write_end(png, info);
    }
    // Reached after success and after an error alike, so the structures and the file are released
    // on both paths.
    png_destroy_write_struct(&png, &info);
    // Closing flushes what is still buffered; the program under test opens the file right
    // afterwards.
    fclose(file);
}

// A TIFF of rows as stored; `orientation` is only written (the rows must
// already be stored that way); pages after the first hold other pixels.
void writeTiff(const std::string& path, int32_t width, int32_t height, int samples, int bits,
               const Bytes& rows, uint16_t compression = COMPRESSION_NONE,
               uint16_t orientation = ORIENTATION_TOPLEFT, int pages = 1) {
    // Like writePng(), this takes rows exactly as they are to be stored. Samples of 16 bits are in
    // the machine's own byte order, as libtiff expects them from its caller.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (int page = 0; page < pages; ++page) {
        if (page > 0) {
            // Finishes the page before and begins a new one. A new page starts without the earlier
            // tags, which is why the loop sets them all again. The last page is written by
            // TIFFClose().
            TIFFWriteDirectory(tiff);
        }
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        // Four samples count as RGB too; the fourth is declared as alpha a few lines below. One
        // sample is gray with 0 as black.
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        // Two rows a strip, so even the small test images have several strips: 9 rows make 5, the
        // last one holding a single row.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
        if (samples == 4) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            // Says what the fourth sample is: alpha that has not been multiplied into the colours.
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        const size_t rowBytes = rows.size() / height;
        // Each further page gets its own seed, so reading any page but the first shows up as wrong
        // pixels rather than passing unnoticed.
        const Bytes other = pattern(rows.size(), 1000 + page);
        for (int32_t r = 0; r < height; ++r) {
            const Bytes& source = page == 0 ? rows : other;
            TIFFWriteScanline(tiff, const_cast<uint8_t*>(source.data() + r * rowBytes), r, 0);
        }
    }
    TIFFClose(tiff);
}

// What the saver writes for an image: red, green and blue separation lines of
// width bytes per row.
Bytes ctPixels(const Image& image) {
    // The reverse of the loop in makeCt() for files without pad bytes. Two pixels R1 G1 B1 R2 G2
    // B2 in one row become R1 R2 G1 G2 B1 B2.
    Bytes data;
    data.reserve(image.rgb.size());
    for (int32_t r = 0; r < image.height; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int32_t k = 0; k < image.width; ++k) {
                data.push_back(image.rgb[(static_cast<size_t>(r) * image.width + k) * 3 + c]);
            }
        }
    }
    return data;
}

// Has to match the header ctconv writes to the byte, because tests compare whole files with
// ppmBytes() and add this length to that of the pixels.
std::string ppmText(const Image& image) {
    return "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
}

Bytes ppmBytes(const Image& image) {
    const std::string head = ppmText(image);
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return bytes;
}

// ---------------------------------------------------------------------------
// info

TEST(CtconvInfo, PrintsOneLinePerFileInText) {
    const std::string a = tempPath("a.sct");
    const std::string b = tempPath("b.sct");
    writeBytes(a, makeCt(512, 400, 3, false, 1).bytes);
    writeBytes(b, makeCt(640, 480, 4, false, 2).bytes);
    const RunResult run = runCtconv({"info", a, b});
    EXPECT_EQ(run.status, 0) << run.err;
    // The header keeps the same physical size for both files, so the resolution follows the pixel
    // count. Over 3.4133333 mm, or 0.1343832 inch, 512 pixels give 3810 ppi and 640 give 4762.5;
    // the heights are divided by 2.6666666 mm in the same way.
    EXPECT_EQ(run.out, a +
                           ": 512x400, 24 bpp, 3810x3810 ppi, RGB, 3 separations of 8 bits, sizes "
                           "in millimetres\n" +
                           b +
                           ": 640x480, 24 bpp, 4762.5x4572 ppi, CMYK, 4 separations of 8 bits, "
                           "sizes in millimetres\n");
    EXPECT_EQ(run.err, "");
}

TEST(CtconvInfo, PrintsOneJsonObjectPerLineWithNamesEscaped) {
    const std::string plain = tempPath("plain.sct");
    // A quote, a backslash and a tab in one name: the characters JSON cannot hold as they are.
    const std::string odd = tempPath("odd \"quoted\" back\\slash\ttab.sct");
    writeBytes(plain, makeCt(512, 400, 3, false, 1).bytes);
    writeBytes(odd, makeCt(640, 480, 4, false, 1).bytes);
    const RunResult run = runCtconv({"info", "--json", plain, odd});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string folder = folderOf(plain);
    // The odd name is spelled out as JSON must show it. In the C++ literal each JSON backslash is
    // doubled, so the tab of the real name appears here as two backslashes and a t, which is \t in
    // the output.
    EXPECT_EQ(
        run.out,
        "{\"file\":\"" + plain +
            "\",\"width\":512,\"height\":400,\"bitsPerPixel\":24,\"xResolution\":3810,"
            "\"yResolution\":3810,\"format\":\"Scitex CT\",\"colour\":\"RGB\",\"separations\":3,"
            "\"units\":\"millimetres\",\"orientation\":1}\n"
            "{\"file\":\"" +
            folder +
            "/odd \\\"quoted\\\" back\\\\slash\\ttab.sct\",\"width\":640,\"height\":480,"
            "\"bitsPerPixel\":24,\"xResolution\":4762.5,\"yResolution\":4572,"
            "\"format\":\"Scitex "
            "CT\",\"colour\":\"CMYK\",\"separations\":4,\"units\":\"millimetres\","
            "\"orientation\":1}\n");
}

TEST(CtconvInfo, ReportsEachBadFileAndGoesOn) {
    const std::string good = tempPath("good.sct");
    const std::string text = tempPath("text.sct");
    const std::string shortFile = tempPath("short.sct");
    const std::string missing = tempPath("missing.sct");
    writeBytes(good, makeCt(512, 400, 3, false, 1).bytes);
    // Longer than the file cut to 1060 bytes, and refused for its content: the message differs
    // from that of a header that ends too early.
    writeBytes(text, Bytes(3000, 'x'));
    Bytes cut = Header::saverStyle(512, 400).bytes;
    cut.resize(1060); // ends inside the height field
    writeBytes(shortFile, cut);
    // The good file stands between bad ones, so its line can appear only if the run goes on after
    // a failure.
    const RunResult run = runCtconv({"info", text, good, shortFile, missing});
    // One failure is enough for exit status 1, even though another file was reported properly.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, good + ": 512x400, 24 bpp, 3810x3810 ppi, RGB, 3 separations of 8 bits, "
                              "sizes in millimetres\n");
    // Errors come in the order of the arguments. The good file adds nothing to them, and the bad
    // ones leave no line in the standard output checked above.
    EXPECT_EQ(run.err, "ctconv: " + text + ": not a Scitex CT file\n" + "ctconv: " + shortFile +
                           ": truncated header\n" + "ctconv: " + missing +
                           ": cannot open: No such file or directory\n");
}

// ---------------------------------------------------------------------------
// decode

struct DecodeCase {
    const char* name;
    int32_t width;
    int32_t height;
    int separations;
    bool padded;
    // Left empty in the table of shapes and filled in by decodeCases().
    const char* extension;
};

// googletest finds this overload by the type of its argument and prints the case in words instead
// of as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name << " to " << c.extension;
}

// An empty fixture: it exists to tie the one test body below to the list of cases.
class CtconvDecode : public ::testing::TestWithParam<DecodeCase> {};

// Decodes one shape into one format and compares the file with the picture makeCt() worked out.
// Each format then gets a check of its own on top: the exact size for PPM, the resolution for PNG
// and TIFF.
TEST_P(CtconvDecode, GivesThePixelsThatBuiltTheFile) {
    const DecodeCase& c = GetParam();
    const CtFile file = makeCt(c.width, c.height, c.separations, c.padded, 7);
    const std::string input = tempPath("in.sct");
    const std::string output = tempPath(std::string("out.") + c.extension);
    writeBytes(input, file.bytes);
    const RunResult run = runCtconv({"decode", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress bar when stderr is not a terminal";

    Image got;
    const std::string extension = c.extension;
    if (extension == "ppm") {
        got = ppmImage(output);
        // Header text and pixels account for the whole file, so nothing may follow them.
        EXPECT_EQ(readBytes(output).size(),
                  ppmText(file.expected).size() + file.expected.rgb.size());
    } else if (extension == "png") {
        got = pngImage(output);
        // 3.4133333 mm wide and 2.6666666 mm high: the header's exact
        // resolution, in pixels per metre.
        const double xPpi = c.width / (3.4133333 * 0.03937007874015748);
        const double yPpi = c.height / (2.6666666 * 0.03937007874015748);
        // A PNG stores whole pixels per metre, so the value is rounded. It is worked out from the
        // unrounded ppi, because rounding to 476 first would end at 18740 instead of 18750.
        EXPECT_EQ(got.xResolution, static_cast<int32_t>(lround(xPpi / 0.0254)));
        EXPECT_EQ(got.yResolution, static_cast<int32_t>(lround(yPpi / 0.0254)));
    } else {
        got = tiffImage(output);
        // Cut, not rounded, to match imageOf(): 64 pixels give 476.25 and are compared as 476.
        EXPECT_EQ(got.xResolution, static_cast<int32_t>(c.width / (3.4133333 / 25.4)));
        EXPECT_EQ(got.yResolution, static_cast<int32_t>(c.height / (2.6666666 / 25.4)));
    }
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    // Compared with == inside EXPECT_TRUE so that a failure prints one line rather than every byte
    // of both images. The other pixel comparisons here do the same.
    EXPECT_TRUE(got.rgb == file.expected.rgb) << "pixels differ";
    EXPECT_EQ(folderFiles(folderOf(output)),
              (std::vector<std::string>{"in.sct", "out." + extension}))
        << "no temporary file is left beside the output";
}

std::vector<DecodeCase> decodeCases() {
    const DecodeCase shapes[] = {
        {"RgbEven", 64, 40, 3, false, ""},  {"RgbOdd", 33, 7, 3, false, ""},
        {"RgbPadded", 33, 7, 3, true, ""},  {"RgbOnePixel", 1, 1, 3, false, ""},
        {"CmykEven", 64, 40, 4, false, ""}, {"CmykOddPadded", 17, 5, 4, true, ""},
    };
    const char* extensions[] = {"ppm", "png", "tif"};
    std::vector<DecodeCase> cases;
    // Each of the 6 shapes is combined with each of the 3 formats, which makes 18 cases.
    for (const DecodeCase& shape : shapes) {
        for (const char* extension : extensions) {
            DecodeCase c = shape;
            c.extension = extension;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvDecode, ::testing::ValuesIn(decodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             // The name ends up in the test's own name, such as RgbOddToppm, where
                             // googletest takes only letters, digits and underscores. It also has
                             // to differ from case to case.
                             return std::string(info.param.name) + "To" + info.param.extension;
                         });

TEST(CtconvDecodeLarge, WritesRowsLongerThanItsOutputBlock) {
    // 200000 pixels a row: 600 kB of RGB, and 40 rows overrun the 1 MiB block
    // many times in the middle of a row.
    const CtFile file = makeCt(200000, 12, 3, false, 9);
    // The 12 rows add up to 7,200,000 bytes, nearly seven blocks of 1 MiB. As 600,000 does not
    // divide into a block evenly, the block ends fall inside rows.
    const std::string input = tempPath("wide.sct");
    const std::string output = tempPath("wide.ppm");
    writeBytes(input, file.bytes);
    const RunResult run = runCtconv({"decode", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readBytes(output) == ppmBytes(file.expected));
}

TEST(CtconvDecodeTruncated, IsRefusedUnlessAllowed) {
    CtFile file = makeCt(5, 3, 3, false, 3);
    // Keeps the header whole and leaves 10 of the 5 x 3 x 3 = 45 bytes of pixel data, the two
    // numbers the message has to name.
    file.bytes.resize(kHeaderSize + 10);
    const std::string input = tempPath("cut.sct");
    const std::string output = tempPath("cut.ppm");
    writeBytes(input, file.bytes);

    const RunResult refused = runCtconv({"decode", input, output});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ctconv: " + input + ": truncated pixel data: 10 of 45 bytes\n");
    // A refusal must not leave even an empty output behind.
    EXPECT_FALSE(fileExists(output));

    const RunResult allowed = runCtconv({"decode", "--allow-truncated", input, output});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    const Image got = ppmImage(output);
    EXPECT_EQ(got.width, 5);
    EXPECT_EQ(got.height, 3);
    // The picture has its full size of 45 bytes in spite of the missing data. What the pixels
    // beyond the cut contain is not laid down here.
    EXPECT_EQ(got.rgb.size(), 45u);
}

TEST(CtconvDecodeFailure, LeavesNothingWhenTheOutputCannotBeWritten) {
    // A file-size limit of 8 blocks (4 KiB) makes the writes fail with EFBIG
    // part of the way through; the signal it would raise is ignored.
    const CtFile file = makeCt(100, 100, 3, false, 4);
    const std::string input = tempPath("in.sct");
    writeBytes(input, file.bytes);
    // Each format is written by other code, so each has its own way of meeting the failed write.
    for (const char* extension : {"ppm", "png", "tif"}) {
        SCOPED_TRACE(extension);
        const std::string output = tempPath(std::string("out.") + extension);
        const RunResult run = runCtconv({"decode", input, output}, smallFileLimit());
        EXPECT_EQ(run.status, 1);
        // A prefix test: the message must name the output and not the input. The words that follow
        // may differ by format, as long as the system's reason is among them.
        EXPECT_EQ(run.err.rfind("ctconv: " + output + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        // The exact list rules out both a partial output and a temporary one.
        EXPECT_EQ(folderFiles(folderOf(input)), std::vector<std::string>{"in.sct"});
    }
}

// ---------------------------------------------------------------------------
// decode: compression and threads

// The TIFF's Compression and Predictor tags.
std::pair<uint16_t, uint16_t> tiffCompression(const std::string& path) {
    const ct::test::StoredImage stored = ct::test::readTiff(path);
    return {stored.compression, stored.predictor};
}

// Rows of 2100 bytes: a PNG band or a deflated TIFF strip holds about 120 of
// them, so 400 rows make four bands and the threads all have work.
constexpr int32_t kBandedWidth = 700;
constexpr int32_t kBandedHeight = 400;

TEST(CtconvCompression, PngAtEveryLevelOnAnyThreadsGivesThePixels) {
    // Four separations go through the conversion to RGB before compression, three do not; both
    // have to come out the same on any number of threads.
    for (int separations : {3, 4}) {
        const CtFile file = makeCt(kBandedWidth, kBandedHeight, separations, false, 21);
        const std::string input = tempPath("in.sct");
        const std::string output = tempPath("out.png");
        writeBytes(input, file.bytes);
        // The file written on one thread, to which the runs on more threads are compared. It is
        // replaced at each level, as other levels give other bytes.
        Bytes first;
        for (int level = 0; level <= 9; ++level) {
            // The single thread has to stay first in this list, because its output is the
            // reference for the two after it. Sixteen are more threads than the image has bands.
            for (const char* threads : {"1", "3", "16"}) {
                SCOPED_TRACE(testing::Message() << separations << " separations, level " << level
                                                << ", " << threads << " threads");
                const RunResult run = runCtconv({"decode", "--png-level", std::to_string(level),
                                                 "--threads", threads, input, output});
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(pngImage(output).rgb == file.expected.rgb);
                // The threads change how fast, never what is written.
                if (std::string(threads) == "1") {
                    first = readBytes(output);
                } else {
                    // Compares the files themselves, not just the pixels: where bands are cut and
                    // how they are joined must not depend on the thread count.
                    EXPECT_TRUE(readBytes(output) == first);
                }
            }
        }
    }
}

TEST(CtconvCompression, TiffNoneLzwOrDeflateGivesThePixels) {
    const CtFile file = makeCt(kBandedWidth, kBandedHeight, 3, false, 22);
    const std::string input = tempPath("in.sct");
    const std::string output = tempPath("out.tif");
    writeBytes(input, file.bytes);
    // A null option stands for leaving it out, which has to give the same tags as asking for none.
    const struct {
        const char* option; // nullptr: the default
        uint16_t compression;
        uint16_t predictor;
    } kCases[] = {
        {nullptr, COMPRESSION_NONE, PREDICTOR_NONE},
        {"none", COMPRESSION_NONE, PREDICTOR_NONE},
        {"lzw", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
    };
    for (const auto& c : kCases) {
        for (const char* threads : {"1", "2", "7"}) {
            SCOPED_TRACE(testing::Message()
                         << (c.option ? c.option : "default") << ", " << threads << " threads");
            std::vector<std::string> args = {"decode", "--threads", threads, input, output};
            if (c.option != nullptr) {
                // Inserted at position 1, right after the command, so that the file names stay
                // last.
                args.insert(args.begin() + 1, {"--tiff-compression", c.option});
            }
            const RunResult run = runCtconv(args);
            ASSERT_EQ(run.status, 0) << run.err;
            const Image got = tiffImage(output);
            EXPECT_TRUE(got.rgb == file.expected.rgb);
            // The resolution is checked along with the compression, as all tags are written to the
            // same directory.
            EXPECT_EQ(got.xResolution, static_cast<int32_t>(kBandedWidth / (3.4133333 / 25.4)));
            // LZW and deflate come with horizontal differencing and uncompressed data without it.
            // A reader needs the Predictor tag to undo the step, so the pair is compared as one.
            EXPECT_EQ(tiffCompression(output),
                      (std::pair<uint16_t, uint16_t>{c.compression, c.predictor}));
        }
    }
}

TEST(CtconvCompression, CmykKeptAsInksIsCompressedToo) {
    const CtFile file = makeCt(kBandedWidth, kBandedHeight, 4, false, 24);
    const std::string input = tempPath("in.sct");
    writeBytes(input, file.bytes);
    const std::string plain = tempPath("plain.tif");
    ASSERT_EQ(runCtconv({"decode", "--keep-cmyk", input, plain}).status, 0);
    // The uncompressed file is the reference, because the picture from makeCt() is RGB and cannot
    // be compared with four inks.
    const ct::test::StoredImage kept = ct::test::readTiff(plain);
    ASSERT_EQ(kept.samples, 4);
    for (const char* compression : {"lzw", "deflate"}) {
        SCOPED_TRACE(compression);
        const std::string output = tempPath(std::string(compression) + ".tif");
        const RunResult run = runCtconv({"decode", "--keep-cmyk", "--tiff-compression", compression,
                                         "--threads", "3", input, output});
        ASSERT_EQ(run.status, 0) << run.err;
        const ct::test::StoredImage compressed = ct::test::readTiff(output);
        // Compression must not change a sample; the differencing works on four samples a pixel
        // here instead of three.
        EXPECT_TRUE(compressed.pixels == kept.pixels);
        EXPECT_EQ(compressed.samples, 4);
        EXPECT_EQ(tiffCompression(output).second, PREDICTOR_HORIZONTAL);
    }
}

TEST(CtconvCompression, ABatchSharesItsThreads) {
    const std::string folder = folderOf(tempPath("x"));
    std::vector<std::string> inputs;
    std::vector<CtFile> files;
    for (int i = 0; i < 4; ++i) {
        // Heights of 200 to 203 rows, three and four separations in turn and separate seeds: if
        // two outputs were swapped, size and pixels would both give it away.
        files.push_back(
            makeCt(kBandedWidth, kBandedHeight / 2 + i, i % 2 == 0 ? 3 : 4, false, 40 + i));
        inputs.push_back(folder + "/image" + std::to_string(i) + ".sct");
        writeBytes(inputs.back(), files.back().bytes);
    }
    for (const char* extension : {"png", "tif"}) {
        SCOPED_TRACE(extension);
        const std::string outDir = folder + "/out-" + extension;
        std::vector<std::string> args = {"decode", "-j",      "3",         "--threads", "5",
                                         "--to",   extension, "--out-dir", outDir};
        // Each compression option is accepted for its own format only, so the arguments have to
        // follow the extension.
        if (std::string(extension) == "png") {
            args.insert(args.end(), {"--png-level", "1"});
        } else {
            args.insert(args.end(), {"--tiff-compression", "deflate"});
        }
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult run = runCtconv(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Outputs are looked up by name, not by the order in which the files were finished, which
        // can vary between runs.
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string output = outDir + "/image" + std::to_string(i) + "." + extension;
            const Image got =
                std::string(extension) == "png" ? pngImage(output) : tiffImage(output);
            EXPECT_TRUE(got.rgb == files[i].expected.rgb) << output;
        }
    }
}

TEST(CtconvCompression, AFailedWriteOnManyThreadsLeavesNothing) {
    const CtFile file = makeCt(kBandedWidth, kBandedHeight, 3, false, 23);
    const std::string input = tempPath("in.sct");
    writeBytes(input, file.bytes);
    const struct {
        const char* extension;
        std::vector<std::string> options;
    } kCases[] = {
        {"png", {"--png-level", "0"}},
        {"png", {"--png-level", "6"}},
        {"tif", {"--tiff-compression", "deflate"}},
        {"tif", {"--tiff-compression", "lzw"}},
    };
    // Level 0 stores the data uncompressed, while the others compress it first, so the limit is
    // met at different points of the work. The image has 840000 bytes of pixels, far more than 4
    // KiB allows.
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << c.options[1]);
        const std::string output = tempPath(std::string("out.") + c.extension);
        std::vector<std::string> args = {"decode", "--threads", "4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {input, output});
        // 4 KiB of file at most: the first few bands or strips fail.
        const RunResult run = runCtconv(args, smallFileLimit());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("ctconv: " + output + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        // With several threads in the middle of their bands, the failure still has to end in one
        // message and a folder holding nothing but the input.
        EXPECT_EQ(folderFiles(folderOf(input)), std::vector<std::string>{"in.sct"});
    }
}

// ---------------------------------------------------------------------------
// encode

struct EncodeCase {
    const char* name;
    // Writes the input file for a reference image and gives the RGB the
    // encoder must take from it.
    void (*make)(const std::string& path, const Image& reference, Image* expected);
    // The suffix the input is written under. It need not fit the content exactly: the P5 gray
    // image goes under ppm, and one TIFF uses the longer tiff.
    const char* extension;
    const char* note = nullptr; // what ctconv notes about the input, after "IN: note: "
    // The input's orientation turns the pixels (--auto-orient) rather than
    // being recorded as the scan direction.
    bool turned = false;
    // Decides whether the test expects the note about a missing resolution.
    bool givesResolution = false; // a CT input's physical sizes give one
};

// The picture each input is made from. It sets no resolution, so both fields stay 0.
Image referenceImage(int32_t width, int32_t height, uint32_t seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb = pattern(static_cast<size_t>(width) * height * 3, seed);
    return image;
}

// Gray samples: the first channel of each reference pixel.
Bytes graySamples(const Image& image) {
    Bytes gray(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < gray.size(); ++i) {
        // Takes the red byte of each pixel; grayExpected() uses the same byte, so the two have to
        // be changed together.
        gray[i] = image.rgb[3 * i];
    }
    return gray;
}

// What encode has to make of a gray input: the one sample repeated in all three separations. A
// pixel 10, 20, 30 becomes 10, 10, 10.
Image grayExpected(const Image& image) {
    Image expected = image;
    for (size_t i = 0; i < expected.rgb.size(); i += 3) {
        expected.rgb[i + 1] = expected.rgb[i + 2] = expected.rgb[i];
    }
    return expected;
}

Bytes withAlpha(const Image& image) {
    Bytes rgba;
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
        // The alpha changes from pixel to pixel, 0 for the first and 21 for the second. The
        // expected picture is the plain reference, so an encoder that blended with alpha instead
        // of dropping it would fail.
        rgba.insert(rgba.end(), {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2],
                                 static_cast<uint8_t>(i * 7)});
    }
    return rgba;
}

// The reference image (what is seen) as an image file stores it under a
// TIFF/EXIF orientation, which names where stored row 0 and stored column 0
// lie.
Image storedAs(const Image& seen, uint16_t orientation) {
    // Orientations 5 to 8 lay the stored rows along the columns of the picture, so width and
    // height change places. A 16x9 picture is stored as 9x16.
    const bool turned = orientation >= ORIENTATION_LEFTTOP;
    const int32_t W = seen.width;
    const int32_t H = seen.height;
    const int32_t storedWidth = turned ? H : W;
    const int32_t storedHeight = turned ? W : H;
    Bytes stored(seen.rgb.size());
    for (int32_t r = 0; r < storedHeight; ++r) {
        for (int32_t c = 0; c < storedWidth; ++c) {
            // The defaults serve orientation 1, which has no case of its own in the switch.
            int32_t x = c; // as stored: row 0 at the top, column 0 on the left
            int32_t y = r;
            switch (orientation) {
            case ORIENTATION_TOPRIGHT: // row 0 at the top, column 0 on the right
                x = W - 1 - c, y = r;
                break;
            case ORIENTATION_BOTRIGHT: // row 0 at the bottom, column 0 on the right
                x = W - 1 - c, y = H - 1 - r;
                break;
            case ORIENTATION_BOTLEFT: // row 0 at the bottom, column 0 on the left
                x = c, y = H - 1 - r;
                break;
            case ORIENTATION_LEFTTOP: // row 0 on the left, column 0 at the top
                x = r, y = c;
                break;
            case ORIENTATION_RIGHTTOP: // row 0 on the right, column 0 at the top
                // With a picture 2 wide and 3 high, the stored image is 3 wide and 2 high. Its
                // first pixel is the picture's top right one, x = 1 and y = 0, and the stored row
                // then runs down that column.
                x = W - 1 - r, y = c;
                break;
            case ORIENTATION_RIGHTBOT: // row 0 on the right, column 0 at the bottom
                x = W - 1 - r, y = H - 1 - c;
                break;
            case ORIENTATION_LEFTBOT: // row 0 on the left, column 0 at the bottom
                x = r, y = H - 1 - c;
                break;
            }
            for (int k = 0; k < 3; ++k) {
                // Writes stored pixel (r, c) from seen pixel (x, y). Storage goes by storedWidth
                // and the picture by W; using one width for both would scramble the turned
                // orientations whenever the picture is not square.
                stored[(static_cast<size_t>(r) * storedWidth + c) * 3 + k] =
                    seen.rgb[(static_cast<size_t>(y) * W + x) * 3 + k];
            }
        }
    }
    Image image;
    image.width = storedWidth;
    image.height = storedHeight;
    image.rgb = std::move(stored);
    return image;
}

// The reference stored in a TIFF with an Orientation tag, a PNG with an eXIf
// orientation, and a Scitex CT file with the scan direction of the same
// orientation: each is the reference once turned as it says.
void orientedTiff(const std::string& path, const Image& seen, Image* expected,
                  uint16_t orientation) {
    const Image stored = storedAs(seen, orientation);
    // writeTiff() records the tag and leaves the rows alone, so the turning has to be done
    // beforehand by storedAs(). The expected picture is the one that was seen, which encode
    // reaches by undoing the turn.
    writeTiff(path, stored.width, stored.height, 3, 8, stored.rgb, COMPRESSION_NONE, orientation);
    *expected = seen;
}

void orientedPng(const std::string& path, const Image& seen, Image* expected, int orientation) {
    const Image stored = storedAs(seen, static_cast<uint16_t>(orientation));
    writePng(path, stored.width, stored.height,
             PngLayout{PNG_COLOR_TYPE_RGB, 8, false, 3, orientation}, stored.rgb);
    *expected = seen;
}

void orientedCt(const std::string& path, const Image& seen, Image* expected, int orientation) {
    // The scan direction byte of each TIFF/EXIF orientation 1 to 8.
    static const uint8_t kDirection[] = {0, 0, 2, 3, 1, 4, 6, 7, 5};
    // The table above is indexed by orientation directly; its first entry only fills index 0.
    // Orientation 5 maps to direction 4, and 8 to 5.
    const Image stored = storedAs(seen, static_cast<uint16_t>(orientation));
    // The stored picture has to go through ctPixels(), because a CT input holds separation lines
    // where the PNG and TIFF writers take interleaved pixels.
    writeBytes(path, fileBytes(Header::saverStyle(stored.width, stored.height)
                                   .set(ct::file::kScanDirectionOffset, kDirection[orientation]),
                               ctPixels(stored)));
    *expected = seen;
}

// Each entry pairs an input writer with the picture encode has to read from it. The lambdas
// capture nothing, which lets them convert to the plain function pointer in EncodeCase. Where an
// entry gives no note, encode must say nothing about the input.
const EncodeCase kEncodeCases[] = {
    {"PngRgb",
     [](const std::string& path, const Image& ref, Image* expected) {
         writePng(path, ref.width, ref.height, PngLayout{}, ref.rgb);
         *expected = ref;
     },
     "png"},
    {"PngGray",
     [](const std::string& path, const Image& ref, Image* expected) {
         writePng(path, ref.width, ref.height, PngLayout{PNG_COLOR_TYPE_GRAY, 8, false, 1},
                  graySamples(ref));
         *expected = grayExpected(ref);
     },
     "png"},
    {"PngRgba",
     [](const std::string& path, const Image& ref, Image* expected) {
         writePng(path, ref.width, ref.height, PngLayout{PNG_COLOR_TYPE_RGBA, 8, false, 4},
                  withAlpha(ref));
         *expected = ref;
     },
     "png"},
    {"PngRgb16",
     [](const std::string& path, const Image& ref, Image* expected) {
         // 16-bit samples v * 257 scale down to exactly v.
         Bytes wide;
         for (uint8_t v : ref.rgb) {
             // v * 257 is v * 256 + v, so both bytes of the sample are v and the byte order makes
             // no difference.
             wide.push_back(v);
             wide.push_back(v);
         }
         writePng(path, ref.width, ref.height, PngLayout{PNG_COLOR_TYPE_RGB, 16, false, 3}, wide);
         *expected = ref;
     },
     "png"},
    {"PngPalette",
     [](const std::string& path, const Image& ref, Image* expected) {
         // A 16-colour palette; each pixel takes entry (first byte % 16).
         const Bytes palette = pattern(48, 77);
         Bytes indices;
         *expected = ref;
         for (size_t i = 0; i < ref.rgb.size(); i += 3) {
             // Taking the remainder keeps the index inside the 16 entries; an index without a
             // palette entry would make the PNG invalid.
             const uint8_t index = ref.rgb[i] % 16;
             indices.push_back(index);
             for (int c = 0; c < 3; ++c) {
                 // The expected colour is the palette's, not the reference's: index 5 takes
                 // palette bytes 15 to 17.
                 expected->rgb[i + c] = palette[index * 3 + c];
             }
         }
         writePng(path, ref.width, ref.height, PngLayout{PNG_COLOR_TYPE_PALETTE, 8, false, 1},
                  indices, palette);
     },
     "png"},
    {"TiffRgb",
     [](const std::string& path, const Image& ref, Image* expected) {
         writeTiff(path, ref.width, ref.height, 3, 8, ref.rgb);
         *expected = ref;
     },
     "tif"},
    {"TiffRgbLzw",
     [](const std::string& path, const Image& ref, Image* expected) {
         writeTiff(path, ref.width, ref.height, 3, 8, ref.rgb, COMPRESSION_LZW);
         *expected = ref;
     },
     "tiff"},
    {"TiffGray",
     [](const std::string& path, const Image& ref, Image* expected) {
         writeTiff(path, ref.width, ref.height, 1, 8, graySamples(ref));
         *expected = grayExpected(ref);
     },
     "tif"},
    {"TiffRgba",
     [](const std::string& path, const Image& ref, Image* expected) {
         writeTiff(path, ref.width, ref.height, 4, 8, withAlpha(ref));
         *expected = ref;
     },
     "tif"},
    {"PpmP6",
     [](const std::string& path, const Image& ref, Image* expected) {
         // A comment in the header, as other tools write one.
         std::string head = "P6\n# made by a test\n" + std::to_string(ref.width) + " " +
                            std::to_string(ref.height) + "\n255\n";
         Bytes bytes(head.begin(), head.end());
         bytes.insert(bytes.end(), ref.rgb.begin(), ref.rgb.end());
         writeBytes(path, bytes);
         *expected = ref;
     },
     "ppm"},
    {"PgmP5",
     [](const std::string& path, const Image& ref, Image* expected) {
         // Blanks between all header fields, on one line, where the P6 case uses newlines and a
         // comment. The format allows any white space there.
         std::string head =
             "P5 " + std::to_string(ref.width) + " " + std::to_string(ref.height) + " 255\n";
         Bytes bytes(head.begin(), head.end());
         const Bytes gray = graySamples(ref);
         bytes.insert(bytes.end(), gray.begin(), gray.end());
         writeBytes(path, bytes);
         *expected = grayExpected(ref);
     },
     "ppm"},
    {"PngInterlaced",
     [](const std::string& path, const Image& ref, Image* expected) {
         // Interlacing spreads the pixels over several passes, so a reader has to gather the whole
         // image before it can give a row.
         writePng(path, ref.width, ref.height, PngLayout{PNG_COLOR_TYPE_RGB, 8, true, 3}, ref.rgb);
         *expected = ref;
     },
     "png"},
    {"PngInterlacedPalette",
     [](const std::string& path, const Image& ref, Image* expected) {
         // 12 bytes make 4 colours, which is why the index below is taken modulo 4.
         const Bytes palette = pattern(12, 78);
         Bytes indices;
         *expected = ref;
         for (size_t i = 0; i < ref.rgb.size(); i += 3) {
             const uint8_t index = ref.rgb[i] % 4;
             indices.push_back(index);
             for (int c = 0; c < 3; ++c) {
                 expected->rgb[i + c] = palette[index * 3 + c];
             }
         }
         writePng(path, ref.width, ref.height, PngLayout{PNG_COLOR_TYPE_PALETTE, 8, true, 1},
                  indices, palette);
     },
     "png"},
    {"TiffRgb16",
     [](const std::string& path, const Image& ref, Image* expected) {
         // 16-bit samples v * 257 + d scale to v for d up to 128 (rounded),
         // in the machine's byte order as libtiff writes them.
         Bytes wide;
         for (size_t i = 0; i < ref.rgb.size(); ++i) {
             // d runs from 0 to 128. For a sample of 255 it has to be 0, because 255 * 257 = 65535
             // already fills 16 bits and anything more would wrap to a dark value.
             const unsigned d = ref.rgb[i] < 255 ? static_cast<unsigned>(i % 129) : 0u;
             // For v = 10 and d = 128 the sample is 2698, and 2698 / 257 = 10.498 still rounds to
             // 10. Dropping the fraction or rounding would agree there; a scaling that rounds
             // upwards would not.
             const uint16_t v = static_cast<uint16_t>(ref.rgb[i] * 257u + d);
             wide.insert(wide.end(), reinterpret_cast<const uint8_t*>(&v),
                         reinterpret_cast<const uint8_t*>(&v) + 2);
         }
         writeTiff(path, ref.width, ref.height, 3, 16, wide);
         *expected = ref;
     },
     "tif"},
    {"TiffGray16",
     [](const std::string& path, const Image& ref, Image* expected) {
         Bytes wide;
         for (const uint8_t g : graySamples(ref)) {
             // No offset here, so the samples scale back to g exactly and grayExpected() holds
             // without any rounding.
             const uint16_t v = static_cast<uint16_t>(g * 257);
             wide.insert(wide.end(), reinterpret_cast<const uint8_t*>(&v),
                         reinterpret_cast<const uint8_t*>(&v) + 2);
         }
         writeTiff(path, ref.width, ref.height, 1, 16, wide);
         *expected = grayExpected(ref);
     },
     "tif"},
    {"TiffPages",
     [](const std::string& path, const Image& ref, Image* expected) {
         // The two further pages hold other pixels, so the entry tests both the note and the
         // choice of page.
         writeTiff(path, ref.width, ref.height, 3, 8, ref.rgb, COMPRESSION_NONE,
                   ORIENTATION_TOPLEFT, 3);
         *expected = ref;
     },
     "tif", "a TIFF of 3 pages: only the first is read"},
    // Every orientation: the reference is what is seen, stored as the tag says.
    {"TiffTopRight",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 2); }, "tif",
     nullptr, true},
    {"TiffBottomRight",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 3); }, "tif",
     nullptr, true},
    {"TiffBottomLeft",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 4); }, "tif",
     nullptr, true},
    {"TiffLeftTop",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 5); }, "tif",
     nullptr, true},
    {"TiffRightTop",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 6); }, "tif",
     nullptr, true},
    {"TiffRightBottom",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 7); }, "tif",
     nullptr, true},
    {"TiffLeftBottom",
     [](const std::string& p, const Image& r, Image* e) { orientedTiff(p, r, e, 8); }, "tif",
     nullptr, true},
    // A PNG's eXIf orientation and a CT input's scan direction, which their
    // readers leave to encode to turn.
    {"PngOrientation1",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 1); }, "png",
     nullptr, true},
    {"PngOrientation2",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 2); }, "png",
     nullptr, true},
    {"PngOrientation3",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 3); }, "png",
     nullptr, true},
    {"PngOrientation4",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 4); }, "png",
     nullptr, true},
    {"PngOrientation5",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 5); }, "png",
     nullptr, true},
    {"PngOrientation6",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 6); }, "png",
     nullptr, true},
    {"PngOrientation7",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 7); }, "png",
     nullptr, true},
    {"PngOrientation8",
     [](const std::string& p, const Image& r, Image* e) { orientedPng(p, r, e, 8); }, "png",
     nullptr, true},
    {"CtOrientation1",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 1); }, "sct", nullptr,
     true, true},
    {"CtOrientation2",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 2); }, "sct", nullptr,
     true, true},
    {"CtOrientation3",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 3); }, "sct", nullptr,
     true, true},
    {"CtOrientation4",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 4); }, "sct", nullptr,
     true, true},
    {"CtOrientation5",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 5); }, "sct", nullptr,
     true, true},
    {"CtOrientation6",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 6); }, "sct", nullptr,
     true, true},
    {"CtOrientation7",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 7); }, "sct", nullptr,
     true, true},
    {"CtOrientation8",
     [](const std::string& p, const Image& r, Image* e) { orientedCt(p, r, e, 8); }, "sct", nullptr,
     true, true},
};

void PrintTo(const EncodeCase& c, std::ostream* out) {
    *out << c.name;
}

// Sizes to run each input kind at: one even width, one odd, and a single pixel, where every row
// and separation is one byte long.
struct EncodeShape {
    int32_t width;
    int32_t height;
};

void PrintTo(const EncodeShape& shape, std::ostream* out) {
    *out << shape.width << "x" << shape.height;
}

class CtconvEncode : public ::testing::TestWithParam<std::tuple<EncodeCase, EncodeShape>> {};

// Writes the input, encodes it, checks the notes and the separations, and decodes the result
// again. The first half compares the CT file with ctPixels(), so an error that encode and decode
// shared could not cancel itself out in the round trip.
TEST_P(CtconvEncode, WritesTheSeparationsAndDecodesBackByteForByte) {
    const EncodeCase& c = std::get<0>(GetParam());
    const EncodeShape& shape = std::get<1>(GetParam());
    const Image reference = referenceImage(shape.width, shape.height, 11);
    Image expected;
    const std::string input = tempPath(std::string("in.") + c.extension);
    c.make(input, reference, &expected);
    const std::string output = tempPath("out.sct");
    // Inputs with an orientation need --auto-orient here, because without it the direction would
    // be recorded in the file and the pixels left as stored.
    const RunResult run = c.turned ? runCtconv({"encode", "--auto-orient", input, output})
                                   : runCtconv({"encode", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    // The notes are collected in the order encode gives them: first the one about the input, then
    // those about the output, resolution before width. The whole error stream is compared, so an
    // extra note or another order fails.
    std::string notes;
    if (c.note != nullptr) {
        notes += "ctconv: " + input + ": note: " + c.note + "\n";
    }
    // The inputs made here carry no resolution, but for a CT file's.
    if (!c.givesResolution) {
        notes += "ctconv: " + output +
                 ": note: the input gives no resolution: the file has the module's fixed physical "
                 "sizes (give one with --resolution)\n";
    }
    // Applies to widths 7 and 1. The turned inputs are stored with width and height exchanged, but
    // the note goes by the width written, which is that of the shape.
    if (shape.width % 2 != 0) {
        notes += "ctconv: " + output + ": note: the width " + std::to_string(shape.width) +
                 " is odd: other readers of Scitex CT files (ImageMagick) expect a pad byte at "
                 "the end of each line, which --pad writes\n";
    }
    EXPECT_EQ(run.err, notes);

    const Bytes ct = readBytes(output);
    // Three bytes a pixel and no pad bytes, even for an odd width, as --pad was not given. The
    // check also has to come before the header bytes are read below.
    ASSERT_EQ(ct.size(), kHeaderSize + expected.rgb.size());
    // No input here records a direction, or its direction is turned into the
    // pixels.
    EXPECT_EQ(ct[ct::file::kScanDirectionOffset], 0);
    // The name text holds the output name exactly as given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ct.data()),
                          strnlen(reinterpret_cast<const char*>(ct.data()), 80)),
              output.substr(0, 80));
    EXPECT_TRUE(Bytes(ct.begin() + kHeaderSize, ct.end()) == ctPixels(expected))
        << "separations differ";

    const std::string back = tempPath("back.ppm");
    const RunResult decoded = runCtconv({"decode", output, back});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // Compares the complete PPM, header included, with the picture the encoder was to take from
    // the input.
    EXPECT_TRUE(readBytes(back) == ppmBytes(expected)) << "the round trip changed bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtconvEncode,
    ::testing::Combine(::testing::ValuesIn(kEncodeCases),
                       ::testing::Values(EncodeShape{16, 9}, EncodeShape{7, 5}, EncodeShape{1, 1})),
    [](const ::testing::TestParamInfo<std::tuple<EncodeCase, EncodeShape>>& info) {
        const EncodeShape& shape = std::get<1>(info.param);
        // Gives names such as PngRgb_16x9; the shape has to be part of them, as each kind appears
        // once for every shape.
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(shape.width) + "x" +
               std::to_string(shape.height);
    });

// ---------------------------------------------------------------------------
// Errors: each message in words, the exit status, and no output left behind.

struct ErrorCase {
    const char* name;
    // Makes whatever files the case needs in the test's folder and gives the
    // arguments, with "@" standing for the folder.
    void (*make)(const std::string& folder);
    std::vector<std::string> args;
    // 2 for a mistake in the arguments, 1 for a file that could not be converted.
    int status;
    std::string message; // the whole of stderr, "@" for the folder; usage cases (2): its first line
    // An empty text means that there is no output to look for, as in the case where the output is
    // the input and has to stay.
    std::string absent;  // an output that must not exist afterwards
};

// For cases that need no files. The usage cases name files like a.sct that do not exist and still
// expect status 2, so the arguments are judged before any of them is opened.
void makeNothing(const std::string&) {}

// Makes one set of files for all cases that need any. Each bad file is wrong in one respect and
// complete otherwise, so that the message tested is the one for that fault.
void makeInputs(const std::string& folder) {
    writeBytes(folder + "/good.sct", makeCt(5, 3, 3, false, 1).bytes);
    writeBytes(folder + "/text.txt", Bytes(3000, 'x'));
    const Image ref = referenceImage(6, 4, 5);
    writePng(folder + "/interlaced.png", 6, 4, PngLayout{PNG_COLOR_TYPE_RGB, 8, true, 3}, ref.rgb);
    writePng(folder + "/good.png", 6, 4, PngLayout{}, ref.rgb);
    Bytes damaged = readBytes(folder + "/good.png");
    // The closing IEND chunk takes 12 bytes and the checksum before it 4, so cutting 20 also
    // removes the last 4 bytes of compressed pixels.
    damaged.resize(damaged.size() - 20); // cut inside the image data
    writeBytes(folder + "/damaged.png", damaged);
    const std::string p3 = "P3\n1 1\n255\n0 0 0\n";
    writeBytes(folder + "/ascii.ppm", Bytes(p3.begin(), p3.end()));
    const std::string deep = "P6\n1 1\n65535\n";
    Bytes deepBytes(deep.begin(), deep.end());
    // One pixel of three 16-bit samples is 6 bytes. The data is complete, which leaves the maxval
    // as the reason for the refusal.
    deepBytes.resize(deepBytes.size() + 6);
    writeBytes(folder + "/deep.ppm", deepBytes);
    const std::string cut = "P6\n4 4\n255\n";
    Bytes cutBytes(cut.begin(), cut.end());
    cutBytes.resize(cutBytes.size() + 20); // 48 needed
    writeBytes(folder + "/cut.ppm", cutBytes);
    // 2 x 2 pixels of three 4-byte samples are 48 bytes, a complete TIFF whose depth is the only
    // obstacle.
    writeTiff(folder + "/deep.tif", 2, 2, 3, 32, Bytes(48, 1));
    // A PNG under a CT name, which encode reads by its content.
    writePng(folder + "/picture.sct", 6, 4, PngLayout{}, ref.rgb);
    // A header with nothing behind it. For 0 x 0 pixels no data is missing, so the complaint has
    // to be about the size and not about truncation.
    Bytes empty = Header::saverStyle(0, 0).bytes;
    writeBytes(folder + "/empty.sct", empty);
}

// A usage mistake is one line and a pointer to the usage.
const char kTryHelp[] = "Try 'ctconv --help'.\n";

// The form of the message picks the comparison made below: with status 2 it is the first of two
// lines, with a newline at its end it is the whole text, and without one it is a prefix. The
// damaged PNG uses the last form, as libpng's own words follow.
const ErrorCase kErrorCases[] = {
    {"NoCommand", makeNothing, {}, 2, "ctconv: no command given", ""},
    {"UnknownCommand",
     makeNothing,
     {"convert", "a", "b"},
     2,
     "ctconv: unknown command 'convert'",
     ""},
    {"UnknownOption",
     makeNothing,
     {"decode", "--fast", "a.sct", "b.png"},
     2,
     "ctconv: unknown option '--fast' for decode",
     ""},
    {"JsonIsForInfo",
     makeNothing,
     {"decode", "--json", "a.sct", "b.png"},
     2,
     "ctconv: unknown option '--json' for decode",
     ""},
    {"DecodeNeedsTwoFiles",
     makeNothing,
     {"decode", "a.sct"},
     2,
     "ctconv: decode needs an input and an output file",
     ""},
    {"DecodeUnknownOutputFormat",
     makeInputs,
     {"decode", "@/good.sct", "@/out.bmp"},
     2,
     "ctconv: @/out.bmp: unknown output format (use .pgm, .png, .ppm, .tif or .tiff)",
     "@/out.bmp"},
    {"InfoNeedsAFile", makeNothing, {"info"}, 2, "ctconv: info needs at least one file", ""},
    {"BatchNeedsTo",
     makeNothing,
     {"decode", "-j", "2", "a.sct"},
     2,
     "ctconv: a batch needs --to EXT, the outputs' format",
     ""},
    {"SeveralInputsNeedTo",
     makeNothing,
     {"decode", "a.sct", "b.sct", "c.png"},
     2,
     "ctconv: decode of several files needs --to EXT (the outputs go beside their inputs, or "
     "into --out-dir DIR)",
     ""},
    {"StandardOutputNeedsTo",
     makeNothing,
     {"decode", "a.sct", "-"},
     2,
     "ctconv: standard output needs --to EXT, the format to write",
     ""},
    {"StandardInputOnceInABatch",
     makeNothing,
     {"encode", "--to", "sct", "a.png", "-", "b.png"},
     2,
     "ctconv: standard input cannot be one of a batch's inputs",
     ""},
    {"MaxMemoryNotANumber",
     makeNothing,
     {"info", "--max-memory", "lots", "-"},
     2,
     "ctconv: --max-memory needs a number of bytes (with K, M or G), not 'lots'",
     ""},
    {"BatchBadJobs",
     makeNothing,
     {"decode", "-j", "0", "--to", "png", "--out-dir", "x", "a"},
     2,
     "ctconv: -j needs a number of threads from 1 to 256, not '0'",
     ""},
    {"BatchBadExtension",
     makeNothing,
     {"decode", "-j2", "--to", "gif", "--out-dir", "x", "a"},
     2,
     "ctconv: decode writes pgm, png, ppm, tif or tiff, not 'gif'",
     ""},
    {"PngLevelOutOfRange",
     makeNothing,
     {"decode", "--png-level", "10", "a.sct", "b.png"},
     2,
     "ctconv: --png-level needs a level from 0 to 9, not '10'",
     ""},
    {"PngLevelNotANumber",
     makeNothing,
     {"decode", "--png-level=fast", "a.sct", "b.png"},
     2,
     "ctconv: --png-level needs a level from 0 to 9, not 'fast'",
     ""},
    {"PngLevelForTiff",
     makeNothing,
     {"decode", "--png-level", "3", "a.sct", "b.tif"},
     2,
     "ctconv: --png-level applies to PNG output only",
     ""},
    {"TiffCompressionUnknown",
     makeNothing,
     {"decode", "--tiff-compression", "zip", "a.sct", "b.tif"},
     2,
     "ctconv: --tiff-compression needs none, lzw or deflate, not 'zip'",
     ""},
    {"TiffCompressionForABatchOfPng",
     makeNothing,
     {"decode", "--tiff-compression", "lzw", "-j2", "--to", "png", "--out-dir", "x", "a"},
     2,
     "ctconv: --tiff-compression applies to TIFF output only",
     ""},
    {"ThreadsZero",
     makeNothing,
     {"decode", "--threads", "0", "a.sct", "b.png"},
     2,
     "ctconv: --threads needs a number from 1 to 256, not '0'",
     ""},
    {"ThreadsNotANumber",
     makeNothing,
     {"encode", "--threads=many", "a.png", "b.sct"},
     2,
     "ctconv: --threads needs a number from 1 to 256, not 'many'",
     ""},
    {"DecodeMissingInput",
     makeNothing,
     {"decode", "@/missing.sct", "@/out.png"},
     1,
     "ctconv: @/missing.sct: cannot open: No such file or directory\n",
     "@/out.png"},
    {"DecodeNotCt",
     makeInputs,
     {"decode", "@/text.txt", "@/out.png"},
     1,
     "ctconv: @/text.txt: not a Scitex CT file\n",
     "@/out.png"},
    {"DecodeNoPixels",
     makeInputs,
     {"decode", "@/empty.sct", "@/out.png"},
     1,
     "ctconv: @/empty.sct: the header gives no pixels (width 0, height 0)\n",
     "@/out.png"},
    {"DecodeCannotCreate",
     makeInputs,
     {"decode", "@/good.sct", "@/no/such/dir/out.png"},
     1,
     "ctconv: @/no/such/dir/out.png: cannot create: No such file or directory\n",
     ""},
    {"EncodeMissingInput",
     makeNothing,
     {"encode", "@/missing.png", "@/out.sct"},
     1,
     "ctconv: @/missing.png: cannot open: No such file or directory\n",
     "@/out.sct"},
    {"EncodeNotAnImage",
     makeInputs,
     {"encode", "@/text.txt", "@/out.sct"},
     1,
     "ctconv: @/text.txt: not a PNG, TIFF, PPM or Scitex CT file\n",
     "@/out.sct"},
    {"EncodeDamagedPng",
     makeInputs,
     {"encode", "@/damaged.png", "@/out.sct"},
     1,
     "ctconv: @/damaged.png: damaged PNG: ",
     "@/out.sct"},
    {"EncodeAsciiPpm",
     makeInputs,
     {"encode", "@/ascii.ppm", "@/out.sct"},
     1,
     "ctconv: @/ascii.ppm: unsupported PPM variant: only binary P6 (RGB) and P5 (gray) are read\n",
     "@/out.sct"},
    {"EncodeDeepPpm",
     makeInputs,
     {"encode", "@/deep.ppm", "@/out.sct"},
     1,
     "ctconv: @/deep.ppm: unsupported PPM maxval 65535: only 255 is read\n",
     "@/out.sct"},
    {"EncodeCutPpm",
     makeInputs,
     {"encode", "@/cut.ppm", "@/out.sct"},
     1,
     "ctconv: @/cut.ppm: truncated PPM pixel data: 20 of 48 bytes\n",
     "@/out.sct"},
    {"EncodeDeepTiff",
     makeInputs,
     {"encode", "@/deep.tif", "@/out.sct"},
     1,
     "ctconv: @/deep.tif: 32-bit TIFF is not supported (8- or 16-bit gray or RGB, 8-bit CMYK "
     "only)\n",
     "@/out.sct"},
    {"EncodeOntoItsInput",
     makeInputs,
     {"encode", "@/picture.sct", "@/./picture.sct"},
     1,
     "ctconv: @/./picture.sct: is the input file\n",
     ""},
    {"EncodeCannotCreate",
     makeInputs,
     {"encode", "@/good.png", "@/no/such/dir/out.sct"},
     1,
     "ctconv: @/no/such/dir/out.sct: cannot create: No such file or directory\n",
     ""},
};

// Replaces each @, wherever it stands, so a case cannot use the character for anything else. Text
// without one comes back unchanged.
std::string withFolder(const std::string& text, const std::string& folder) {
    std::string out;
    for (char c : text) {
        if (c == '@') {
            out += folder;
        } else {
            out += c;
        }
    }
    return out;
}

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class CtconvError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CtconvError, SaysWhatWentWrongInWords) {
    const ErrorCase& c = GetParam();
    const std::string folder = folderOf(tempPath("x"));
    // The files have to be there before the run. Cases share file names but get them written anew
    // each time.
    c.make(folder);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(withFolder(arg, folder));
    }
    const RunResult run = runCtconv(args);
    EXPECT_EQ(run.status, c.status);
    const std::string message = withFolder(c.message, folder);
    if (c.status == 2) {
        // The usage hint is kept out of the table and added here once, so its wording has a single
        // place.
        EXPECT_EQ(run.err, message + "\n" + kTryHelp);
    } else if (message.back() == '\n') {
        // back() needs a text that is not empty, so each case in the table has to give a message.
        EXPECT_EQ(run.err, message);
    } else {
        EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
    }
    // Errors belong on the error stream alone; a script that reads the standard output must not
    // find them there.
    EXPECT_EQ(run.out, "");
    if (!c.absent.empty()) {
        EXPECT_FALSE(fileExists(withFolder(c.absent, folder)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvError, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CtconvEncodeFailure, LeavesNothingOfAFailedSaveAndTheOldFileAsItWas) {
    // 100 x 100 x 3 = 30000 bytes of separations, over seven times the limit, so the save is well
    // under way when it fails.
    const Image ref = referenceImage(100, 100, 5);
    const std::string input = tempPath("in.png");
    writePng(input, ref.width, ref.height, PngLayout{}, ref.rgb);

    // The save starts and fails part of the way: nothing stays.
    const std::string output = tempPath("out.sct");
    const RunResult full = runCtconv({"encode", input, output}, smallFileLimit());
    EXPECT_EQ(full.status, 1);
    // The complete error stream: a failed save gives this one line, without the notes that a
    // successful one would add.
    EXPECT_EQ(full.err, "ctconv: " + output + ": write failed: File too large\n");
    EXPECT_FALSE(fileExists(output));

    // The input fails before the module runs: a file already under the
    // output name stays as it was.
    const std::string kept = tempPath("kept.sct");
    // Three bytes that are no CT file at all, so any write to this name would change them.
    writeBytes(kept, Bytes{1, 2, 3});
    const std::string text = tempPath("text.png");
    writeBytes(text, Bytes(10, 'x'));
    EXPECT_EQ(runCtconv({"encode", text, kept}).status, 1);
    EXPECT_TRUE(readBytes(kept) == (Bytes{1, 2, 3}));

    // The input fails after the save started (cut PNG data): the file under
    // the output name stays as it was too.
    Bytes cut = readBytes(input);
    // Half of the file still has a valid start, so encode accepts it as a PNG and meets the damage
    // while reading pixels.
    cut.resize(cut.size() / 2);
    writeBytes(input, cut);
    const RunResult damaged = runCtconv({"encode", input, kept});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err.rfind("ctconv: " + input + ": damaged PNG: ", 0), 0u) << damaged.err;
    // That the old bytes survive a save already begun means the new file cannot have been written
    // straight over them.
    EXPECT_TRUE(readBytes(kept) == (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Batch

TEST(CtconvBatch, ConvertsTheGoodFilesAndReportsTheBadOne) {
    const std::string folder = folderOf(tempPath("x"));
    const std::string outDir = folder + "/out";
    std::vector<std::string> inputs;
    std::vector<CtFile> files;
    for (int i = 0; i < 6; ++i) {
        // No two files agree in size, seed or kind. The fourth, i = 3, is both padded and CMYK, so
        // the batch also covers lines of 24 bytes for 23 pixels.
        files.push_back(makeCt(20 + i, 10 + i, i % 2 == 0 ? 3 : 4, i == 3, 100 + i));
        inputs.push_back(folder + "/image" + std::to_string(i) + ".sct");
        writeBytes(inputs.back(), files.back().bytes);
    }
    const std::string bad = folder + "/bad.sct";
    writeBytes(bad, Bytes(3000, 'x'));
    std::vector<std::string> args = {"decode", "-j", "3", "--to", "ppm", "--out-dir", outDir};
    // The bad file goes in the middle, after three good ones, so that files both before and after
    // it have to be converted in spite of it.
    args.insert(args.end(), inputs.begin(), inputs.begin() + 3);
    args.push_back(bad);
    args.insert(args.end(), inputs.begin() + 3, inputs.end());

    const RunResult run = runCtconv(args);
    // One bad file gives the whole batch status 1, although the six others were written.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ctconv: " + bad + ": not a Scitex CT file\nctconv: 6 converted, 1 failed\n");
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(readBytes(outDir + "/image" + std::to_string(i) + ".ppm") ==
                    ppmBytes(files[i].expected))
            << "image " << i;
    }
    EXPECT_FALSE(fileExists(outDir + "/bad.ppm"));
    // Six files for seven inputs: no output for the bad one and nothing temporary.
    EXPECT_EQ(folderFiles(outDir).size(), inputs.size()) << "no temporary file is left";
}

TEST(CtconvBatch, EncodesAllOnSeveralThreadsAndRefusesAnOutputNameTwice) {
    const std::string folder = folderOf(tempPath("x"));
    std::filesystem::create_directories(folder + "/a");
    std::filesystem::create_directories(folder + "/b");
    std::vector<std::string> inputs;
    std::vector<Image> images;
    for (int i = 0; i < 5; ++i) {
        images.push_back(referenceImage(10 + 2 * i, 4 + i, 200 + i)); // even: no pad note
        inputs.push_back(folder + "/a/p" + std::to_string(i) + ".png");
        writePng(inputs.back(), images.back().width, images.back().height, PngLayout{},
                 images.back().rgb);
    }
    // Same name as a/p0.png: its output would overwrite the first one's.
    writePng(folder + "/b/p0.png", 3, 3, PngLayout{}, Bytes(27, 9));
    inputs.push_back(folder + "/b/p0.png");
    // A resolution given: no note that the inputs have none.
    std::vector<std::string> args = {"encode",    "-j4",           "--to",         "sct",
                                     "--out-dir", folder + "/out", "--resolution", "300"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult run = runCtconv(args);
    EXPECT_EQ(run.status, 1);
    // The input named first keeps the name and the later one is refused, even with four jobs at
    // work. The message names both inputs, so the user can tell which to rename.
    EXPECT_EQ(run.err, "ctconv: " + folder + "/b/p0.png: output " + folder +
                           "/out/p0.sct is already written from " + folder +
                           "/a/p0.png\nctconv: 5 converted, 1 failed\n");
    // Runs over the five images from folder a only; p0.sct has to hold the first of them.
    for (size_t i = 0; i < images.size(); ++i) {
        const Bytes ct = readBytes(folder + "/out/p" + std::to_string(i) + ".sct");
        ASSERT_EQ(ct.size(), kHeaderSize + images[i].rgb.size());
        EXPECT_TRUE(Bytes(ct.begin() + kHeaderSize, ct.end()) == ctPixels(images[i])) << i;
    }
}

TEST(CtconvBatch, OutputNamesDropTheFolderAndTheLastExtension) {
    // Only the last suffix is replaced, so photo.final.png keeps its .final.
    EXPECT_EQ(ctconv::batchOutputName("/x/y/photo.final.png", "out", "sct"), "out/photo.final.sct");
    // A name without a suffix just gains one, and a folder that already ends in a slash gets no
    // second one.
    EXPECT_EQ(ctconv::batchOutputName("plain", "out/", "png"), "out/plain.png");
    // A dot that begins the name starts no suffix, and the dot in dir.d belongs to the folder.
    // Both would give a wrong cut if the last dot of the path were taken blindly.
    EXPECT_EQ(ctconv::batchOutputName("dir.d/.hidden", "/", "ppm"), "/.hidden.ppm");
}

// ---------------------------------------------------------------------------
// Progress and status words

TEST(CtconvProgress, IsOnePlainLineWhenAskedOffATerminal) {
    const std::string input = tempPath("in.sct");
    const std::string output = tempPath("out.ppm");
    writeBytes(input, makeCt(8, 50, 3, false, 1).bytes);
    const RunResult asked = runCtconv({"decode", "--progress", input, output});
    EXPECT_EQ(asked.status, 0);
    // With a single file the progress line comes first, and as there is no batch no summary is
    // expected after it.
    EXPECT_EQ(asked.err.rfind("1/1 files, ", 0), 0u) << asked.err;
    // A log cannot go back in its line, so neither the carriage return nor the escape of the
    // terminal bar may appear.
    EXPECT_EQ(asked.err.find_first_of("\r\033"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.err.back(), '\n');
    const RunResult quiet = runCtconv({"decode", "--quiet", input, output});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// Every status the module returns, as the header lists them, has words of
// its own: none is the fallback for a status the module does not name, and
// no two share their words. A status added without words fails here.
TEST(CtconvStatusWords, NameEveryStatusInWords) {
    // The module's header lists its statuses as a macro that applies another macro to each entry.
    // Here it picks out just the names, so a new status joins this array without a change to the
    // test.
    const FilterStatus statuses[] = {
#define CT_TEST_STATUS(name, value) name,
        CT_FILTER_STATUSES(CT_TEST_STATUS)
#undef CT_TEST_STATUS
    };
    // INT32_MIN stands for a number that is no status, to obtain the fallback's words from the
    // program itself instead of repeating them here.
    const std::string fallback = ctconv::statusWords(INT32_MIN);
    // The fallback ends with the number it was given, which differs from status to status. Cutting
    // it off leaves the part that all unnamed ones share.
    const std::string fallbackStart = fallback.substr(0, fallback.find(" (status"));
    std::set<std::string> seen;
    for (const FilterStatus status : statuses) {
        const std::string words = ctconv::statusWords(status);
        EXPECT_FALSE(words.empty()) << status;
        EXPECT_EQ(words.find(fallbackStart), std::string::npos) << status << ": " << words;
        // insert() reports false in its second member if the words are already in the set, which
        // is how two statuses with the same text are caught.
        EXPECT_TRUE(seen.insert(words).second) << status << " shares its words: " << words;
    }
}

// The words of each status, and of one the module does not name.
TEST(CtconvStatusWords, SayEachStatusInTheseWords) {
    // Unlike the test above, this one fixes the exact wording, since the command tests compare
    // whole messages. The entry for -99 shows that the fallback passes the number on to the user.
    const struct {
        FilterStatus status;
        const char* words;
    } cases[] = {
        {CT_STATUS_NO_MEMORY, "out of memory"},
        {CT_STATUS_READ_FAILED, "truncated header"},
        {CT_STATUS_WRITE_FAILED, "write failed"},
        {CT_STATUS_BAD_FORMAT, "not a Scitex CT file"},
        {CT_STATUS_OPEN_FAILED, "cannot open"},
        {CT_STATUS_CREATE_FAILED, "cannot create"},
        {CT_STATUS_BAD_BITS_PER_PIXEL, "not a 24-bit image"},
        {CT_STATUS_CONVERT_FAILED, "colour conversion failed"},
        {-99, "failed for a reason the module does not name (status -99)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctconv::statusWords(c.status), c.words) << c.status;
    }
}

} // namespace
