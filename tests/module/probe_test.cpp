// SPDX-License-Identifier: MIT
// fltInfo through the loaded module: which headers it accepts, what it reports,
// and the status of the first step that fails.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace {

namespace layout = ct::test::layout;

using ct::test::Bytes;
using ct::test::Header;
using ct::test::probeBytes;

// Checks what the module's info call accepts, reports and returns for small headers, both sound
// and damaged. Most tests start from Header::saverStyle, overwrite some fields at offsets from
// layout, and hand the bytes to probeBytes, which yields a status and the filled FileInformation.
// Tests that need a named file, a preset record or an injected read fault write the file
// themselves and use probeFile; the last one opens the file and fills an InfoRequest by hand. The
// locale and the armed kernel fault outlive a single call, so the tests that change them put them
// back before going on.
class Probe : public ct::test::HostTest {};

// Four bytes of 0x5A read as one int32_t, which is what a field still holds if the probe never
// wrote it after the record was filled with that byte.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// The saver-style physical size stays fixed at 3.4133333 by 2.6666666 mm, so resolution follows
// from the pixel count. For 640 pixels, 640 / (3.4133333 / 25.4) is about 4762.5 and is cut to
// 4762; for 1 x 1 the quotients 7.44 and 9.53 become 7 and 9.
TEST_F(Probe, ReportsSaverStyleHeaders) {
    const struct {
        int32_t width, height, separations, xResolution, yResolution;
    } cases[] = {
        {512, 400, 3, 3810, 3810}, {640, 480, 3, 4762, 4572},
        {640, 480, 4, 4762, 4572}, // four separations are reported as 24-bit too
        {0, 0, 3, 0, 0},           // no size checks: an empty image is reported as it is
        {1, 1, 3, 7, 9},
    };
    for (const auto& c : cases) {
        const auto result = probeBytes(Header::saverStyle(c.width, c.height, c.separations).bytes);
        EXPECT_EQ(result.status, CT_STATUS_SUCCESS) << c.width << "x" << c.height;
        EXPECT_EQ(result.info.width, c.width);
        EXPECT_EQ(result.info.height, c.height);
        EXPECT_EQ(result.info.bitsPerPixel, 24);
        EXPECT_EQ(result.info.xResolution, c.xResolution) << c.width << "x" << c.height;
        EXPECT_EQ(result.info.yResolution, c.yResolution) << c.width << "x" << c.height;
        EXPECT_EQ(result.info.formatId, 250u);
    }
}

TEST_F(Probe, TakesInchesAsTheyStand) {
    Header h = Header::saverStyle(600, 300);
    // The text is 28 characters long and runs on from the physical height field into the physical
    // width field, setting 1 and 2 inches. 300 / 1 and 600 / 2 both give 300; had the sizes been
    // divided by 25.4 as millimetres are, the result would be 7620.
    h.set(layout::kUnits, 1).text(layout::kPhysicalHeight, "+1.00000000000+2.00000000000");
    const auto result = probeBytes(h.bytes);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_EQ(result.info.yResolution, 300);
    EXPECT_EQ(result.info.xResolution, 300);
}

TEST_F(Probe, ReadsNumbersTheSameUnderACommaLocale) {
    // Copied into a string because the buffer setlocale returns may be overwritten by the next
    // call to it.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A setlocale call that returns null leaves the locale as it was, so the skip below has
    // nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr &&
        std::setlocale(LC_ALL, "German") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const auto result = probeBytes(Header::saverStyle(512, 400).bytes);
    // The locale belongs to the whole process, so it is put back before the results are checked
    // and before another test can run under it.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_EQ(result.info.xResolution, 3810);
    EXPECT_EQ(result.info.yResolution, 3810);
}

// One header byte (or run of bytes) changed from a sound saver-style header.
struct FieldCase {
    const char* what;
    size_t offset;
    // A std::string so that a value can contain NUL bytes. Such cases must give the length
    // explicitly, since construction from a plain literal would stop at the first NUL and write
    // too little.
    std::string bytes;
    FilterStatus expected;
};

// The table pins these rules: the tag passes if its first byte is C or its second is T, which is
// why CX and XT pass but TC fails; units are 0 or 1; the count is 3 or 4; the first mask byte is 0
// and the second lies in 1 to 127.
TEST_F(Probe, ChecksTagUnitsCountAndMask) {
    const FieldCase cases[] = {
        {"tag CT", layout::kTag, "CT", CT_STATUS_SUCCESS},
        {"tag C alone", layout::kTag, "CX", CT_STATUS_SUCCESS},
        {"tag T alone", layout::kTag, "XT", CT_STATUS_SUCCESS},
        {"tag C and a NUL", layout::kTag, std::string("C\0", 2), CT_STATUS_SUCCESS},
        {"tag neither", layout::kTag, "XX", CT_STATUS_BAD_FORMAT},
        {"tag swapped", layout::kTag, "TC", CT_STATUS_BAD_FORMAT},
        {"tag lower case", layout::kTag, "ct", CT_STATUS_BAD_FORMAT},
        {"units mm", layout::kUnits, std::string(1, '\0'), CT_STATUS_SUCCESS},
        {"units inch", layout::kUnits, "\x01", CT_STATUS_SUCCESS},
        {"units 2", layout::kUnits, "\x02", CT_STATUS_BAD_FORMAT},
        {"units 9", layout::kUnits, "\x09", CT_STATUS_BAD_FORMAT},
        {"units 255", layout::kUnits, "\xFF", CT_STATUS_BAD_FORMAT},
        {"count 0", layout::kSeparationCount, std::string(1, '\0'), CT_STATUS_BAD_FORMAT},
        {"count 1", layout::kSeparationCount, "\x01", CT_STATUS_BAD_FORMAT},
        {"count 2", layout::kSeparationCount, "\x02", CT_STATUS_BAD_FORMAT},
        {"count 4", layout::kSeparationCount, "\x04", CT_STATUS_SUCCESS},
        {"count 5", layout::kSeparationCount, "\x05", CT_STATUS_BAD_FORMAT},
        {"count 127", layout::kSeparationCount, "\x7F", CT_STATUS_BAD_FORMAT},
        {"count 0x80", layout::kSeparationCount, "\x80", CT_STATUS_BAD_FORMAT},
        {"count 0xFF", layout::kSeparationCount, "\xFF", CT_STATUS_BAD_FORMAT},
        {"mask 0 1", layout::kMaskFirst, std::string("\0\x01", 2), CT_STATUS_SUCCESS},
        {"mask 0 127", layout::kMaskFirst, std::string("\0\x7F", 2), CT_STATUS_SUCCESS},
        {"mask 0 0", layout::kMaskFirst, std::string("\0\0", 2), CT_STATUS_BAD_FORMAT},
        {"mask 0 0x80", layout::kMaskFirst, std::string("\0\x80", 2), CT_STATUS_BAD_FORMAT},
        {"mask 0 0xFF", layout::kMaskFirst, std::string("\0\xFF", 2), CT_STATUS_BAD_FORMAT},
        {"mask 1 7", layout::kMaskFirst, "\x01\x07", CT_STATUS_BAD_FORMAT},
        {"mask 0x80 7", layout::kMaskFirst, "\x80\x07", CT_STATUS_BAD_FORMAT},
    };
    for (const FieldCase& c : cases) {
        // Built anew for each case, so that one damaged field cannot influence the next case.
        Header h = Header::saverStyle(512, 400);
        h.text(c.offset, c.bytes);
        EXPECT_EQ(probeBytes(h.bytes).status, c.expected) << c.what;
    }
}

// The sign byte must be a plus, but the digits after it are parsed as a number that may carry its
// own sign or leading blanks. The pixel counts must fit 32 bits: 02147483648 is one more than
// INT32_MAX. A physical size may be negative or huge, but not zero or NaN; 1E-300 is refused too,
// although it is a nonzero double, and 512 pixels over it would be far beyond 32 bits.
TEST_F(Probe, ChecksSignsAndNumbers) {
    const FieldCase cases[] = {
        {"height sign -", layout::kHeight, "-", CT_STATUS_BAD_FORMAT},
        {"height sign blank", layout::kHeight, " ", CT_STATUS_BAD_FORMAT},
        {"height sign 0", layout::kHeight, "0", CT_STATUS_BAD_FORMAT},
        {"width sign -", layout::kWidth, "-", CT_STATUS_BAD_FORMAT},
        {"width sign NUL", layout::kWidth, std::string(1, '\0'), CT_STATUS_BAD_FORMAT},
        {"physical height sign -", layout::kPhysicalHeight, "-", CT_STATUS_BAD_FORMAT},
        {"physical width sign blank", layout::kPhysicalWidth, " ", CT_STATUS_BAD_FORMAT},
        {"height digits no number", layout::kHeightDigits, "abcdefghijk", CT_STATUS_BAD_FORMAT},
        {"width digits blank", layout::kWidthDigits, "           ", CT_STATUS_BAD_FORMAT},
        {"width beyond 32 bits", layout::kWidthDigits, "99999999999", CT_STATUS_BAD_FORMAT},
        {"height beyond 32 bits", layout::kHeightDigits, "02147483648", CT_STATUS_BAD_FORMAT},
        {"physical height no number", layout::kPhysicalHeightDigits, "abcdefghijklm",
         CT_STATUS_BAD_FORMAT},
        {"physical height zero", layout::kPhysicalHeightDigits, "0.00000000000",
         CT_STATUS_BAD_FORMAT},
        {"physical width zero", layout::kPhysicalWidthDigits, ".00000000E+00",
         CT_STATUS_BAD_FORMAT},
        {"physical width nan", layout::kPhysicalWidthDigits, "nan          ", CT_STATUS_BAD_FORMAT},
        {"physical width underflows", layout::kPhysicalWidthDigits, "1E-400       ",
         CT_STATUS_BAD_FORMAT},
        {"physical width tiny", layout::kPhysicalWidthDigits, "1E-300       ",
         CT_STATUS_BAD_FORMAT},
        {"physical height negative", layout::kPhysicalHeightDigits, "-.26666666E01",
         CT_STATUS_SUCCESS},
        {"physical height own plus", layout::kPhysicalHeightDigits, "+.26666666E01",
         CT_STATUS_SUCCESS},
        {"physical width huge", layout::kPhysicalWidthDigits, "1E+400       ", CT_STATUS_SUCCESS},
        {"width with own minus", layout::kWidthDigits, "-0000000001", CT_STATUS_SUCCESS},
        {"width padded by blanks", layout::kWidthDigits, "        512", CT_STATUS_SUCCESS},
    };
    for (const FieldCase& c : cases) {
        Header h = Header::saverStyle(512, 400);
        h.text(c.offset, c.bytes);
        EXPECT_EQ(probeBytes(h.bytes).status, c.expected) << c.what;
    }
}

// Covers the values behind odd fields whose acceptance is checked above by status alone.
TEST_F(Probe, ReportsTheNumbersTheFieldsHold) {
    Header h = Header::saverStyle(512, 400);
    h.text(layout::kHeightDigits, "00000000640")
        .text(layout::kWidthDigits, "-0000000001")
        .text(layout::kPhysicalHeightDigits, "-.26666666E01");
    const auto result = probeBytes(h.bytes);
    ASSERT_EQ(result.status, CT_STATUS_SUCCESS);
    EXPECT_EQ(result.info.height, 640);
    EXPECT_EQ(result.info.width, -1);
    EXPECT_EQ(result.info.xResolution, -7); // -1 / 0.13438 inches, toward zero
    // 640 / (-2.6666666 / 25.4) is about -6096, so the sign inside the digits field carries
    // through to the resolution.
    EXPECT_EQ(result.info.yResolution, -6096);

    // The width is still -1 here. 1E+400 is beyond the range of a double, yet the field is
    // accepted and the resolution comes out as 0.
    h.text(layout::kPhysicalWidthDigits, "1E+400       ");
    EXPECT_EQ(probeBytes(h.bytes).info.xResolution, 0);
}

TEST_F(Probe, WritesOnlyBitsPerPixelWhenItFailsLate) {
    Header h = Header::saverStyle(512, 400);
    // The physical width is the last field the probe reads, so a zero here makes it fail after all
    // the other fields have been read and accepted.
    h.text(layout::kPhysicalWidthDigits, "0000000000000");
    FileInformation start;
    // Fills the record byte by byte, from its first byte up to one past its end, so each 32-bit
    // field starts out equal to kUntouched.
    std::fill(reinterpret_cast<uint8_t*>(&start), reinterpret_cast<uint8_t*>(&start + 1), 0x5A);
    const std::string path = ct::test::tempPath("zero-width.sct");
    ct::test::writeBytes(path, h.bytes);
    const ct::test::ProbeResult probed = ct::test::probeFile(path, start);
    const FileInformation& info = probed.info;
    EXPECT_EQ(probed.status, CT_STATUS_BAD_FORMAT);
    // The depth is written before the last field is checked; the fields below show that the rest
    // of the record is filled only once the checks have passed.
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.width, kUntouched);
    EXPECT_EQ(info.height, kUntouched);
    // formatId is unsigned, and the cast lets it be compared with the signed marker.
    EXPECT_EQ(static_cast<int32_t>(info.formatId), kUntouched);
    EXPECT_EQ(info.xResolution, kUntouched);
    EXPECT_EQ(info.yResolution, kUntouched);
}

// The physical sizes lie before the height in the file but are read after the width, so a cut
// inside them already fails at the height sign. That step gives BAD_FORMAT, while a missing width
// sign gives READ_FAILED. The header's padding after the last field is not needed: a file ending
// at kFieldsEnd succeeds.
TEST_F(Probe, GivesTheStatusOfTheStepWhereTheFileEnds) {
    const struct {
        size_t length;
        FilterStatus expected;
    } cases[] = {
        {0, CT_STATUS_READ_FAILED},
        {layout::kTag, CT_STATUS_READ_FAILED}, // tag
        {layout::kTag + 1, CT_STATUS_READ_FAILED},
        {layout::kUnits, CT_STATUS_READ_FAILED},           // units
        {layout::kSeparationCount, CT_STATUS_READ_FAILED}, // count
        {layout::kMaskFirst, CT_STATUS_READ_FAILED},
        {layout::kMaskSecond, CT_STATUS_READ_FAILED}, // mask
        {layout::kPhysicalHeight, CT_STATUS_BAD_FORMAT},
        {layout::kHeight, CT_STATUS_BAD_FORMAT}, // height sign
        {layout::kHeightDigits, CT_STATUS_READ_FAILED},
        {layout::kWidth - 1, CT_STATUS_READ_FAILED}, // height digits
        {layout::kWidth, CT_STATUS_READ_FAILED},     // width sign
        {layout::kWidthDigits, CT_STATUS_READ_FAILED},
        {layout::kFieldsEnd - 1, CT_STATUS_READ_FAILED}, // width digits
        {layout::kFieldsEnd, CT_STATUS_SUCCESS},
        {layout::kHeaderSize, CT_STATUS_SUCCESS},
    };
    const Bytes whole = Header::saverStyle(512, 400).bytes;
    for (const auto& c : cases) {
        // Keeps the first c.length bytes; a length of 0 gives an empty file.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length));
        EXPECT_EQ(probeBytes(cut).status, c.expected) << c.length << " bytes";
    }
}

// The file is sound and whole, so the status comes from the injected fault alone. This also
// reaches the physical size reads, which no shortened file can make fail. A failed sign read gives
// BAD_FORMAT for the height and both physical sizes, but READ_FAILED for the width.
TEST_F(Probe, GivesTheStatusOfTheStepWhoseReadFails) {
    // The probe's reads in order: tag, units, count, mask, height sign and
    // digits, width sign and digits, physical height sign and digits,
    // physical width sign and digits.
    const FilterStatus expected[] = {
        CT_STATUS_READ_FAILED, CT_STATUS_READ_FAILED, CT_STATUS_READ_FAILED, CT_STATUS_READ_FAILED,
        CT_STATUS_BAD_FORMAT,  CT_STATUS_READ_FAILED, CT_STATUS_READ_FAILED, CT_STATUS_READ_FAILED,
        CT_STATUS_BAD_FORMAT,  CT_STATUS_READ_FAILED, CT_STATUS_BAD_FORMAT,  CT_STATUS_READ_FAILED,
    };
    const std::string path = ct::test::tempPath("sound.sct");
    ct::test::writeBytes(path, Header::saverStyle(512, 400).bytes);
    for (size_t n = 0; n < std::size(expected); ++n) {
        // Opening the file is no read, so the count starts with the probe's own.
        kernelTestFailCall(KernelServiceReadFile, static_cast<int32_t>(n + 1));
        EXPECT_EQ(ct::test::probeFile(path).status, expected[n]) << "read " << n + 1 << " fails";
        // Clears the fault and its counting, so that the next round again counts from the probe's
        // first read.
        kernelTestReset();
    }
}

TEST_F(Probe, LeavesTheHostsHandleOpenAndWhereTheLastReadEnded) {
    const std::string path = ct::test::tempPath("open.sct");
    ct::test::writeBytes(path, Header::saverStyle(512, 400).bytes);
    const int32_t handle = ct::test::openForReading(path);
    ASSERT_GE(handle, 0);
    // Moves the position away from the fields first; success then shows that the probe seeks to
    // them itself instead of relying on where the host left the file.
    seekFile(handle, 1500, CT_SEEK_SET);
    FileInformation info{};
    InfoRequest request{};
    request.handle = handle;
    request.info = &info;
    // Counted with the host's file already open, so an equal count afterwards means the probe
    // neither closed that handle nor left another one open.
    const int32_t handlesBefore = kernelTestLiveHandles();
    EXPECT_EQ(ct::test::module().info(&request), CT_STATUS_SUCCESS);
    EXPECT_EQ(kernelTestLiveHandles(), handlesBefore);
    // A seek by 0 from the current position just returns that position. The last read, the
    // physical width digits, ends where the height field begins.
    EXPECT_EQ(seekFile(handle, 0, CT_SEEK_CUR),
              int64_t(layout::kHeight)); // after the physical width
    char tag[2] = {};
    // Reading through the same handle proves that it still works, which the handle count alone
    // would not show.
    seekFile(handle, layout::kTag, CT_SEEK_SET);
    EXPECT_EQ(readFile(handle, tag, 2), 2);
    EXPECT_EQ(std::string(tag, 2), "CT");
    closeFile(handle);
}

} // namespace
