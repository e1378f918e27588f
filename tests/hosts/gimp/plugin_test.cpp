// SPDX-License-Identifier: MIT
// The GIMP plug-in as GIMP runs it: Script-Fu batches in gimp-console load
// CT files through gimp-file-load (GIMP picks the plug-in by extension or
// content) and export through gimp-file-save; GIMP's own PNG plug-in writes
// what GIMP holds, which is compared with ctconv's decode of the same file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "tests/hosts/desktop/support.h"
#include "tests/hosts/gimp/support.h"
#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace ct::test::gimp {
namespace {

using ct::test::desktop::Image;
namespace layout = ct::test::layout;

// (gimp-message "ct: ...") of a Scheme string expression.
std::string say(const std::string& expression) {
    return "(gimp-message (string-append \"ct: \" " + expression + "))";
}

// Loads `file` with gimp-file-load and writes what GIMP holds as PNG.
std::string loadAndExportPng(const std::string& file, const std::string& png) {
    return "(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE " + scheme(file) + " " +
           scheme(file) + "))) (d (car (gimp-image-get-active-drawable i)))) " +
           "(file-png-save-defaults RUN-NONINTERACTIVE i d " + scheme(png) + " " + scheme(png) +
           ") " + say("\"name \" (car (gimp-image-get-filename i))") + " " +
           say("\"base \" (number->string (car (gimp-image-base-type i)))") + ")";
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& entry : list) {
        if (entry == item) {
            return true;
        }
    }
    return false;
}

// A let* binding that fills the layer with a diagonal gradient of two colours.
std::string gradient(const std::string& layer, int width, int height) {
    return "(g (begin (gimp-context-set-foreground (list 200 30 90)) "
           "(gimp-context-set-background (list 10 240 60)) "
           "(gimp-drawable-edit-gradient-fill " +
           layer + " GRADIENT-LINEAR 0 FALSE 1 0 TRUE 0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "))) ";
}

// A let* binding of image i with one layer l of that type, w x h pixels.
std::string oneLayer(const std::string& newImage, const char* layerType, int width, int height) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    return "(i (car " + newImage + ")) (l (car (gimp-layer-new i " + w + " " + h + " " + layerType +
           " \"L\" 100 LAYER-MODE-NORMAL))) (x (gimp-image-insert-layer i l 0 0)) ";
}

// --- Loading ----------------------------------------------------------------

struct LoadCase {
    const char* name;
    int32_t width;
    int32_t height;
    bool cmyk;
    bool padded;
    const char* fileName; // found by GIMP by its extension, or by content
};
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class GimpLoad : public ::testing::TestWithParam<LoadCase> {};

// Heights over 64 rows fill more than one band of GIMP's tiles; odd widths
// are read with and without a pad byte after every separation line.
const LoadCase kLoadCases[] = {
    {"RgbOddWidth", 33, 17, false, false, "odd.sct"},
    {"RgbOddWidthPadded", 31, 9, false, true, "padded.sct"},
    {"RgbSeveralBands", 64, 150, false, false, "bands.ct"},
    {"CmykOddWidth", 29, 13, true, false, "cmyk.sct"},
    {"CmykPaddedSeveralBands", 27, 70, true, true, "cmyk-padded.sct"},
    {"FoundByContent", 20, 10, false, false, "scan-without-extension"},
};

TEST_P(GimpLoad, GivesWhatCtconvDecodes) {
    CT_NEED(needConsole());
    const LoadCase& c = GetParam();
    const std::string file = tempPath(c.fileName);
    writeBytes(file, ct::test::desktop::pattern(c.width, c.height, c.cmyk, c.padded).fileBytes());
    const std::string png = tempPath("gimp.png");
    const std::string reference = tempPath("ctconv.png");
    ASSERT_EQ(ctconv({"decode", "--quiet", file, reference}), "");

    const Console console = runBatch({loadAndExportPng(file, png)}, buildSettings());
    ASSERT_TRUE(console.ran.exited && console.ran.status == 0) << console.printed();
    EXPECT_EQ(comparePictures(png, reference), "") << console.printed();
    const std::vector<std::string> messages = console.messages();
    EXPECT_TRUE(contains(messages, "ct: name " + file)) << console.printed();
    EXPECT_TRUE(contains(messages, "ct: base 0")) << console.printed(); // RGB
}

INSTANTIATE_TEST_SUITE_P(Files, GimpLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A gray (one-separation) file of a pattern that differs from pixel to pixel
// and row to row; with `padded`, one pad byte (0xee, which belongs to no
// pixel) after every line.
Bytes grayFile(int32_t width, int32_t height, bool padded) {
    Header header = Header::saverStyle(width, height, 1);
    header.set(layout::kMaskSecond, 8);
    Bytes pixels;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            pixels.push_back(static_cast<uint8_t>(11 * x + 29 * y + 3));
        }
        if (padded) {
            pixels.push_back(0xee);
        }
    }
    return fileBytes(header, pixels);
}

// Gray files open as gray images, padded or not, over several bands of
// GIMP's tiles, as ctconv decodes them.
TEST(GimpLoadGray, OpensAsAGrayImageAsCtconvDecodesIt) {
    CT_NEED(needConsole());
    struct Case {
        const char* name;
        int32_t width, height;
        bool padded;
    };
    const Case cases[] = {
        {"gray-odd", 33, 17, false},
        {"gray-padded", 31, 9, true},
        {"gray-bands", 40, 150, false},
    };
    std::vector<std::string> commands;
    std::vector<std::string> pngs;
    std::vector<std::string> references;
    for (const Case& c : cases) {
        const std::string file = tempPath(std::string(c.name) + ".sct");
        writeBytes(file, grayFile(c.width, c.height, c.padded));
        pngs.push_back(tempPath(std::string(c.name) + "-gimp.png"));
        references.push_back(tempPath(std::string(c.name) + "-ctconv.png"));
        ASSERT_EQ(ctconv({"decode", "--quiet", file, references.back()}), "") << c.name;
        commands.push_back(loadAndExportPng(file, pngs.back()));
    }
    const Console console = runBatch(commands, buildSettings());
    ASSERT_TRUE(console.ran.exited && console.ran.status == 0) << console.printed();
    for (size_t k = 0; k < pngs.size(); ++k) {
        EXPECT_EQ(comparePictures(pngs[k], references[k]), "") << cases[k].name << "\n"
                                                               << console.printed();
    }
    // Every one a gray image.
    const std::vector<std::string> messages = console.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ct: base 1"),
              static_cast<std::ptrdiff_t>(std::size(cases)))
        << console.printed();
}

// With a CMYK profile in the colour management preferences, CMYK files are
// converted through it as ctconv converts with that profile (perceptual, to
// sRGB), which the device formula does not give.
TEST(GimpLoadCmyk, ThroughTheProfileOfTheColourPreferences) {
    CT_NEED(needConsole());
    if (access(CT_TEST_CMYK_PROFILE, R_OK) != 0) {
        GTEST_SKIP() << "no CMYK profile at " CT_TEST_CMYK_PROFILE " (Debian libgs-common)";
    }
    const std::string file = tempPath("cmyk.sct");
    writeBytes(file, ct::test::desktop::pattern(37, 70, true, false).fileBytes());
    const std::string icc = tempPath("icc.png");
    const std::string device = tempPath("device.png");
    ASSERT_EQ(ctconv({"decode", "--quiet", "--cmyk-profile", CT_TEST_CMYK_PROFILE, file, icc}), "");
    ASSERT_EQ(ctconv({"decode", "--quiet", file, device}), "");
    ASSERT_NE(comparePictures(icc, device), "") << "the profile changes nothing: no test";

    const std::string png = tempPath("gimp.png");
    Settings settings = buildSettings();
    settings.cmykProfile = CT_TEST_CMYK_PROFILE;
    const Console console = runBatch({loadAndExportPng(file, png)}, settings);
    ASSERT_TRUE(console.ran.exited && console.ran.status == 0) << console.printed();
    EXPECT_EQ(comparePictures(png, icc), "") << console.printed();
}

// The header's physical sizes in inches give the resolution, x and y apart;
// one GIMP cannot hold leaves GIMP's default, said in a note, and the image
// opens.
// The scan direction is applied as GIMP applies a photo's EXIF orientation,
// and the name field is the image's comment, which an export writes back.
TEST(GimpLoadFacts, TurnsTheImageAndKeepsTheNameAsItsComment) {
    CT_NEED(needConsole());
    struct Case {
        const char* name;
        uint8_t direction;
        const char* said; // printed by the batch: width, height, comment
    };
    const Case cases[] = {
        {"asStored", 0, "ct: asStored 60 30 Scan 12"},
        {"turned90", 6, "ct: turned90 30 60 Scan 12"},
        {"flipped", 1, "ct: flipped 60 30 Scan 12"},
        {"transposed", 4, "ct: transposed 30 60 Scan 12"},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        const std::string file = tempPath(std::string(c.name) + ".sct");
        Header header = Header::saverStyle(60, 30);
        header.text(0, "Scan 12").set(1080, c.direction);
        writeBytes(file, fileBytes(header, Bytes(size_t{60} * 30 * 3, 0x80)));
        commands.push_back(
            "(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE " + scheme(file) + " " +
            scheme(file) + ")))) " +
            say(scheme(std::string(c.name) + " ") +
                " (number->string (car (gimp-image-width i))) \" \" (number->string (car "
                "(gimp-image-height i))) \" \" (caddr (car (gimp-image-get-parasite i "
                "\"gimp-comment\")))") +
            ")");
    }
    // The comment back into the name field of an export.
    const std::string exported = tempPath("exported.sct");
    commands.push_back("(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE " +
                       scheme(tempPath("turned90.sct")) + " " + scheme(tempPath("turned90.sct")) +
                       "))) (d (car (gimp-image-get-active-drawable i)))) (gimp-file-save "
                       "RUN-NONINTERACTIVE i d " +
                       scheme(exported) + " " + scheme(exported) + "))");
    const Console console = runBatch(commands, buildSettings());
    for (const Case& c : cases) {
        EXPECT_NE(console.printed().find(c.said), std::string::npos) << c.name << ":\n"
                                                                     << console.printed();
    }
    const Bytes written = readBytes(exported);
    ASSERT_GE(written.size(), size_t{2048}) << console.printed();
    EXPECT_EQ(std::string(written.begin(), written.begin() + 8), std::string("Scan 12\0", 8));
    EXPECT_EQ(written[1080], 0) << "the pixels are turned: the file is as stored";
}

TEST(GimpLoadResolution, IsTheFilesWhereGimpCanHoldIt) {
    CT_NEED(needConsole());
    struct Case {
        const char* name;
        const char* physicalHeight;
        const char* physicalWidth;
        const char* said; // printed by the batch
    };
    const Case cases[] = {
        {"300x200", "+.15000000E+00", "+.20000000E+00", "ct: 300x200 300.0 200.0"},
        // Exact, not the probe's whole 187 pixels per inch.
        {"187.5x200", "+.15000000E+00", "+.32000000E+00", "ct: 187.5x200 187.5 200.0"},
        {"outOfRange", "+.15000000E+00", "+.10000000E-05",
         "the file's resolution, 60000000x200 ppi, is out of GIMP's range: GIMP's default is "
         "used"},
    };
    const int32_t width = 60;
    const int32_t height = 30;
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        const std::string file = tempPath(std::string(c.name) + ".sct");
        Header header = Header::saverStyle(width, height);
        header
            .set(layout::kUnits, 1) // inches
            .text(layout::kPhysicalHeight, c.physicalHeight)
            .text(layout::kPhysicalWidth, c.physicalWidth);
        writeBytes(file, fileBytes(header, Bytes(static_cast<size_t>(width) * height * 3, 0x80)));
        commands.push_back("(let* ((i (car (gimp-file-load RUN-NONINTERACTIVE " + scheme(file) +
                           " " + scheme(file) + "))) (r (gimp-image-get-resolution i))) " +
                           say(scheme(std::string(c.name) + " ") +
                               " (number->string (car r)) \" \" (number->string (cadr r))") +
                           ")");
    }
    const Console console = runBatch(commands, buildSettings());
    for (const Case& c : cases) {
        EXPECT_NE(console.printed().find(c.said), std::string::npos) << c.name << ":\n"
                                                                     << console.printed();
    }
    // Both opened; GIMP was never handed a resolution it refuses.
    EXPECT_NE(console.printed().find("ct: outOfRange "), std::string::npos) << console.printed();
    EXPECT_EQ(console.printed().find("gimp-image-set-resolution"), std::string::npos)
        << console.printed();
}

// Files the plug-in refuses: gimp-file-load fails with these words (the host
// core's, or the plug-in's own) after "Scitex CT image: ", and the batch's
// next command runs.
struct RefusedCase {
    const char* name;
    Bytes (*bytes)();
    const char* words;
};

Bytes pixelDataCutShort() {
    Bytes bytes = ct::test::desktop::pattern(40, 30, false, false).fileBytes();
    bytes.resize(bytes.size() - 1000);
    return bytes;
}

// Text that merely has the name of a CT file, long enough for every field.
Bytes notCt() {
    const std::string text = "This is a plain text file, not an image.\n";
    Bytes bytes;
    while (bytes.size() < 4096) {
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

// Wider than GIMP's images may be (524288 pixels a side), one row.
Bytes widerThanGimpTakes() {
    return ct::test::desktop::pattern(600000, 1, false, false).fileBytes();
}

const RefusedCase kRefusedCases[] = {
    {"PixelDataCutShort", pixelDataCutShort, "truncated pixel data: "},
    {"TextNamedSct", notCt, "not a Scitex CT file"},
    {"WiderThanGimpTakes", widerThanGimpTakes,
     "the image is 600000x1 pixels; GIMP's images are at most 524288 pixels a "
     "side"},
};

// The damaged files every host of ours is given (tests/hosts/desktop), and these.
std::vector<RefusedCase> refusedCases() {
    std::vector<RefusedCase> cases(std::begin(kRefusedCases), std::end(kRefusedCases));
    for (const ct::test::desktop::DamagedCase& c : ct::test::desktop::damagedCases()) {
        cases.push_back({c.name, c.bytes, c.words});
    }
    return cases;
}

TEST(GimpLoadRefused, FailsWithOurWordsAndTheBatchGoesOn) {
    CT_NEED(needConsole());
    const std::vector<RefusedCase> cases = refusedCases();
    std::vector<std::string> commands;
    for (const RefusedCase& c : cases) {
        const std::string file = tempPath(std::string(c.name) + ".sct");
        writeBytes(file, c.bytes());
        commands.push_back("(gimp-file-load RUN-NONINTERACTIVE " + scheme(file) + " " +
                           scheme(file) + ")");
        commands.push_back(say(scheme(std::string("after ") + c.name)));
    }
    const Console console = runBatch(commands, buildSettings());
    EXPECT_TRUE(console.ran.exited && console.ran.status == 0) << console.printed();
    // Each case's words, then its marker, in the batch's order.
    const std::string& err = console.ran.err;
    size_t from = 0;
    for (const RefusedCase& c : cases) {
        const std::string words = std::string("Scitex CT image: ") + c.words;
        const size_t at = err.find(words, from);
        ASSERT_NE(at, std::string::npos) << c.name << ":\n" << console.printed();
        const size_t marker = err.find(std::string("ct: after ") + c.name, at);
        ASSERT_NE(marker, std::string::npos) << c.name << ":\n" << console.printed();
        from = marker;
    }
    EXPECT_EQ(console.printed().find("crashed"), std::string::npos) << console.printed();
}

// Each procedure called without a file name is refused in words, and the
// batch goes on.
TEST(GimpCalls, WithoutAFileNameAreRefusedInWords) {
    CT_NEED(needConsole());
    const std::vector<std::string> calls = {
        "(file-sct-load RUN-NONINTERACTIVE \"\" \"\")",
        "(file-sct-load-thumb \"\" 64)",
        "(let* (" + oneLayer("(gimp-image-new 4 4 RGB)", "RGB-IMAGE", 4, 4) +
            ") (file-sct-save RUN-NONINTERACTIVE i l \"\" \"\" 0))",
    };
    std::vector<std::string> commands;
    for (size_t k = 0; k < calls.size(); ++k) {
        commands.push_back(calls[k]);
        commands.push_back(say(scheme("after " + std::to_string(k))));
    }
    const Console console = runBatch(commands, buildSettings());
    const std::string& err = console.ran.err;
    size_t from = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
        const size_t at = err.find("Scitex CT image: no file name given", from);
        ASSERT_NE(at, std::string::npos) << calls[k] << ":\n" << console.printed();
        from = err.find("ct: after " + std::to_string(k), at);
        ASSERT_NE(from, std::string::npos) << calls[k] << ":\n" << console.printed();
    }
}

// --- Previews ---------------------------------------------------------------

// The open dialog's preview fits the size asked (never enlarged), keeps the
// image's proportions, and tells the full image's size.
TEST(GimpThumbnail, FitsTheSizeAskedAndTellsTheFullSize) {
    CT_NEED(needConsole());
    struct Case {
        int32_t width, height, size;
        const char* expected;
    };
    const Case cases[] = {
        {33, 17, 16, "ct: 16x8 of 33x17"},
        {10, 70, 16, "ct: 2x16 of 10x70"},
        {33, 17, 128, "ct: 33x17 of 33x17"},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        const std::string file =
            tempPath("t" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".sct");
        writeBytes(file, ct::test::desktop::pattern(c.width, c.height, false, false).fileBytes());
        commands.push_back(
            "(let* ((r (file-sct-load-thumb " + scheme(file) + " " + std::to_string(c.size) +
            ")) (i (car r))) " +
            say("(number->string (car (gimp-image-width i))) \"x\" (number->string (car "
                "(gimp-image-height i))) \" of \" (number->string (cadr r)) \"x\" "
                "(number->string (caddr r))") +
            ")");
    }
    const Console console = runBatch(commands, buildSettings());
    const std::vector<std::string> messages = console.messages();
    for (const Case& c : cases) {
        EXPECT_TRUE(contains(messages, c.expected)) << c.expected << ":\n" << console.printed();
    }
}

// The preview of a gray file is a gray image of the file's values: two flat
// halves keep theirs away from the edge between them.
TEST(GimpThumbnail, OfAGrayFileIsGray) {
    CT_NEED(needConsole());
    const int32_t width = 40;
    const int32_t height = 20;
    Header header = Header::saverStyle(width, height, 1);
    header.set(layout::kMaskSecond, 8);
    Bytes pixels;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            pixels.push_back(x < width / 2 ? 0x20 : 0xd0);
        }
    }
    const std::string file = tempPath("gray-halves.sct");
    writeBytes(file, fileBytes(header, pixels));
    const auto value = [](int x, int y) {
        return "(number->string (vector-ref (cadr (gimp-drawable-get-pixel d " + std::to_string(x) +
               " " + std::to_string(y) + ")) 0))";
    };
    const std::string command =
        "(let* ((i (car (file-sct-load-thumb " + scheme(file) +
        " 10))) (d (car (gimp-image-get-active-drawable i)))) " +
        say("(number->string (car (gimp-image-width i))) \"x\" (number->string (car "
            "(gimp-image-height i))) \" base \" (number->string (car (gimp-image-base-type i))) "
            "\" \" " +
            value(2, 2) + " \" \" " + value(7, 2)) +
        ")";
    const Console console = runBatch({command}, buildSettings());
    EXPECT_TRUE(contains(console.messages(), "ct: 10x5 base 1 32 208")) << console.printed();
}

// The preview shows the file's colours: a CMYK file of four flat quadrants,
// previewed at a quarter of its size, keeps each quadrant's colour (by the
// device formula) away from the edges.
TEST(GimpThumbnail, ShowsTheFilesColours) {
    CT_NEED(needConsole());
    const Image image = ct::test::desktop::quadrants(64, 32, true, false);
    const std::string file = tempPath("quadrants.sct");
    writeBytes(file, image.fileBytes());
    const std::string png = tempPath("preview.png");
    const std::string command = "(let* ((i (car (file-sct-load-thumb " + scheme(file) +
                                " 16))) (d (car (gimp-image-get-active-drawable i)))) "
                                "(file-png-save-defaults RUN-NONINTERACTIVE i d " +
                                scheme(png) + " " + scheme(png) + "))";
    const Console console = runBatch({command}, buildSettings());
    GError* error = nullptr;
    GdkPixbuf* preview = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(preview, nullptr) << (error != nullptr ? error->message : "") << "\n"
                                << console.printed();
    EXPECT_EQ(gdk_pixbuf_get_width(preview), 16);
    EXPECT_EQ(gdk_pixbuf_get_height(preview), 8);
    // The middle of each quadrant, in the preview and in the file.
    const int points[4][2] = {{4, 2}, {12, 2}, {4, 6}, {12, 6}};
    for (const auto& p : points) {
        EXPECT_EQ(ct::test::desktop::pixelAt(preview, p[0], p[1]),
                  image.expected(p[0] * 4, p[1] * 4))
            << "at (" << p[0] << ", " << p[1] << ")";
    }
    g_object_unref(preview);
}

// --- Export -----------------------------------------------------------------

// An image made in GIMP and exported as .sct over a file already there: the
// file ctconv reads back equals the image flattened to 8 bits a channel
// (GIMP's flatten onto the background colour, written by GIMP's PNG
// plug-in), whatever GIMP's export had to do first; gray images become gray
// files, the others RGB ones.
struct ExportCase {
    const char* name;
    std::string make;     // Scheme let* bindings: make image i (the drawable to export is l)
    const char* fileName; // GIMP picks the plug-in by the extension
    int separations = 3;  // of the file written
};
void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

class GimpExport : public ::testing::TestWithParam<ExportCase> {};

const ExportCase kExportCases[] = {
    // Nothing for the export to do: the image is written as it is.
    {"Rgb8Bit", oneLayer("(gimp-image-new 37 70 RGB)", "RGB-IMAGE", 37, 70) + gradient("l", 37, 70),
     "exported.sct"},
    // Alpha, a cleared hole, a layer at 70 % opacity, 16 bits a channel.
    {"Rgba16BitWithHoles",
     oneLayer("(gimp-image-new-with-precision 37 70 RGB PRECISION-U16-GAMMA)", "RGBA-IMAGE", 37,
              70) +
         gradient("l", 37, 70) +
         "(h (begin (gimp-image-select-rectangle i CHANNEL-OP-REPLACE 5 5 10 8) "
         "(gimp-drawable-edit-clear l) (gimp-selection-none i) (gimp-layer-set-opacity l 70))) ",
     "exported.sct"},
    // Two layers, the upper one smaller and moved: merged by the export.
    {"TwoLayers",
     oneLayer("(gimp-image-new 41 23 RGB)", "RGB-IMAGE", 41, 23) + gradient("l", 41, 23) +
         "(m (car (gimp-layer-new i 9 7 RGB-IMAGE \"M\" 100 LAYER-MODE-NORMAL))) "
         "(n (begin (gimp-image-insert-layer i m 0 0) (gimp-layer-set-offsets m 30 3) "
         "(gimp-drawable-fill m FILL-WHITE))) ",
     "exported.ct"},
    // Gray, written as a gray file.
    {"Gray8Bit",
     oneLayer("(gimp-image-new 30 20 GRAY)", "GRAY-IMAGE", 30, 20) + gradient("l", 30, 20),
     "exported.sct", 1},
    // Gray with alpha at 16 bits a channel: flattened, still gray.
    {"GrayAlpha16Bit",
     oneLayer("(gimp-image-new-with-precision 31 9 GRAY PRECISION-U16-GAMMA)", "GRAYA-IMAGE", 31,
              9) +
         gradient("l", 31, 9) + "(o (gimp-layer-set-opacity l 60)) ",
     "exported.sct", 1},
};

TEST_P(GimpExport, ReadBackByCtconvIsTheFlattened8BitImage) {
    CT_NEED(needConsole());
    const ExportCase& c = GetParam();
    const std::string sct = tempPath(c.fileName);
    writeBytes(sct, Bytes(5000, 'x')); // replaced by the export
    const std::string flattened = tempPath("flattened.png");
    const std::string command =
        std::string("(let* (") + c.make + ") " +
        "(gimp-context-set-background (list 255 255 255)) "
        "(gimp-file-save RUN-NONINTERACTIVE i l " +
        scheme(sct) + " " + scheme(sct) +
        ") "
        "(let* ((j (car (gimp-image-duplicate i))) (f (car (gimp-image-flatten j)))) "
        "(if (not (= (car (gimp-image-get-precision j)) PRECISION-U8-GAMMA)) "
        "(gimp-image-convert-precision j PRECISION-U8-GAMMA)) "
        "(file-png-save-defaults RUN-NONINTERACTIVE j f " +
        scheme(flattened) + " " + scheme(flattened) + ")) " + say("\"exported\"") + ")";
    const Console console = runBatch({command}, buildSettings());
    ASSERT_TRUE(contains(console.messages(), "ct: exported")) << console.printed();

    const std::string decoded = tempPath("decoded.png");
    ASSERT_EQ(ctconv({"decode", "--quiet", sct, decoded}), "") << console.printed();
    EXPECT_EQ(comparePictures(decoded, flattened), "") << console.printed();
    const Bytes written = readBytes(sct);
    ASSERT_GT(written.size(), layout::kHeaderSize);
    EXPECT_EQ(written[layout::kSeparationCount], c.separations);
}

INSTANTIATE_TEST_SUITE_P(Images, GimpExport, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An interactive export where GIMP has no display (gimp-console) runs as a
// batch export does, GIMP's export converting without asking, rather than end
// in GTK's failure to open a display.
TEST(GimpExportInteractive, WithoutADisplayRunsAsABatchDoes) {
    CT_NEED(needConsole());
    const std::string sct = tempPath("interactive.sct");
    const std::string command = "(let* (" +
                                oneLayer("(gimp-image-new 12 9 RGB)", "RGBA-IMAGE", 12, 9) +
                                gradient("l", 12, 9) + ") (gimp-file-save RUN-INTERACTIVE i l " +
                                scheme(sct) + " " + scheme(sct) + ") " + say("\"exported\"") + ")";
    const Console console = runBatch({command}, buildSettings());
    EXPECT_TRUE(contains(console.messages(), "ct: exported")) << console.printed();
    EXPECT_EQ(console.printed().find("crashed"), std::string::npos) << console.printed();
    const ProbeResult probe = probeFile(sct);
    ASSERT_EQ(probe.status, CT_STATUS_SUCCESS) << console.printed();
    EXPECT_EQ(probe.info.width, 12);
    EXPECT_EQ(probe.info.height, 9);
}

// An export that cannot create its file fails in our words, and the batch
// goes on; nothing is left under the name.
TEST(GimpExportRefused, FailsWithOurWordsAndTheBatchGoesOn) {
    CT_NEED(needConsole());
    const std::string sct = tempPath("no-such-folder") + "/image.sct";
    const std::string command =
        "(let* ((i (car (gimp-image-new 10 10 RGB))) "
        "(l (car (gimp-layer-new i 10 10 RGB-IMAGE \"L\" 100 LAYER-MODE-NORMAL)))) "
        "(gimp-image-insert-layer i l 0 0) (gimp-file-save RUN-NONINTERACTIVE i l " +
        scheme(sct) + " " + scheme(sct) + "))";
    const Console console = runBatch({command, say("\"next\"")}, buildSettings());
    const std::string& err = console.ran.err;
    const size_t words = err.find("Scitex CT image: cannot create: No such file or directory");
    ASSERT_NE(words, std::string::npos) << console.printed();
    EXPECT_NE(err.find("ct: next", words), std::string::npos) << console.printed();
    EXPECT_FALSE(fileExists(sct));
}

// The pad choice, file-sct-save's sixth argument: with it, every line of an
// odd width carries one pad byte, RGB and gray alike; without it (and from
// gimp-file-save, which passes five arguments) none does, nor ever one of an
// even width. ctconv reads each back as the image GIMP holds.
TEST(GimpExportPad, OnRequestForOddWidthsOnly) {
    CT_NEED(needConsole());
    struct Case {
        const char* name;
        const char* base; // GIMP's image type
        const char* layerType;
        int32_t width, height, separations;
        const char* pad; // the sixth argument, or none
        bool padded;
    };
    const Case cases[] = {
        {"rgb-pad", "RGB", "RGB-IMAGE", 31, 9, 3, "1", true},
        {"gray-pad", "GRAY", "GRAY-IMAGE", 31, 9, 1, "1", true},
        {"rgb-no-pad", "RGB", "RGB-IMAGE", 31, 9, 3, "0", false},
        {"gray-default", "GRAY", "GRAY-IMAGE", 31, 9, 1, nullptr, false},
        {"rgb-even-pad", "RGB", "RGB-IMAGE", 30, 9, 3, "1", false},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases) {
        const std::string sct = tempPath(std::string(c.name) + ".sct");
        const std::string png = tempPath(std::string(c.name) + "-gimp.png");
        const std::string save =
            c.pad != nullptr
                ? std::string("(file-sct-save RUN-NONINTERACTIVE i l ") + scheme(sct) + " " +
                      scheme(sct) + " " + c.pad + ")"
                : "(gimp-file-save RUN-NONINTERACTIVE i l " + scheme(sct) + " " + scheme(sct) + ")";
        commands.push_back("(let* (" +
                           oneLayer("(gimp-image-new " + std::to_string(c.width) + " " +
                                        std::to_string(c.height) + " " + c.base + ")",
                                    c.layerType, c.width, c.height) +
                           gradient("l", c.width, c.height) + ") " + save +
                           " (file-png-save-defaults RUN-NONINTERACTIVE i l " + scheme(png) + " " +
                           scheme(png) + "))");
    }
    const Console console = runBatch(commands, buildSettings());
    for (const Case& c : cases) {
        const std::string sct = tempPath(std::string(c.name) + ".sct");
        const Bytes written = readBytes(sct);
        const size_t line = static_cast<size_t>(c.width) + (c.padded ? 1 : 0);
        EXPECT_EQ(written.size(), layout::kHeaderSize + line * static_cast<size_t>(c.separations) *
                                                            static_cast<size_t>(c.height))
            << c.name << "\n"
            << console.printed();
        const std::string decoded = tempPath(std::string(c.name) + "-ctconv.png");
        ASSERT_EQ(ctconv({"decode", "--quiet", sct, decoded}), "") << c.name;
        EXPECT_EQ(comparePictures(decoded, tempPath(std::string(c.name) + "-gimp.png")), "")
            << c.name;
    }
}

// A file opened in GIMP and exported again keeps its resolution, to a
// hundredth of a pixel per inch, RGB and gray alike; an image made in GIMP
// at a resolution of its own is written with it.
TEST(GimpExportResolution, IsTheImages) {
    CT_NEED(needConsole());
    const int32_t width = 60;
    const int32_t height = 30;
    // A file at `separations` with these physical sizes in inches.
    const auto write = [&](const std::string& file, int32_t separations, const char* physicalHeight,
                           const char* physicalWidth) {
        Header header = Header::saverStyle(width, height, separations);
        header.set(layout::kUnits, 1)
            .text(layout::kPhysicalHeight, physicalHeight)
            .text(layout::kPhysicalWidth, physicalWidth);
        if (separations == 1) {
            header.set(layout::kMaskSecond, 8);
        }
        writeBytes(file, fileBytes(header, Bytes(static_cast<size_t>(width) * height *
                                                     static_cast<size_t>(separations),
                                                 0x80)));
    };
    const std::string rgb = tempPath("300.sct");
    write(rgb, 3, "+.10000000E+00", "+.20000000E+00");
    const std::string gray = tempPath("187.5x200.sct");
    write(gray, 1, "+.15000000E+00", "+.32000000E+00");
    // Loads (or makes) image i, exports it as `exported`, loads that and says
    // its resolution after `name`.
    const auto roundTrip = [](const std::string& name, const std::string& image,
                              const std::string& exported) {
        return "(let* ((i " + image +
               ") (d (car (gimp-image-get-active-drawable i))) "
               "(s (gimp-file-save RUN-NONINTERACTIVE i d " +
               scheme(exported) + " " + scheme(exported) +
               ")) (j (car (gimp-file-load RUN-NONINTERACTIVE " + scheme(exported) + " " +
               scheme(exported) + "))) (r (gimp-image-get-resolution j))) " +
               say(scheme(name + " ") +
                   " (number->string (car r)) \" \" (number->string (cadr r))") +
               ")";
    };
    const auto load = [](const std::string& file) {
        return "(car (gimp-file-load RUN-NONINTERACTIVE " + scheme(file) + " " + scheme(file) +
               "))";
    };
    const std::string made = "(let* (" +
                             oneLayer("(gimp-image-new 41 23 RGB)", "RGB-IMAGE", 41, 23) +
                             "(r (gimp-image-set-resolution i 123.456 72))) i)";
    // GIMP holds resolutions up to 1048576 ppi, a header up to 1000000: the
    // file is written with the module's sizes, and the user is told.
    const std::string tooFine = "(let* (" +
                                oneLayer("(gimp-image-new 8 4 RGB)", "RGB-IMAGE", 8, 4) +
                                "(r (gimp-image-set-resolution i 1040000 300))) i)";
    const std::string tooFineFile = tempPath("too-fine.sct");
    const std::string rgbAgain = tempPath("300-again.sct");
    const Console console = runBatch(
        {
            roundTrip("rgb", load(rgb), rgbAgain),
            roundTrip("gray", load(gray), tempPath("gray-again.sct")),
            roundTrip("made", made, tempPath("made.sct")),
            "(let* ((i " + tooFine + ") (d (car (gimp-image-get-active-drawable i)))) " +
                "(gimp-file-save RUN-NONINTERACTIVE i d " + scheme(tooFineFile) + " " +
                scheme(tooFineFile) + "))",
        },
        buildSettings());
    // Read back to a hundredth of a pixel per inch (the header's digits are
    // chosen so that the module's truncating probe gives the whole value, so
    // the exact quotient lies a little above it).
    struct Expected {
        const char* name;
        double x, y;
    };
    const Expected expected[] = {{"rgb", 300, 300}, {"gray", 187.5, 200}, {"made", 123.46, 72}};
    const std::vector<std::string> messages = console.messages();
    for (const Expected& e : expected) {
        const std::string prefix = std::string("ct: ") + e.name + " ";
        double x = 0;
        double y = 0;
        for (const std::string& m : messages) {
            if (m.rfind(prefix, 0) == 0) {
                ASSERT_EQ(sscanf(m.c_str() + prefix.size(), "%lf %lf", &x, &y), 2) << m;
            }
        }
        EXPECT_NEAR(x, e.x, 0.005) << e.name << ":\n" << console.printed();
        EXPECT_NEAR(y, e.y, 0.005) << e.name << ":\n" << console.printed();
    }
    EXPECT_NE(console.printed().find("the image's resolution, 1040000x300 ppi, is not one a "
                                     "Scitex CT header holds (above 0 and at most 1000000 ppi, to "
                                     "a hundredth): the file has the module's fixed physical "
                                     "sizes"),
              std::string::npos)
        << console.printed();
    const ProbeResult fixed = probeFile(tooFineFile);
    ASSERT_EQ(fixed.status, CT_STATUS_SUCCESS) << console.printed();
    EXPECT_EQ(fixed.info.width, 8);
    // The module's own probe reads the exported header as 300 ppi.
    const ProbeResult probe = probeFile(rgbAgain);
    ASSERT_EQ(probe.status, CT_STATUS_SUCCESS) << console.printed();
    EXPECT_EQ(probe.info.xResolution, 300);
    EXPECT_EQ(probe.info.yResolution, 300);
}

} // namespace
} // namespace ct::test::gimp
