// SPDX-License-Identifier: MIT
// What the host core reads of a header beside the image (name, scan
// direction, units, type tag) as every host gets it from the reader, the one
// table of words for a file of another type or too short to be read, and the
// checks of a name given for the header's name field.
#include <string>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "hostcore/header_facts.h"
#include "hostcore/reader.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;
using ct::client::Failure;

// A whole RGB file of 3 x 2 pixels in inches, with bytes changed by `edit`.
template <typename Edit>
Bytes rgbFile(Edit edit) {
    // The size fits the 18 pixel bytes appended below: 3 x 2 pixels of three separations.
    Header header = Header::saverStyle(3, 2);
    header.set(ct::file::kUnitsOffset, ct::file::kUnitsInches);
    // The edit runs last, so it can override any byte set before it, the units included.
    edit(header);
    return fileBytes(header, Bytes(3 * 2 * 3, 0x40));
}

// What one attempt to open gave. A failure object can carry notes even when the open succeeded, so
// it is kept in both outcomes.
struct Opened {
    bool opened = false;
    Failure failure;
    ct::client::HeaderFields fields;
};

// Writes the bytes to a temporary file and opens that through a new reader. Each call reuses the
// same file name, which is why a test can rebuild the path that a note starts with. The fields are
// stored by value, so they outlive the reader.
Opened openBytes(const Bytes& bytes) {
    const std::string path = tempPath("facts.sct");
    writeBytes(path, bytes);
    Opened o;
    ct::client::Reader reader(module());
    o.opened = reader.open(path, &o.failure);
    o.fields = reader.header();
    return o;
}

class HeaderFactsRead : public HostTest {};

TEST_F(HeaderFactsRead, NameScanDirectionAndUnitsComeFromTheHeader) {
    struct Case {
        const char* what;
        std::string nameBytes; // at offset 0, the rest of the field zero
        uint8_t scanDirection;
        uint8_t units;
        std::string name; // as hosts get it (UTF-8)
        // Numbered 1 to 8 as in Exif, where 6 is a turn of 90 degrees and 8 one of 270. An unknown
        // direction gives 1, the upright orientation.
        int orientation;
        bool known;
    };
    // The space-filled name is 7 letters and 73 spaces, exactly the 80 bytes of the field, and its
    // trailing spaces must go. The name of 80 letters leaves no room for a terminator, so reading
    // has to stop at the field's end. The Latin-1 byte E9 becomes the two UTF-8 bytes C3 A9.
    // Directions 8 and 255 are the first value past the known ones and the largest a byte holds.
    const Case cases[] = {
        {"empty field", "", 0, 1, "", 1, true},
        {"zero filled", "Scan 12", 0, 1, "Scan 12", 1, true},
        {"space filled", std::string("Scan 12") + std::string(73, ' '), 0, 1, "Scan 12", 1, true},
        {"Latin-1", "caf\xe9", 0, 0, "caf\xc3\xa9", 1, true},
        {"whole field, no terminator", std::string(80, 'n'), 0, 1, std::string(80, 'n'), 1, true},
        {"flipped", "", 1, 1, "", 4, true},
        {"mirrored", "", 2, 1, "", 2, true},
        {"turned 180", "", 3, 1, "", 3, true},
        {"transposed", "", 4, 1, "", 5, true},
        {"turned 270", "", 5, 1, "", 8, true},
        {"turned 90", "", 6, 1, "", 6, true},
        {"transversed", "", 7, 1, "", 7, true},
        {"unknown 8", "", 8, 1, "", 1, false},
        {"unknown 255", "", 255, 1, "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened o = openBytes(rgbFile([&](Header& h) {
            h.text(ct::file::kNameOffset, c.nameBytes)
                .set(ct::file::kScanDirectionOffset, c.scanDirection)
                .set(ct::file::kUnitsOffset, c.units);
        }));
        ASSERT_TRUE(o.opened) << o.failure.words;
        EXPECT_EQ(o.fields.facts.name, c.name);
        EXPECT_EQ(o.fields.facts.scanDirection, c.scanDirection);
        EXPECT_EQ(o.fields.facts.orientation(), c.orientation);
        EXPECT_EQ(o.fields.facts.scanDirectionKnown(), c.known);
        EXPECT_EQ(o.fields.facts.units, c.units);
        // An unknown direction is read as stored, and said once.
        if (c.known) {
            EXPECT_TRUE(o.failure.notes.empty());
        } else {
            // Stops the test here unless there is exactly one note, as the next check indexes it.
            ASSERT_EQ(o.failure.notes.size(), 1u);
            EXPECT_EQ(o.failure.notes[0], tempPath("facts.sct") +
                                              ": note: an unknown scan direction " +
                                              std::to_string(c.scanDirection) + ", read as stored");
        }
    }
}

// Going there and back must return the same direction, so no two directions can share an
// orientation.
TEST(ScanDirections, OrientationsMapBothWays) {
    for (int direction = 0; direction < ct::file::kScanDirectionCount; ++direction) {
        const int orientation = ct::client::orientationOfScanDirection(direction);
        ASSERT_GE(orientation, 1);
        ASSERT_LE(orientation, 8);
        EXPECT_EQ(ct::client::scanDirectionOfOrientation(orientation), direction);
    }
    // Here 0 means no orientation, whereas the header facts turn the same unknown direction into
    // orientation 1.
    EXPECT_EQ(ct::client::orientationOfScanDirection(8), 0);
    EXPECT_EQ(ct::client::orientationOfScanDirection(-1), 0);
    // The inverse answers -1 for no match, because 0 is itself a valid direction.
    EXPECT_EQ(ct::client::scanDirectionOfOrientation(0), -1);
    EXPECT_EQ(ct::client::scanDirectionOfOrientation(9), -1);
    EXPECT_EQ(ct::client::scanDirectionWords(6), "turned 90 degrees");
    EXPECT_EQ(ct::client::scanDirectionWords(200), "an unknown scan direction 200");
}

// Every host reads through the reader: these are the words of each of them
// for files that are not whole CT files.
TEST_F(HeaderFactsRead, FilesOfOtherTypesAndShortFilesAreNamed) {
    const Bytes whole = rgbFile([](Header&) {});
    const auto tagged = [&](const char* tag) {
        return rgbFile([&](Header& h) { h.text(ct::file::kTagOffset, tag); });
    };
    // Takes its bytes by value, so one whole file can be cut to several lengths without being
    // changed.
    const auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::string words;
    };
    // The rows fix which message wins. A foreign type is named even when the file is cut to 500
    // bytes, and a separation count of 0 is reported ahead of the missing rest of the header.
    // Without a CT tag, 100 bytes are too short while 3000 are not a CT file. With the tag, 82
    // bytes are enough for a truncated header, and 81 are not.
    const Case cases[] = {
        {"linework", tagged("LW"),
         "a linework (LW) file: only continuous-tone (CT) files are read"},
        {"bitmap", tagged("BM"), "a bitmap (BM) file: only continuous-tone (CT) files are read"},
        {"page", tagged("PG"), "a page (PG) file: only continuous-tone (CT) files are read"},
        {"text", tagged("TX"), "a text (TX) file: only continuous-tone (CT) files are read"},
        {"other type", tagged("XY"), "a file of type XY"},
        {"digits", tagged("42"), "a file of type 42"},
        {"short of another type", cut(tagged("LW"), 500),
         "a linework (LW) file: only continuous-tone (CT) files are read"},
        // Either letter is the probe's tag: these are CT files.
        {"C only, cut", cut(tagged("CX"), 1500), "truncated header"},
        {"T only, cut", cut(tagged("XT"), 1500), "truncated header"},
        {"lower case", tagged("ab"), "not a Scitex CT file"},
        {"no tag", rgbFile([](Header& h) {
             // The zeros are set as single bytes because a tag passed as a C string would end at
             // the first of them.
             h.set(ct::file::kTagOffset, 0).set(ct::file::kTagOffset + 1, 0);
         }),
         "not a Scitex CT file"},
        {"empty", Bytes(), "too short to be a CT file (0 bytes)"},
        {"81 bytes", cut(whole, 81), "too short to be a CT file (81 bytes)"},
        {"82 bytes, tagged", cut(whole, 82), "truncated header"},
        {"cut in the mask", cut(whole, ct::file::kMaskOffset + 1), "truncated header"},
        {"cut after the mask", cut(whole, ct::file::kHeightOffset), "truncated header"},
        {"2047 bytes", cut(whole, 2047), "truncated header"},
        {"text file", Bytes(100, 'x'), "too short to be a CT file (100 bytes)"},
        {"long text file", Bytes(3000, 'x'), "not a Scitex CT file"},
        // A fault the bytes of a short header already show is named.
        {"cut, count 0",
         cut(rgbFile([](Header& h) { h.set(ct::file::kSeparationCountOffset, 0); }), 1500),
         "a separation count of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened o = openBytes(c.bytes);
        EXPECT_FALSE(o.opened);
        // Even an empty file counts as a format failure.
        EXPECT_EQ(o.failure.kind, ct::client::FailureKind::Format);
        EXPECT_EQ(o.failure.words, c.words);
    }
}

TEST(NameForField, LatinOneUpToEightyBytesElseRefusedInWords) {
    struct Case {
        const char* what;
        // UTF-8, as a host passes it.
        std::string given;
        bool taken;
        // The Latin-1 bytes for the header, compared only when the name is taken.
        std::string bytes;
        std::string error;
    };
    // The limit counts characters, not the UTF-8 bytes given. E6 97 A5 decodes to U+65E5, above
    // the Latin-1 end of U+00FF. A lone E9 opens a three-byte sequence that never continues, so it
    // is not UTF-8. The zero-byte name needs its explicit length of 3, or the string would stop
    // after the first letter.
    const Case cases[] = {
        {"plain", "Scan 12", true, "Scan 12", ""},
        {"empty", "", true, "", ""},
        {"Latin-1", "caf\xc3\xa9", true, "caf\xe9", ""},
        {"80 characters", std::string(80, 'a'), true, std::string(80, 'a'), ""},
        {"80 Latin-1 characters in 160 bytes",
         std::string(40, 'a') +
             [] {
                 std::string s;
                 for (int i = 0; i < 40; ++i) {
                     // One character: two bytes in UTF-8, one in Latin-1.
                     s += "\xc3\xa9";
                 }
                 return s;
             }(),
         true, std::string(40, 'a') + std::string(40, '\xe9'), ""},
        {"81 characters", std::string(81, 'a'), false, "",
         "a name of 81 characters: the header's name field holds at most 80"},
        {"outside Latin-1", "\xe6\x97\xa5", false, "",
         "the name holds U+65E5, outside Latin-1: the header's name field holds Latin-1 text "
         "only"},
        {"not UTF-8", "caf\xe9", false, "", "the name is not UTF-8 text"},
        {"zero byte", std::string("a\0b", 3), false, "", "the name holds a zero byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that shows whether the output was written: a refused name must leave it alone,
        // while an empty name that is taken must replace it with an empty string.
        std::string bytes = "untouched";
        std::string error;
        EXPECT_EQ(ct::client::nameForField(c.given, &bytes, &error), c.taken);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bytes, c.taken ? c.bytes : "untouched");
    }
}

} // namespace
