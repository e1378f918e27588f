// SPDX-License-Identifier: MIT
// File identification by content: the shared-mime-info entry (through GIO,
// as file managers and gdk-pixbuf see it) and the file(1) magic. Both claim
// gray, RGB, CMYK and padded files, and neither claims a file that has "CT" at
// offset 80 but anything else of the identifying header wrong. The test
// files are not named *.sct or *.ct, which the MIME globs would claim.
#include <gio/gio.h>

#include <string>

#include "tests/hosts/desktop/support.h"
#include "tests/support/layout.h"

namespace ct::test::desktop {
namespace {

using namespace ct::test::layout;

// One file to identify. The bytes come from a function, so they are built when the test runs and
// not while the static tables are set up. The MIME tests use the same tables but ignore fileSays.
struct IdentityCase {
    const char* name;
    Bytes (*bytes)();
    const char* fileSays; // file(1)'s words; "data" for a file it does not know
};
// Test names and messages show the case's name.
void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.name;
}

// A complete 5 x 3 image, the starting point for the cases that change single bytes.
Bytes small(bool cmyk, bool padded) {
    return pattern(5, 3, cmyk, padded).fileBytes();
}

// Alters one byte of a valid unpadded RGB file, so a case shows the effect of that byte alone.
// at() throws if the offset lies outside the file.
Bytes changed(size_t offset, uint8_t value) {
    Bytes bytes = small(false, false);
    bytes.at(offset) = value;
    return bytes;
}

// Everything but the two letters is zero. A zero units byte is acceptable by itself, so the
// refusal has to come from the other fields.
Bytes onlyTheTag() {
    Bytes bytes(4096, 0);
    bytes[kTag] = 'C';
    bytes[kTag + 1] = 'T';
    return bytes;
}

// The accepted edges: units 0 and 1, separation counts 1, 3 and 4, and a second mask byte from 1
// to 127. The mask need not agree with the count, as an RGB file with mask 1 is claimed. The gray
// cases change only the header of an RGB file, so the size of the data does not decide either.
const IdentityCase kClaimed[] = {
    {"Rgb", [] { return small(false, false); }, "Scitex CT image, 5 x 3, RGB"},
    {"Cmyk", [] { return small(true, false); }, "Scitex CT image, 5 x 3, CMYK"},
    {"PaddedRgb", [] { return small(false, true); }, "Scitex CT image, 5 x 3, RGB"},
    {"PaddedCmyk", [] { return small(true, true); }, "Scitex CT image, 5 x 3, CMYK"},
    {"UnitsInches", [] { return changed(kUnits, 1); }, "Scitex CT image, 5 x 3, RGB"},
    {"MaskSecondByteOne", [] { return changed(kMaskSecond, 1); }, "Scitex CT image, 5 x 3, RGB"},
    {"MaskSecondByte127", [] { return changed(kMaskSecond, 127); }, "Scitex CT image, 5 x 3, RGB"},
    {"HeaderOfALargeImage", [] { return Header::saverStyle(8000, 6000, 4).bytes; },
     "Scitex CT image, 8000 x 6000, CMYK"},
    {"Gray", [] { return changed(kSeparationCount, 1); }, "Scitex CT image, 5 x 3, gray"},
    {"GrayMaskEight",
     [] {
         Bytes bytes = changed(kSeparationCount, 1);
         bytes.at(kMaskSecond) = 8;
         return bytes;
     },
     "Scitex CT image, 5 x 3, gray"},
};

// The first values beyond those edges, mostly one wrong byte a case. As signed bytes 0x83 is -125
// and 0x80 is -128; the low bits of 0x83 alone would read as 3, so a test that dropped the sign
// bit would take it for RGB.
const IdentityCase kNearMisses[] = {
    {"OnlyTheTagRight", onlyTheTag, "data"},
    {"UnitsTwo", [] { return changed(kUnits, 2); }, "data"},
    {"TwoSeparations", [] { return changed(kSeparationCount, 2); }, "data"},
    {"FiveSeparations", [] { return changed(kSeparationCount, 5); }, "data"},
    {"NegativeSeparations", [] { return changed(kSeparationCount, 0x83); }, "data"},
    {"MaskFirstByteOne", [] { return changed(kMaskFirst, 1); }, "data"},
    {"MaskSecondByteZero", [] { return changed(kMaskSecond, 0); }, "data"},
    {"MaskSecondByteNegative", [] { return changed(kMaskSecond, 0x80); }, "data"},
    {"GrayMaskFirstByteOne",
     [] {
         // Two changes: the count of 1 is valid, so it is the mask's first byte that must be
         // refused, for gray as for RGB.
         Bytes bytes = changed(kSeparationCount, 1);
         bytes.at(kMaskFirst) = 1;
         return bytes;
     },
     "data"},
    // The module's probe takes either letter alone; identification wants both.
    {"TagFirstLetterOnly", [] { return changed(kTag + 1, 'X'); }, "data"},
    {"TagSecondLetterOnly", [] { return changed(kTag, 'X'); }, "data"},
    {"TagLowerCase", [] { return changed(kTag, 'c'); }, "data"},
};

// The .bin ending keeps the name globs out of it, leaving the content to decide.
std::string writeCase(const IdentityCase& c) {
    const std::string path = tempPath(std::string(c.name) + ".bin");
    writeBytes(path, c.bytes());
    return path;
}

// What GIO says a file is: `gio info`'s standard::content-type.
std::string gioContentType(const std::string& path, std::string* failure) {
    std::string gio;
    const Need need = needProgram("gio", "libglib2.0-bin", &gio);
    // An empty path stands for a program that was not found.
    if (!gio.empty()) {
        const Ran info = run({gio, "info", "-a", "standard::content-type", path});
        const std::string key = "standard::content-type: ";
        const size_t at = info.out.find(key);
        // All three are needed: the program ended normally, reported success and printed the
        // attribute.
        if (info.exited && info.status == 0 && at != std::string::npos) {
            const size_t start = at + key.size();
            // The value runs to the end of its line. Without a newline find() gives npos, and
            // substr then stops at the end of the text.
            return info.out.substr(start, info.out.find('\n', start) - start);
        }
        *failure = info.describe();
    } else {
        *failure = need.reason;
    }
    // Empty means failure, with the reason in `failure`. No content type is empty, so callers can
    // tell the two apart.
    return std::string();
}

// Expands to several statements, among them a variable, so it belongs at the start of a test body
// and can be used once in a scope.
#define CT_NEED_GIO()                                                                              \
    CT_NEED(needMimeDatabase());                                                                   \
    std::string gioPath_;                                                                          \
    CT_NEED(needProgram("gio", "libglib2.0-bin", &gioPath_))

// The fixtures hold no state. There are two because a table is attached to a fixture class, and
// each table needs its own expectation.
class MimeClaims : public ::testing::TestWithParam<IdentityCase> {};
class MimeNearMiss : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(MimeClaims, TheFile) {
    CT_NEED_GIO();
    std::string failure;
    EXPECT_EQ(gioContentType(writeCase(GetParam()), &failure), "image/x-sct") << failure;
}

TEST_P(MimeNearMiss, LeavesTheFileAlone) {
    CT_NEED_GIO();
    std::string failure;
    const std::string type = gioContentType(writeCase(GetParam()), &failure);
    // An empty answer also differs from image/x-sct, so without this check a gio that failed to
    // run would pass as a near miss.
    EXPECT_FALSE(type.empty()) << failure;
    EXPECT_NE(type, "image/x-sct");
}

// By name, whatever the content: the globs, in any case.
TEST(MimeGlobs, ClaimSctAndCtNames) {
    CT_NEED_GIO();
    for (const char* name : {"zeros.sct", "zeros.ct", "ZEROS.SCT"}) {
        const std::string path = tempPath(name);
        // A hundred zero bytes reach past the tag at offset 80 but do not contain it, so only the
        // name can lead to the type.
        writeBytes(path, Bytes(100, 0));
        std::string failure;
        EXPECT_EQ(gioContentType(path, &failure), "image/x-sct") << name << failure;
    }
    // A longer ending that merely begins like a claimed one must not match.
    const std::string other = tempPath("zeros.sctx");
    writeBytes(other, Bytes(100, 0));
    std::string failure;
    EXPECT_NE(gioContentType(other, &failure), "image/x-sct");
}

// The alias and the comment, as GIO reads them from the database.
TEST(MimeEntry, HasTheAliasAndTheComment) {
    CT_NEED_GIO();
    // GIO returns the name the alias stands for in a new string. Both this and the description are
    // the caller's to release with g_free.
    gchar* type = g_content_type_from_mime_type("image/x-scitex-ct");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "image/x-sct");
    gchar* description = g_content_type_get_description(type);
    EXPECT_STREQ(description, "Scitex CT image");
    g_free(description);
    g_free(type);
}

std::string fileSays(const std::string& path, const std::string& option, std::string* failure) {
    std::string file;
    const Need need = needProgram("file", "file", &file);
    if (file.empty()) {
        *failure = need.reason;
        return std::string();
    }
    // -b leaves the file name out of the answer, and -m replaces the system's magic with the file
    // under test, so installed rules cannot answer instead.
    std::vector<std::string> argv = {file, "-b", "-m", CT_MAGIC_FILE};
    if (!option.empty()) {
        argv.push_back(option);
    }
    argv.push_back(path);
    const Ran said = run(argv);
    // The reason is recorded, but the output is still returned, so a failed comparison shows both.
    if (!said.exited || said.status != 0) {
        *failure = said.describe();
    }
    std::string text = said.out;
    // Only the end is trimmed; blanks within the description still count in the comparisons.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

#define CT_NEED_FILE()                                                                             \
    std::string filePath_;                                                                         \
    CT_NEED(needProgram("file", "file", &filePath_))

class MagicClaims : public ::testing::TestWithParam<IdentityCase> {};
class MagicNearMiss : public ::testing::TestWithParam<IdentityCase> {};

// Three separate runs, as file(1) gives the description, the MIME type and the extensions under
// different options. It joins several extensions with a slash.
TEST_P(MagicClaims, TheFileWithKindSizeAndSeparations) {
    CT_NEED_FILE();
    const std::string path = writeCase(GetParam());
    std::string failure;
    EXPECT_EQ(fileSays(path, "", &failure), GetParam().fileSays) << failure;
    EXPECT_EQ(fileSays(path, "--mime-type", &failure), "image/x-sct") << failure;
    EXPECT_EQ(fileSays(path, "--extension", &failure), "sct/ct") << failure;
}

TEST_P(MagicNearMiss, LeavesTheFileAlone) {
    CT_NEED_FILE();
    const std::string path = writeCase(GetParam());
    std::string failure;
    // Asking for exactly "data" also proves that file(1) ran; the inequality below would hold for
    // empty output too.
    EXPECT_EQ(fileSays(path, "", &failure), GetParam().fileSays) << failure;
    EXPECT_NE(fileSays(path, "--mime-type", &failure), "image/x-sct") << failure;
}

// A pixel count of zero prints as 0, not as nothing.
TEST(Magic, PrintsAZeroSize) {
    CT_NEED_FILE();
    const std::string path = tempPath("empty.bin");
    // With no separation count given, the header describes RGB, as the expected text shows.
    writeBytes(path, Header::saverStyle(0, 0).bytes);
    std::string failure;
    EXPECT_EQ(fileSays(path, "", &failure), "Scitex CT image, 0 x 0, RGB") << failure;
}

// The family's other types are named, and not as images; with a units byte
// that is neither 0 nor 1 a file is not taken for one.
TEST(Magic, NamesTheFamilysOtherTypes) {
    CT_NEED_FILE();
    struct Case {
        const char* tag;
        uint8_t units;
        const char* says;
    };
    const Case cases[] = {
        {"LW", 0, "Scitex LW (linework) file"},
        {"BM", 1, "Scitex BM (bitmap) file"},
        {"PG", 0, "Scitex PG (page) file"},
        {"TX", 1, "Scitex TX (text) file"},
        {"LW", 7, "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Everything but the tag and the units byte stays as in a valid CT file, so those two
        // decide. LW appears with units 0 and with 7 to show that the tag alone is not enough.
        Bytes bytes = small(false, false);
        bytes.at(kTag) = static_cast<uint8_t>(c.tag[0]);
        bytes.at(kTag + 1) = static_cast<uint8_t>(c.tag[1]);
        bytes.at(kUnits) = c.units;
        const std::string path = tempPath("other.bin");
        writeBytes(path, bytes);
        std::string failure;
        EXPECT_EQ(fileSays(path, "", &failure), c.says) << failure;
        EXPECT_NE(fileSays(path, "--mime-type", &failure), "image/x-sct") << failure;
    }
}

// GoogleTest puts this name into the test's full name, so the names in a table must be unique and
// made of letters, digits or underscores.
const auto caseName = [](const ::testing::TestParamInfo<IdentityCase>& info) {
    return std::string(info.param.name);
};
// Each table is run twice, through GIO and through file(1), so a case added to it has to hold for
// both.
INSTANTIATE_TEST_SUITE_P(Files, MimeClaims, ::testing::ValuesIn(kClaimed), caseName);
INSTANTIATE_TEST_SUITE_P(Files, MimeNearMiss, ::testing::ValuesIn(kNearMisses), caseName);
INSTANTIATE_TEST_SUITE_P(Files, MagicClaims, ::testing::ValuesIn(kClaimed), caseName);
INSTANTIATE_TEST_SUITE_P(Files, MagicNearMiss, ::testing::ValuesIn(kNearMisses), caseName);

} // namespace
} // namespace ct::test::desktop
