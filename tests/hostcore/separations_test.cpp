// SPDX-License-Identifier: MIT
// The files the host core reads and writes itself: one-separation (gray)
// files read through the reader, and gray, CMYK and padded RGB files
// written, checked byte by byte, read back, and read by ImageMagick as the
// independent reader.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "hostcore/reader.h"
#include "hostcore/separations.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;
using ct::client::Failure;
using ct::client::SeparationKind;
using ct::client::SeparationLayout;

// A hand-made gray file: the saver's header with one separation, mask 8,
// inches, and one inch each way (the resolution is the pixel count).
Bytes grayFile(int32_t width, int32_t height, const Bytes& pixels) {
    // The mask takes two bytes with its value in the second, hence the + 1. The size text is two
    // 14-character numbers set end to end: +.10000000E+01 is 0.1 times ten, one inch, so a file 3
    // pixels wide must read as 3 pixels per inch.
    Header header = Header::saverStyle(width, height, 1);
    header.set(ct::file::kMaskOffset + 1, ct::file::kMaskGray)
        .set(ct::file::kUnitsOffset, ct::file::kUnitsInches)
        .text(ct::file::kPhysicalHeightOffset, "+.10000000E+01+.10000000E+01");
    return fileBytes(header, pixels);
}

// Rows a sink receives.
class KeepRows : public ct::client::RowSink {
public:
    // Keeps the shape because row() is handed a bare pointer: the byte count of a row can be
    // worked out from nothing else. A call to begin must therefore come before the first row.
    bool begin(const ct::client::RowShape& shape, Failure*) override {
        shape_ = shape;
        return true;
    }
    // The index is ignored and rows are appended as they arrive, so comparing bytes with the whole
    // image also checks that the rows came in order and that none was repeated or left out.
    bool row(int32_t, const uint8_t* pixels, Failure*) override {
        const size_t n = static_cast<size_t>(shape_.width) * shape_.bytesPerPixel;
        bytes.insert(bytes.end(), pixels, pixels + n);
        return true;
    }
    ct::client::RowShape shape_;
    Bytes bytes;
};

// Rows a source gives: a fixed image, row by row; fails at `failAt`.
class ImageSource : public ct::client::RowSource {
public:
    // The default failAt of -1 matches no row index, so a source made without it never fails.
    // rowBytes must be the byte length of one row of the image, since row() finds its place by
    // multiplying.
    ImageSource(Bytes image, size_t rowBytes, int32_t failAt = -1)
        : image_(std::move(image)), rowBytes_(rowBytes), failAt_(failAt) {}
    // The failing row is tested before the copy, so pixels is left untouched on failure. There is
    // no bounds check: the image must hold at least (index + 1) * rowBytes_ bytes, and the
    // caller's buffer one full row.
    bool row(int32_t index, uint8_t* pixels, Failure* failure) override {
        if (index == failAt_) {
            return ct::client::fail(failure, ct::client::FailureKind::Failed, "in.png",
                                    "damaged input");
        }
        memcpy(pixels, image_.data() + static_cast<size_t>(index) * rowBytes_, rowBytes_);
        return true;
    }

private:
    Bytes image_;
    size_t rowBytes_;
    int32_t failAt_;
};

// How far a read came. The three flags go true in order, opened, checked, loaded, and the first
// that stays false names the step that stopped it. The failure is worth a look after success too,
// as warnings are left in its notes.
struct Read {
    bool opened = false;
    bool checked = false;
    bool loaded = false;
    Failure failure;
    FileInformation info{};
    ct::client::Resolution resolution;
    KeepRows rows;
};

// Runs the reader's steps in the order a host does: open, check against the limits, load into the
// rows. It stops at the first refusal, with that step's failure in the result; a refused open
// leaves info and resolution at their defaults.
Read readFile(const std::string& path, bool allowTruncated = false) {
    Read r;
    ct::client::Reader reader(module());
    r.opened = reader.open(path, &r.failure);
    if (!r.opened) {
        return r;
    }
    // Taken before the check, so a file that opens but is then refused still reports its size and
    // resolution.
    r.info = reader.info();
    r.resolution = reader.header().resolution;
    ct::client::ReadLimits limits;
    limits.allowTruncated = allowTruncated;
    r.checked = reader.check(limits, &r.failure);
    if (r.checked) {
        r.loaded = reader.load(&r.rows, &r.failure);
    }
    return r;
}

class GrayRead : public HostTest {};

// Stores the same image with and without a byte after each row and expects identical pixels back.
// Nothing in the header made here tells the two apart; what differs is the length of the data, 6
// bytes for a plain 3x2 image and 8 for a padded one.
TEST_F(GrayRead, RowsComeAsStoredWithOrWithoutPad) {
    struct Case {
        int32_t width;
        int32_t height;
        bool padded;
    };
    const Case cases[] = {{3, 2, false}, {3, 2, true}, {4, 3, false}, {1, 1, true}, {301, 7, true}};
    for (const Case& c : cases) {
        const Bytes image = pattern(static_cast<size_t>(c.width) * c.height, 7);
        Bytes stored;
        for (int32_t r = 0; r < c.height; ++r) {
            stored.insert(stored.end(), image.begin() + r * c.width,
                          image.begin() + (r + 1) * c.width);
            if (c.padded) {
                // Not zero, and not part of the image: a reader that took the pad for a pixel
                // would shift what follows, and the comparison of the rows would show it.
                stored.push_back(0xEE);
            }
        }
        const std::string path = tempPath("gray.sct");
        writeBytes(path, grayFile(c.width, c.height, stored));
        const Read r = readFile(path);
        ASSERT_TRUE(r.loaded) << ct::client::about(r.failure);
        EXPECT_EQ(r.info.width, c.width);
        EXPECT_EQ(r.info.height, c.height);
        EXPECT_EQ(r.info.bitsPerPixel, 8);
        // One inch each way makes the resolution equal to the pixel count, 301 for the widest
        // case.
        EXPECT_EQ(r.info.xResolution, c.width);
        EXPECT_EQ(r.rows.shape_.bytesPerPixel, 1);
        EXPECT_EQ(r.rows.shape_.separations, 1);
        EXPECT_EQ(r.rows.bytes, image) << c.width << "x" << c.height;
        EXPECT_EQ(ct::client::resolutionText(r.resolution),
                  std::to_string(c.width) + "x" + std::to_string(c.height) + " ppi");
    }
}

// Each case spoils a few bytes of a good 2x2 gray file and expects the open itself to refuse it as
// a format failure, before any check or load.
TEST_F(GrayRead, BadHeadersStayRefusedInWords) {
    struct Case {
        size_t offset;
        const char* text;
        const char* words; // part of the refusal
    };
    // An empty text stands for one zero byte, so the first case clears the mask value. The second
    // leaves the 8 in place and sets the mask's other byte, which shows that both bytes count.
    // Empty words accept whatever the refusal says, because find gives 0 for an empty string.
    const Case cases[] = {
        {ct::file::kMaskOffset + 1, "", "separation mask"},
        {ct::file::kMaskOffset, "\x01", "separation mask"},
        {ct::file::kSeparationCountOffset, "\x02", "2 separations"},
        {ct::file::kSeparationCountOffset, "\x05", "5 separations"},
        {ct::file::kUnitsOffset, "\x09", ""},
        {ct::file::kTagOffset, "XY", ""},
        {ct::file::kPhysicalHeightOffset, "+.00000000E+00", ""},
        {ct::file::kWidthOffset, "-", ""},
    };
    for (const Case& c : cases) {
        Bytes bytes = grayFile(2, 2, Bytes(4, 9));
        // strlen stops at a zero byte, so a zero cannot be asked for by length. For the empty text
        // one byte is copied instead, which is the terminator of the literal.
        const size_t n = strlen(c.text) == 0 ? 1 : strlen(c.text);
        memcpy(bytes.data() + c.offset, c.text, n);
        const std::string path = tempPath("bad.sct");
        writeBytes(path, bytes);
        const Read r = readFile(path);
        EXPECT_FALSE(r.opened) << c.offset;
        EXPECT_EQ(r.failure.kind, ct::client::FailureKind::Format) << c.offset;
        EXPECT_NE(r.failure.words.find(c.words), std::string::npos) << r.failure.words;
        EXPECT_EQ(r.failure.words.find("grayscale"), std::string::npos) << r.failure.words;
    }
}

// A header cut short is a short header, gray or not: never refused for its
// separation count, and worded as an RGB one cut at the same place is.
TEST_F(GrayRead, AShortHeaderIsWordedAsAShortRgbOne) {
    // The cuts fall right after the separation count, right after the mask, one byte into the
    // height, five bytes into the width, and one byte before the header's end, so fields are lost
    // whole as well as in part.
    const size_t lengths[] = {ct::file::kSeparationCountOffset + 1, ct::file::kMaskOffset + 2,
                              ct::file::kHeightOffset + 1, ct::file::kWidthOffset + 5,
                              ct::file::kHeaderSize - 1};
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        Bytes gray = grayFile(2, 2, Bytes(4, 9));
        // The RGB twin differs from the gray file in its count and mask alone. Both are set before
        // the cut: a vector already shortened to end at the count would no longer hold the mask
        // byte written here.
        Bytes rgb = gray;
        rgb[ct::file::kSeparationCountOffset] = ct::file::kSeparationsRgb;
        rgb[ct::file::kMaskOffset + 1] = ct::file::kMaskRgb;
        gray.resize(length);
        rgb.resize(length);
        const std::string grayPath = tempPath("gray.sct");
        const std::string rgbPath = tempPath("rgb.sct");
        writeBytes(grayPath, gray);
        writeBytes(rgbPath, rgb);
        const Read grayRead = readFile(grayPath);
        const Read rgbRead = readFile(rgbPath);
        EXPECT_FALSE(grayRead.opened);
        EXPECT_FALSE(rgbRead.opened);
        EXPECT_EQ(grayRead.failure.kind, ct::client::FailureKind::Format);
        EXPECT_EQ(grayRead.failure.words, "truncated header");
        // Cut between the mask and the height, an RGB header stops the
        // module's probe at the height's unset sign byte: still a header cut
        // short, as the file's size shows.
        EXPECT_EQ(rgbRead.failure.kind, grayRead.failure.kind);
        EXPECT_EQ(rgbRead.failure.words, grayRead.failure.words);
    }
}

// One file read twice, strictly and then with truncation allowed. It keeps 10 of its 16 pixel
// bytes.
TEST_F(GrayRead, ACutFileIsRefusedOrReadWithTheWarning) {
    const Bytes image = pattern(4 * 4, 3);
    const std::string path = tempPath("cut.sct");
    Bytes bytes = grayFile(4, 4, image);
    bytes.resize(bytes.size() - 6); // the last row and a half missing
    writeBytes(path, bytes);

    // The header is whole, so the open succeeds; the missing data is found by the check, which is
    // where allowTruncated has its effect.
    const Read refused = readFile(path);
    EXPECT_TRUE(refused.opened);
    EXPECT_FALSE(refused.checked);
    EXPECT_NE(refused.failure.words.find("truncated pixel data: 10 of 16 bytes"), std::string::npos)
        << refused.failure.words;

    const Read allowed = readFile(path, true);
    ASSERT_TRUE(allowed.loaded) << ct::client::about(allowed.failure);
    // The load succeeded, yet the failure object carries one note: that is how the warning reaches
    // the host.
    ASSERT_EQ(allowed.failure.notes.size(), 1u);
    EXPECT_NE(allowed.failure.notes[0].find("warning"), std::string::npos);
    // A cut file is read with the padded line length (the module's rule):
    // 5 bytes a row, so rows 0 and 1 come whole from the bytes there, the
    // rest is zeros.
    ASSERT_EQ(allowed.rows.bytes.size(), 16u);
    // The file has no pad bytes, so offsets in the image are offsets in the data. With 5 bytes a
    // row, row 0 is bytes 0 to 3 and byte 4 is dropped as a pad; row 1 is bytes 5 to 8 and byte 9
    // is dropped. Row 2 would begin at byte 10, just where the data ends.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4, allowed.rows.bytes.begin()));
    EXPECT_TRUE(std::equal(image.begin() + 5, image.begin() + 9, allowed.rows.bytes.begin() + 4));
    EXPECT_EQ(Bytes(allowed.rows.bytes.begin() + 12, allowed.rows.bytes.end()), Bytes(4, 0));
}

// ---- Writing ----------------------------------------------------------------

struct Written {
    bool ok = false;
    Failure failure;
    Bytes bytes;
};

// Saves through saveSeparations from a source whose row length is derived from the plan, so the
// image must match the plan's width and kind. The bytes are read back whether or not the save
// worked; after a failure they are what stands under the name, not the new image.
Written writeFile(const std::string& path, const SeparationLayout& plan, const Bytes& image,
                  int32_t failAt = -1) {
    Written w;
    ImageSource source(
        image, static_cast<size_t>(plan.width) * ct::client::sourcePixelBytes(plan.kind), failAt);
    w.ok = ct::client::saveSeparations(path, plan, &source, &w.failure);
    w.bytes = readBytes(path);
    return w;
}

// Leaves the resolution at its default; a test that needs one sets it on the returned layout
// before writing.
SeparationLayout plan(SeparationKind kind, int32_t width, int32_t height, bool pad) {
    SeparationLayout s;
    s.kind = kind;
    s.width = width;
    s.height = height;
    s.pad = pad;
    return s;
}

class SeparationWrite : public HostTest {};

// Checks the written file against bytes worked out by hand, so the writer is not judged by the
// host core's own reader.
TEST_F(SeparationWrite, HeaderAndSeparationLinesAsOtherWritersGiveThem) {
    // Three pixels a row, two rows; every byte distinct.
    struct Case {
        SeparationKind kind;
        bool pad;
        uint8_t separations;
        uint8_t mask;
        Bytes image;  // as the source gives it
        Bytes stored; // the pixel data
    };
    // A row is stored as one line per separation, not pixel by pixel. In the first CMYK row the
    // cyan inks are 0, 10 and 20, stored as 255, 245, 235, and then come the magenta, yellow and
    // black lines of the same row. A pad follows each line: padded RGB has 3 lines of 4 bytes a
    // row, 24 bytes for the two rows.
    const Case cases[] = {
        {SeparationKind::Gray, false, 1, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {SeparationKind::Gray, true, 1, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 0, 4, 5, 6, 0}},
        // Blue, green, red pixels; red, green, blue lines.
        {SeparationKind::Rgb,
         true,
         3,
         7,
         {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62},
         {12, 22, 32, 0, 11, 21, 31, 0, 10, 20, 30, 0,
          42, 52, 62, 0, 41, 51, 61, 0, 40, 50, 60, 0}},
        // Cyan, magenta, yellow, black inks; each line 255 minus the ink.
        {SeparationKind::Cmyk,
         false,
         4,
         15,
         {0,  1,  2,  3,  10, 11, 12, 13, 20,  21,  22,  23,
          30, 31, 32, 33, 40, 41, 42, 43, 255, 254, 253, 252},
         {255, 245, 235, 254, 244, 234, 253, 243, 233, 252, 242, 232,
          225, 215, 0,   224, 214, 1,   223, 213, 2,   222, 212, 3}},
    };
    for (const Case& c : cases) {
        const std::string path = tempPath("out.sct");
        const Written w = writeFile(path, plan(c.kind, 3, 2, c.pad), c.image);
        ASSERT_TRUE(w.ok) << ct::client::about(w.failure);
        ASSERT_EQ(w.bytes.size(), 2048 + c.stored.size());
        EXPECT_EQ(Bytes(w.bytes.begin() + 2048, w.bytes.end()), c.stored);
        // The module's saver's header, but for the count and the mask.
        uint8_t expected[2048];
        // The layout given here sets no name, so the name text in the expected header is the path
        // the file was saved under.
        ct::file::buildHeader(path.c_str(), 3, 2, c.separations, c.mask, expected);
        EXPECT_EQ(Bytes(w.bytes.begin(), w.bytes.begin() + 2048), Bytes(expected, expected + 2048));
        // Plain numbers rather than the format's constants: the places of the count and the mask
        // are pinned even if buildHeader and the writer were to move them together.
        EXPECT_EQ(w.bytes[1025], c.separations);
        EXPECT_EQ(w.bytes[1027], c.mask);
    }
}

TEST_F(SeparationWrite, EvenWidthsAreNeverPaddedAndResolutionGoesInInches) {
    // Padding is asked for with an even width: 4 times 2 pixels must give 8 data bytes, where a
    // pad after each line would give 10.
    SeparationLayout s = plan(SeparationKind::Gray, 4, 2, true);
    s.resolution = ct::client::roundedResolution(300, 150);
    const Written w = writeFile(tempPath("even.sct"), s, pattern(8, 1));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.bytes.size(), 2048u + 8u);
    EXPECT_EQ(w.bytes[ct::file::kUnitsOffset], ct::file::kUnitsInches);
    // The header stores a physical size, not a resolution: 4 pixels at 300 per inch and 2 pixels
    // at 150 per inch are both 0.01333 inch. Getting 300x150 back shows that the units and both
    // sizes agree.
    EXPECT_EQ(ct::client::resolutionText(ct::client::headerResolution(w.bytes.data())),
              "300x150 ppi");
}

// Writes with the host core's writer and reads with its reader. Odd widths get a pad when asked, 2
// and 64 none. The resolution has a fraction, so it must survive being turned into a size for
// widths from 1 to 1001 pixels.
TEST_F(SeparationWrite, GrayRoundTripsByteExactPaddedOrNot) {
    for (int32_t width : {1, 2, 7, 64, 1001}) {
        for (bool pad : {false, true}) {
            const int32_t height = 5;
            const Bytes image = pattern(static_cast<size_t>(width) * height, 11);
            const std::string path = tempPath("gray.sct");
            SeparationLayout s = plan(SeparationKind::Gray, width, height, pad);
            s.resolution = ct::client::roundedResolution(96.01, 96.01);
            ASSERT_TRUE(writeFile(path, s, image).ok);
            const Read r = readFile(path);
            ASSERT_TRUE(r.loaded) << ct::client::about(r.failure);
            EXPECT_EQ(r.rows.bytes, image) << width << (pad ? " padded" : "");
            EXPECT_EQ(ct::client::resolutionText(r.resolution), "96.01x96.01 ppi");
        }
    }
}

TEST_F(SeparationWrite, AFailureKeepsTheExistingFileAndLeavesNothing) {
    const std::string path = tempPath("kept.sct");
    const Bytes old = {'o', 'l', 'd'};
    writeBytes(path, old);
    // The input fails at its third row; a width of no pixels is refused.
    const Written failed =
        writeFile(path, plan(SeparationKind::Cmyk, 5, 4, true), pattern(5 * 4 * 4, 2), 2);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.failure.words, "damaged input");
    // Runs over the same old file; the checks below come after both failures, so neither may have
    // touched it or left another entry in the folder.
    const Written empty = writeFile(path, plan(SeparationKind::Gray, 0, 4, false), {});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(folderEntries(folderOf(path)), std::vector<std::string>{"kept.sct"});
}

// ---- ImageMagick, the independent reader ----------------------------------

// What ImageMagick's convert makes of a file, as raw samples in `format`
// (gray, rgb, cmyk); empty when it fails.
Bytes imageMagickSamples(const std::string& path, const std::string& format) {
    // The result goes beside the input under the format's name, so one path can be converted to
    // several formats without the results overwriting each other.
    const std::string out = path + "." + format;
    // The sct: and format prefixes choose the coders explicitly, not by file extension. The q16
    // build works with 16 bits a sample, so -depth 8 is needed to get one byte for each. Paths are
    // quoted because the command goes through the shell.
    const std::string command = "convert-im6.q16 " + shellQuoted("sct:" + path) + " -depth 8 " +
                                shellQuoted(format + ":" + out) + " 2>/dev/null";
    // Empty serves as the failure value because the images compared here are never empty, so a
    // failed conversion shows up as a mismatch.
    if (system(command.c_str()) != 0) {
        return {};
    }
    return readBytes(out);
}

bool haveImageMagick() {
    return system("command -v convert-im6.q16 >/dev/null 2>&1") == 0;
}

class ImageMagickReads : public HostTest {
protected:
    // The base set-up runs first, then the tool is looked for. A skip in SetUp keeps GoogleTest
    // from running the test body, so a machine without ImageMagick reports these tests as skipped,
    // not failed.
    void SetUp() override {
        HostTest::SetUp();
        if (!haveImageMagick()) {
            GTEST_SKIP() << "convert-im6.q16 (Debian's imagemagick) is not installed";
        }
    }
};

TEST_F(ImageMagickReads, OurPaddedAndEvenFilesPixelExact) {
    struct Case {
        SeparationKind kind;
        const char* format;
        size_t bytesPerPixel;
    };
    const Case cases[] = {
        {SeparationKind::Gray, "gray", 1},
        {SeparationKind::Rgb, "rgb", 3},
        {SeparationKind::Cmyk, "cmyk", 4},
    };
    for (const Case& c : cases) {
        // Padding is requested for each width, but it is added for 7 and 1 and not for 8, so both
        // row layouts go to ImageMagick.
        for (int32_t width : {7, 8, 1}) {
            const int32_t height = 5;
            const size_t samples = static_cast<size_t>(width) * height * c.bytesPerPixel;
            const Bytes image = pattern(samples, 5);
            const std::string path = tempPath("im.sct");
            ASSERT_TRUE(writeFile(path, plan(c.kind, width, height, true), image).ok);
            // Gray and CMYK samples are expected just as the source gave them: the writer stores
            // 255 minus each ink, and ImageMagick turns that back into ink amounts on reading.
            Bytes expected = image;
            if (c.kind == SeparationKind::Rgb) {
                // Our source gives blue, green, red; ImageMagick gives red first.
                for (size_t k = 0; k < expected.size(); k += 3) {
                    std::swap(expected[k], expected[k + 2]);
                }
            }
            EXPECT_EQ(imageMagickSamples(path, c.format), expected)
                << c.format << " " << width << "x" << height;
        }
    }
}

TEST_F(ImageMagickReads, TheResolutionOfOurInchFiles) {
    // At 300 per inch 600 pixels are exactly 2 inches, while 2 rows at 72 per inch are 0.02777...
    // inch, which has to be rounded in the header's text. That rounding is why the results are
    // compared within a tolerance.
    SeparationLayout s = plan(SeparationKind::Gray, 600, 2, false);
    s.resolution = ct::client::roundedResolution(300, 72);
    const std::string path = tempPath("dpi.sct");
    ASSERT_TRUE(writeFile(path, s, Bytes(1200, 128)).ok);
    const std::string out = path + ".txt";
    // The info: output writes the formatted text to a file instead of an image; %x and %y are the
    // horizontal and vertical resolution.
    const std::string command = "convert-im6.q16 " + shellQuoted("sct:" + path) +
                                " -format '%x %y' info:" + shellQuoted(out);
    ASSERT_EQ(system(command.c_str()), 0);
    // ImageMagick divides in its own way: the same to far below a hundredth.
    double x = 0;
    double y = 0;
    ASSERT_EQ(sscanf(fileText(out).c_str(), "%lf %lf", &x, &y), 2) << fileText(out);
    EXPECT_NEAR(x, 300, 0.001);
    EXPECT_NEAR(y, 72, 0.001);
}

} // namespace
