// SPDX-License-Identifier: MIT
// What ctconv shows and carries of a header beside the image: the name
// field, the scan direction and the units, in info, through decode's PNG and
// TIFF outputs (read back by ImageMagick and Pillow), back through encode,
// and changed in place by set; and inspect's checks of an archive.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "base/format/ctformat.h"
#include "hostcore/resolution.h"
#include "tests/support/ctconv.h"

namespace {

using namespace ct::test;

// A 4 x 3 RGB file at 300 ppi in inches (sizes 0.01 and 0.01333 inch), with
// bytes changed by `edit`; pixel data from a pattern.
template <typename Edit>
Bytes ctFile(Edit edit, int32_t width = 4, int32_t height = 3) {
    // The pixel data is sized from the arguments, not from the header after `edit`. An edit that
    // changes the separations or the width therefore leaves a header that disagrees with its data,
    // which the inspect rows use.
    Header header = Header::saverStyle(width, height);
    ct::client::Resolution r{300.0, 300.0};
    // putResolution fills in the size fields for this width and height, so it needs the same
    // dimensions as the header.
    ct::client::putResolution(header.bytes.data(), width, height, r);
    // The edit runs last, so it can replace what saverStyle and putResolution wrote, units and
    // sizes included.
    edit(header);
    return fileBytes(header, pattern(static_cast<size_t>(width) * height * 3, 7));
}

Bytes plainFile() {
    // The unedited file: 2048 bytes of header and 4 x 3 x 3 = 36 bytes of pixel data, with an even
    // width and so no need for padding.
    return ctFile([](Header&) {});
}

// The standard output of a shell command line, or empty with *ok false.
std::string shell(const std::string& command, bool* ok = nullptr) {
    // Output is collected even when the command fails, so a caller that needs to know about
    // failure has to look at *ok. When the pipe cannot be opened the result is empty.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (ok != nullptr) {
            *ok = false;
        }
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appending by length keeps zero bytes, which matters for the caller that reads a binary
        // PPM through here.
        out.append(buffer, got);
    }
    // pclose waits for the command and gives its exit status; the loop above has read to the end
    // by then, so the command is not stopped by a closed pipe.
    const int status = pclose(pipe);
    if (ok != nullptr) {
        *ok = status == 0;
    }
    return out;
}

bool have(const std::string& check) {
    // The check counts as passed just when the command exits with 0. Its own output is discarded,
    // so `check` can be any simple shell command.
    bool ok = false;
    shell(check + " >/dev/null 2>&1", &ok);
    return ok;
}

// Pillow is looked for in the interpreter at this path, not in whichever python3 comes first in
// PATH.
const char kPillow[] = "/usr/bin/python3";

bool havePillow() {
    return have(std::string(kPillow) + " -c 'import PIL.Image'");
}

std::string header80(const Bytes& bytes) {
    // A name may fill the whole 80 bytes with no zero behind it, so the search for the end is
    // bounded. Trailing spaces, if the field has them, are kept.
    return std::string(reinterpret_cast<const char*>(bytes.data()),
                       strnlen(reinterpret_cast<const char*>(bytes.data()), 80));
}

TEST(CtconvInfoFacts, NameScanDirectionAndUnitsInTextAndJson) {
    struct Case {
        const char* what;
        std::string name; // bytes of the name field
        uint8_t direction;
        uint8_t units;
        std::string text; // after "FILE: 3x2, 24 bpp, "
        std::string json; // after "colour":"RGB","separations":3
        std::string err;
    };
    // With sizes of 1 and 1, 3 x 2 pixels give 3x2 ppi in inches and 3 x 25.4 = 76.2 by 50.8 in
    // millimetres. Scan directions are not orientation numbers: 6 happens to be orientation 6, but
    // 1 is orientation 4. An unknown 9 is reported as orientation 1 with a note on stderr. The
    // UTF-8 bytes of the Latin-1 name stand in a literal of their own because a raw string takes
    // no escapes.
    const Case cases[] = {
        {"plain inches", "", 0, 1, "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches",
         R"(,"units":"inches","orientation":1)", ""},
        {"millimetres", "", 0, 0,
         "76.2x50.8 ppi, RGB, 3 separations of 8 bits, sizes in millimetres",
         R"(,"units":"millimetres","orientation":1)", ""},
        {"name", "Scan 12   ", 0, 1,
         "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches, name \"Scan 12\"",
         R"(,"units":"inches","orientation":1,"name":"Scan 12")", ""},
        {"Latin-1 name", "caf\xe9", 0, 1,
         "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches, name \"caf\xc3\xa9\"",
         R"(,"units":"inches","orientation":1,"name":"caf)"
         "\xc3\xa9"
         R"(")",
         ""},
        {"control characters escaped", "a\x1b[31mb", 0, 1,
         "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches, name \"a\\x1B[31mb\"",
         R"(,"units":"inches","orientation":1,"name":"a\u001b[31mb")", ""},
        {"turned 90", "", 6, 1,
         "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches, scan direction: turned 90 "
         "degrees",
         R"(,"units":"inches","orientation":6)", ""},
        {"flipped", "", 1, 1,
         "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches, scan direction: flipped top to "
         "bottom",
         R"(,"units":"inches","orientation":4)", ""},
        {"unknown", "", 9, 1,
         "3x2 ppi, RGB, 3 separations of 8 bits, sizes in inches, an unknown scan direction 9",
         R"(,"units":"inches","orientation":1)",
         ": note: an unknown scan direction 9, read as stored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("facts.sct");
        Header header = Header::saverStyle(3, 2);
        // The name goes in as raw field bytes, so the Latin-1 and control characters reach ctconv
        // exactly as a file would hold them.
        header.text(ct::file::kPhysicalHeightOffset, "+.10000000E+01+.10000000E+01")
            .text(ct::file::kNameOffset, c.name)
            .set(ct::file::kScanDirectionOffset, c.direction)
            .set(ct::file::kUnitsOffset, c.units);
        writeBytes(path, fileBytes(header, Bytes(3 * 2 * 3, 0x40)));
        const CtconvRun text = runCtconv({"info", path});
        EXPECT_EQ(text.status, 0) << text.err;
        // The whole line is compared, so a fact that should be left out, such as an empty name or
        // an ordinary scan direction, would fail the test if it were printed.
        EXPECT_EQ(text.out, path + ": 3x2, 24 bpp, " + c.text + "\n");
        // stderr must be empty except for the unknown direction, whose note starts with the
        // program name and the path.
        EXPECT_EQ(text.err, c.err.empty() ? "" : "ctconv: " + path + c.err);
        const CtconvRun json = runCtconv({"info", "--json", path});
        EXPECT_EQ(json.status, 0) << json.err;
        // Just the end of the JSON object is fixed here, from "colour" to the closing brace, so
        // the fields before it can vary.
        const std::string tail = "\"colour\":\"RGB\",\"separations\":3" + c.json + "}\n";
        // Without this the subtraction below could wrap around to a huge offset when the output is
        // short.
        ASSERT_GE(json.out.size(), tail.size());
        EXPECT_EQ(json.out.substr(json.out.size() - tail.size()), tail) << json.out;
    }
}

// ---------------------------------------------------------------------------
// decode: the facts in the outputs, as other readers see them

TEST(CtconvDecodeFacts, ImageMagickAndPillowReadTheNameOrientationAndUnits) {
    if (!have("command -v identify")) {
        GTEST_SKIP() << "ImageMagick's identify is not installed (Debian imagemagick)";
    }
    struct Case {
        const char* what;
        const char* name;
        uint8_t direction;
        uint8_t units;
        const char* tiff;      // identify: %[orientation] %U %[comment]
        const char* pngTitle;  // identify: %[Title]
        int pillowOrientation; // Pillow's getexif()[274], 0: none
    };
    // The first string ends in a space when there is no comment, because the format puts one
    // between the unit and the comment. The orientation names follow TIFF's numbers: RightTop is
    // 6, BottomLeft 4 and RightBottom 7. For an ordinary direction Pillow must find no tag, shown
    // as 0.
    const Case cases[] = {
        {"plain", "", 0, 1, "TopLeft PixelsPerInch ", "", 0},
        {"named, millimetres", "Scan 12", 0, 0, "TopLeft PixelsPerCentimeter Scan 12", "Scan 12",
         0},
        {"turned 90", "", 6, 1, "RightTop PixelsPerInch ", "", 6},
        {"flipped", "", 1, 1, "BottomLeft PixelsPerInch ", "", 4},
        {"transversed", "x", 7, 1, "RightBottom PixelsPerInch x", "x", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = tempPath("in.sct");
        writeBytes(in, ctFile([&](Header& h) {
                       h.text(ct::file::kNameOffset, c.name)
                           .set(ct::file::kScanDirectionOffset, c.direction);
                       // Units and sizes have to change together. 3 rows at 300 ppi are 0.01 inch
                       // = 0.254 mm, and 4 columns are 0.33866 mm. With the units alone changed,
                       // the same digits would mean 0.01 mm and 7620 ppi.
                       if (c.units == 0) {
                           // 4 x 3 pixels at 300 ppi, in millimetres.
                           h.set(ct::file::kUnitsOffset, 0)
                               .text(ct::file::kPhysicalHeightOffset,
                                     "+.25400000E+00+.33866666E+00");
                       }
                   }));
        const std::string tif = tempPath("out.tif");
        const std::string png = tempPath("out.png");
        ASSERT_EQ(runCtconv({"decode", in, tif}).status, 0);
        ASSERT_EQ(runCtconv({"decode", in, png}).status, 0);
        EXPECT_EQ(shell("identify -format '%[orientation] %U %[comment]' " + tif), c.tiff);
        // The number is cut to three characters because identify prints it with a varying number
        // of decimals. 300 ppi is 118.11 pixels per centimetre, so a file in millimetres shows
        // "118".
        const std::string x = shell("identify -format '%x' " + tif);
        EXPECT_EQ(x.substr(0, 3), c.units == 0 ? "118" : "300") << x; // 300 ppi per cm
        EXPECT_EQ(shell("identify -format '%[Title]' " + png), c.pngTitle);
        // pHYs counts per metre, so the unit is asked for explicitly and the expected value is the
        // same for both kinds of input.
        EXPECT_EQ(shell("identify -units PixelsPerInch -format '%x' " + png).substr(0, 3), "300");
        if (havePillow()) {
            // The script goes to the shell between double quotes, so it uses single quotes inside
            // and nothing that the shell would expand. Tag 274 is Orientation, and the default of
            // 0 tells a missing tag from a recorded 1.
            const std::string script =
                "import sys, PIL.Image\n"
                "im = PIL.Image.open(sys.argv[1])\n"
                "print(im.getexif().get(274, 0), im.info.get('Title', ''), sep='|')\n";
            EXPECT_EQ(shell(std::string(kPillow) + " -c \"" + script + "\" " + png),
                      std::to_string(c.pillowOrientation) + "|" + c.pngTitle + "\n");
        }
    }
}

// --auto-orient turns the pixels as ImageMagick's -auto-orient turns the
// TIFF that records the direction, and records none.
TEST(CtconvDecodeFacts, AutoOrientTurnsAsImageMagickDoes) {
    if (!have("command -v convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (Debian imagemagick)";
    }
    // These are the eight known directions, among them the four that swap width and height.
    for (uint8_t direction = 0; direction < 8; ++direction) {
        SCOPED_TRACE(static_cast<int>(direction));
        const std::string in = tempPath("in.sct");
        // 5 x 3 is not square, so an image turned the wrong way differs in its dimensions and not
        // just in its samples.
        writeBytes(
            in, ctFile([&](Header& h) { h.set(ct::file::kScanDirectionOffset, direction); }, 5, 3));
        const std::string tif = tempPath("recorded.tif");
        const std::string turned = tempPath("turned.ppm");
        const std::string turnedTif = tempPath("turned.tif");
        // This TIFF has its pixels as stored and the direction in its tag, which is what
        // ImageMagick's -auto-orient acts on.
        ASSERT_EQ(runCtconv({"decode", in, tif}).status, 0);
        const CtconvRun run = runCtconv({"decode", "--auto-orient", in, turned});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string theirs = shell("convert " + tif + " -auto-orient ppm:-");
        const Bytes ours = readBytes(turned);
        // Whole files are compared, so the size in the PPM header has to agree along with the
        // pixels.
        EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs);
        ASSERT_EQ(runCtconv({"decode", "--auto-orient", in, turnedTif}).status, 0);
        // The turned pixels must not come with the old direction, or a reader that honours the tag
        // would turn them a second time.
        EXPECT_EQ(shell("identify -format '%[orientation]' " + turnedTif), "TopLeft");
    }
}

// ---------------------------------------------------------------------------
// encode: the facts from the inputs, or from the options

struct HeaderRead {
    // The defaults are what readHeader returns for a file too short to hold a header, so checks on
    // the name or on info fail without reading past the end.
    std::string name;
    uint8_t direction = 0;
    uint8_t units = 0;
    std::string info; // ctconv info's line after "FILE: "
};

HeaderRead readHeader(const std::string& path) {
    const Bytes bytes = readBytes(path);
    HeaderRead h;
    if (bytes.size() < static_cast<size_t>(ct::file::kHeaderSize)) {
        return h;
    }
    h.name = header80(bytes);
    h.direction = bytes[ct::file::kScanDirectionOffset];
    h.units = bytes[ct::file::kUnitsOffset];
    // The raw bytes and ctconv's own reading are both kept, so a test can check the stored field
    // and the way it is shown.
    const std::string out = runCtconv({"info", path}).out;
    // Skips the path and the ": " behind it. When info fails and prints nothing, the minimum keeps
    // the offset within the string, where substr would otherwise throw.
    h.info = out.substr(std::min(out.size(), path.size() + 2));
    return h;
}

TEST(CtconvEncodeFacts, RoundTripsThroughTiffAndPngKeepTheHeader) {
    struct Case {
        const char* what;
        const char* via;
        uint8_t units;     // of the CT file made first
        uint8_t direction; // its scan direction
        uint8_t unitsBack; // of the file made again
    };
    // Each row uses another scan direction. A TIFF can record centimetres, so metric units survive
    // it; in the last row the units go in as 0 and come back as 1.
    const Case cases[] = {
        {"TIFF, inches", "tif", 1, 6, 1},
        {"TIFF, millimetres", "tif", 0, 3, 0},
        {"PNG, inches", "png", 1, 5, 1},
        // pHYs is per metre: the file made again is in inches.
        {"PNG, millimetres", "png", 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = tempPath("first.sct");
        writeBytes(first, ctFile([&](Header& h) {
                       // The Latin-1 bytes have to survive a change of encoding on the way through
                       // the image file and come back as the same single bytes.
                       h.text(ct::file::kNameOffset, "Scan \xe9t\xe9 12")
                           .set(ct::file::kScanDirectionOffset, c.direction);
                       if (c.units == 0) {
                           // Again 300 ppi, expressed in millimetres, so the same resolution is
                           // expected from all four rows.
                           h.set(ct::file::kUnitsOffset, 0)
                               .text(ct::file::kPhysicalHeightOffset,
                                     "+.25400000E+00+.33866666E+00");
                       }
                   }));
        const std::string middle = tempPath(std::string("middle.") + c.via);
        const std::string again = tempPath("again.sct");
        ASSERT_EQ(runCtconv({"decode", first, middle}).status, 0);
        const CtconvRun encoded = runCtconv({"encode", middle, again});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        const HeaderRead h = readHeader(again);
        EXPECT_EQ(h.name, "Scan \xe9t\xe9 12");
        // The direction goes through an orientation number and back, so both mappings have to be
        // each other's inverse for the four directions used here.
        EXPECT_EQ(h.direction, c.direction);
        EXPECT_EQ(h.units, c.unitsBack);
        // The exact resolution, as the host core and the module's probe read it.
        EXPECT_NE(h.info.find("300x300 ppi"), std::string::npos) << h.info;
        const ProbeResult probe = probeFile(again);
        EXPECT_EQ(probe.status, CT_STATUS_SUCCESS);
        // The probe truncates, so a size rounded up in its last digit would show here as 299.
        EXPECT_EQ(probe.info.xResolution, 300);
        EXPECT_EQ(probe.info.yResolution, 300);
        // The pixels as stored, not turned.
        const Bytes a = readBytes(first);
        const Bytes b = readBytes(again);
        // std::equal reads as many bytes from the second file as the first one has, so the sizes
        // have to match before it runs.
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(std::equal(a.begin() + ct::file::kHeaderSize, a.end(),
                               b.begin() + ct::file::kHeaderSize));
    }
}

TEST(CtconvEncodeFacts, NameAndOrientationOptionsOverrideTheInput) {
    const std::string first = tempPath("first.sct");
    // The TIFF made from this file carries a name and a turn, so each row shows both what its
    // option replaces and what it leaves as it was.
    writeBytes(
        first, ctFile([](Header& h) {
            h.text(ct::file::kNameOffset, "From the input").set(ct::file::kScanDirectionOffset, 6);
        }));
    const std::string tif = tempPath("in.tif");
    ASSERT_EQ(runCtconv({"decode", first, tif}).status, 0);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string name;
        uint8_t direction;
    };
    // Declared ahead of the table because one row depends on it: with an empty --name the field
    // holds the start of the output path, cut to the 80 characters it has room for.
    const std::string out = tempPath("out.sct");
    // --orientation takes TIFF numbers while the field holds scan directions, so 8 is stored as 5
    // and 1 as 0. --auto-orient turns the pixels and then records 0, keeping the name.
    const Case cases[] = {
        {"the input's", {}, "From the input", 6},
        {"--name", {"--name", "Given"}, "Given", 6},
        {"--name Latin-1", {"--name=caf\xc3\xa9"}, "caf\xe9", 6},
        {"--orientation", {"--orientation", "8"}, "From the input", 5},
        {"--orientation 1", {"--orientation", "1"}, "From the input", 0},
        {"--name empty", {"--name", ""}, out.substr(0, 80), 6},
        {"--auto-orient", {"--auto-orient"}, "From the input", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The options go between the command and the files, and the same output is overwritten by
        // each row, so what is read back comes from this run.
        args.insert(args.end(), {tif, out});
        const CtconvRun run = runCtconv(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const HeaderRead h = readHeader(out);
        EXPECT_EQ(h.name, c.name);
        EXPECT_EQ(h.direction, c.direction);
    }
}

// encode --auto-orient turns every input by its own orientation, whether the
// TIFF reader turns it (an Orientation tag) or encode does (a PNG's eXIf, a
// CT input's scan direction): the three give the same pixels, of every kind
// kept, and record no direction but --orientation's.
TEST(CtconvEncodeFacts, AutoOrientTurnsPngAndCtInputAsTheTiffPath) {
    struct Kind {
        const char* what;
        int32_t separations;
        const char* keep; // the option that keeps the kind
        bool png;         // a PNG holds it
    };
    // The CMYK row has no PNG source, since PNG has no CMYK colour type; it compares the TIFF and
    // the CT file.
    const Kind kinds[] = {
        {"gray", 1, "--keep-gray", true},
        {"CMYK", 4, "--keep-cmyk", false},
    };
    for (const Kind& kind : kinds) {
        for (uint8_t direction = 0; direction < 8; ++direction) {
            SCOPED_TRACE(std::string(kind.what) + ", direction " + std::to_string(direction));
            // 5 x 3: turned 90 degrees it is 3 x 5.
            const std::string in = tempPath("in.sct");
            Header header = Header::saverStyle(5, 3, kind.separations);
            header.set(ct::file::kScanDirectionOffset, direction);
            // 15 bytes for gray and 60 for CMYK, without pad bytes, although the width is odd.
            writeBytes(in, fileBytes(header, pattern(size_t{5} * 3 * kind.separations, 9)));
            // The TIFF first: the others must give its pixels.
            std::vector<std::string> sources = {tempPath("in.tif"), in};
            // --keep-cmyk is given for both kinds, so the CMYK file reaches the TIFF as inks and
            // the gray file is decoded under the same option.
            ASSERT_EQ(runCtconv({"decode", "--keep-cmyk", in, sources[0]}).status, 0);
            if (kind.png) {
                sources.push_back(tempPath("in.png"));
                ASSERT_EQ(runCtconv({"decode", in, sources[2]}).status, 0);
            }
            // Emptied for each direction, as each one gives other pixels.
            Bytes tiffPixels;
            for (const std::string& source : sources) {
                SCOPED_TRACE(source);
                const std::string out = tempPath("out.sct");
                const CtconvRun run =
                    runCtconv({"encode", "--quiet", "--auto-orient", kind.keep, source, out});
                ASSERT_EQ(run.status, 0) << run.err;
                const Bytes written = readBytes(out);
                // Guards the range below, which starts behind the header.
                ASSERT_GT(written.size(), static_cast<size_t>(ct::file::kHeaderSize));
                const Bytes pixels(written.begin() + ct::file::kHeaderSize, written.end());
                // True for the TIFF alone: its pixels are not empty, so the later sources leave
                // them in place.
                if (tiffPixels.empty()) {
                    tiffPixels = pixels;
                }
                const std::string json = runCtconv({"info", "--json", out}).out;
                // Directions 4 to 7 swap the axes, so 5 x 3 becomes 3 x 5; 0 to 3 keep the size.
                const bool transposed = direction >= 4;
                EXPECT_NE(
                    json.find(transposed ? "\"width\":3,\"height\":5" : "\"width\":5,\"height\":3"),
                    std::string::npos)
                    << json;
                // Once the pixels are turned there must be no turn left to do, so the orientation
                // goes back to 1.
                EXPECT_NE(json.find("\"orientation\":1"), std::string::npos) << json;
                EXPECT_TRUE(pixels == tiffPixels) << "turned otherwise than the TIFF";
                // One direction is enough for this check, and 6 is one that also swaps the axes.
                // It writes to `out` again, after the checks on the first result.
                if (direction == 6) {
                    // --orientation is recorded over the turned pixels.
                    const CtconvRun given =
                        runCtconv({"encode", "--quiet", "--auto-orient", "--orientation", "8",
                                   kind.keep, source, out});
                    ASSERT_EQ(given.status, 0) << given.err;
                    const Bytes again = readBytes(out);
                    // Orientation 8 on the command line is scan direction 5 in the header; it
                    // replaces the 0 that --auto-orient alone would record.
                    EXPECT_EQ(again[ct::file::kScanDirectionOffset], 5); // turned 270 degrees
                    EXPECT_TRUE(Bytes(again.begin() + ct::file::kHeaderSize, again.end()) ==
                                tiffPixels);
                }
            }
        }
    }
}

// A name the field cannot hold is refused before anything is written: never
// shortened.
TEST(CtconvEncodeFacts, NamesTheFieldCannotHoldAreRefusedInWords) {
    const std::string png = tempPath("in.png");
    const std::string first = tempPath("first.sct");
    writeBytes(first, plainFile());
    ASSERT_EQ(runCtconv({"decode", first, png}).status, 0);
    struct Case {
        const char* what;
        std::string name;
        std::string words;
    };
    // 81 is one above the limit. The three bytes of the second name are the UTF-8 form of the
    // single character U+65E5, so the limit is not what refuses it.
    const Case cases[] = {
        {"81 characters", std::string(81, 'n'),
         "--name: a name of 81 characters: the header's name field holds at most 80"},
        {"outside Latin-1", "\xe6\x97\xa5",
         "--name: the name holds U+65E5, outside Latin-1: the header's name field holds Latin-1 "
         "text only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = tempPath("out.sct");
        // Existing contents, so that an output opened before the name was checked would show as
        // lost.
        writeBytes(out, {1, 2, 3});
        const CtconvRun run = runCtconv({"encode", "--name", c.name, png, out});
        // A bad name on the command line is a usage error, status 2; further down, a bad title in
        // the input file is a failure with status 1.
        EXPECT_EQ(run.status, 2);
        // rfind with position 0 tests for a prefix, so the message must come first and other text
        // may follow it.
        EXPECT_EQ(run.err.rfind("ctconv: " + c.words + "\n", 0), 0u) << run.err;
        EXPECT_EQ(readBytes(out), (Bytes{1, 2, 3}));
    }
    // An input's own title that does not fit is refused too, naming the way out.
    const std::string tif = tempPath("long.tif");
    const std::string named = tempPath("named.sct");
    writeBytes(named, plainFile());
    // A valid TIFF is made first and its description replaced afterwards, because ctconv has no
    // way to produce one that a header could not hold.
    ASSERT_EQ(runCtconv({"decode", named, tif}).status, 0);
    {
        // "r+" opens the file for changes in place. The new description takes effect when the
        // directory is rewritten, and the file is closed before ctconv reads it.
        TIFF* tiff = TIFFOpen(tif.c_str(), "r+");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, std::string(90, 'x').c_str());
        ASSERT_EQ(TIFFRewriteDirectory(tiff), 1);
        TIFFClose(tiff);
    }
    const std::string out = tempPath("new.sct");
    const CtconvRun run = runCtconv({"encode", tif, out});
    EXPECT_EQ(run.status, 1);
    // The message is compared whole: it names the input file rather than an option, and ends with
    // the way around it.
    EXPECT_EQ(run.err, "ctconv: " + tif +
                           ": a name of 90 characters: the header's name field holds at most 80 "
                           "(the input's title; give --name)\n");
    EXPECT_FALSE(fileExists(out));
    // With --name the input's title is not used, so its length no longer matters and the same file
    // is accepted.
    EXPECT_EQ(runCtconv({"encode", "--name", "short", tif, out}).status, 0);
}

TEST(CtconvEncodeFacts, OrientationOptionTakesOneToEight) {
    // Both neighbours of the range, a letter, and "12", which starts with a valid digit and must
    // still be refused as a whole.
    for (const char* bad : {"0", "9", "x", "12"}) {
        SCOPED_TRACE(bad);
        // Neither file exists: the option is refused while the command line is read, before an
        // input would be opened.
        const CtconvRun run = runCtconv({"encode", "--orientation", bad, "a.png", "b.sct"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(std::string("ctconv: --orientation needs a TIFF/EXIF orientation "
                                            "from 1 to 8, not '") +
                                    bad + "'\n",
                                0),
                  0u)
            << run.err;
    }
}

// ---------------------------------------------------------------------------
// set

TEST(CtconvSet, ChangesTheFieldsAndKeepsEveryPixelByte) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string name;
        uint8_t direction;
        std::string resolution; // in info
    };
    // Both ways of writing an option are covered, "--name b" and "--name=b". Fields that a row
    // does not set keep the values of the plain file: no name, direction 0 and 300 ppi.
    // Orientation 4 is stored as direction 1.
    const Case cases[] = {
        {"name", {"--name", "Archive 7"}, "Archive 7", 0, "300x300 ppi"},
        {"orientation", {"--orientation", "6"}, "", 6, "300x300 ppi"},
        {"resolution", {"--resolution", "1200x600"}, "", 0, "1200x600 ppi"},
        {"all", {"--resolution=72", "--name=b", "--orientation=4"}, "b", 1, "72x72 ppi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("file.sct");
        // Kept in memory because set changes the file in place and there is no second copy to
        // compare with.
        const Bytes before = plainFile();
        writeBytes(path, before);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        const CtconvRun run = runCtconv(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Bytes after = readBytes(path);
        // The header is changed at its fixed size, so the file must not grow or shrink, and the
        // comparison below needs equal lengths.
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin() + ct::file::kHeaderSize, before.end(),
                               after.begin() + ct::file::kHeaderSize))
            << "pixel data changed";
        const HeaderRead h = readHeader(path);
        EXPECT_EQ(h.name, c.name);
        EXPECT_EQ(h.direction, c.direction);
        EXPECT_NE(h.info.find(c.resolution), std::string::npos) << h.info;
        // The module has to accept the changed header too, not just ctconv's own reader.
        EXPECT_EQ(probeFile(path).status, CT_STATUS_SUCCESS);
        // set works through a copy, which must not be left behind as a hidden file once the change
        // is done.
        EXPECT_TRUE(hiddenFiles(folderOf(path)).empty());
    }
}

TEST(CtconvSet, RefusalsAndFailuresLeaveTheFileAsItWas) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> options;
        CtconvSettings settings;
        std::string words;
    };
    CtconvSettings small;
    // The limit applies to the ctconv process, not to the test that writes the input. The file in
    // that row has 2048 + 100 x 10 x 3 = 5048 bytes, so its copy runs into the limit of 3000.
    small.fileSizeLimit = 3000; // the copy cannot be written whole
    // The first three rows are refused for what the header says; the last is a good file whose
    // copy fails midway. With a width of 0 a physical size cannot express a resolution, so the
    // request itself has no meaning.
    const Case cases[] = {
        {"not a CT file", Bytes(3000, 'x'), {"--name", "n"}, {}, "not a Scitex CT file"},
        {"linework",
         ctFile([](Header& h) { h.text(ct::file::kTagOffset, "LW"); }),
         {"--name", "n"},
         {},
         "a linework (LW) file: only continuous-tone (CT) files are read"},
        {"no pixels for a resolution",
         fileBytes(Header::saverStyle(0, 3), {}),
         {"--resolution", "300"},
         {},
         "the header gives no pixels (width 0, height 3): no resolution can be written"},
        {"the copy fails",
         ctFile([](Header&) {}, 100, 10),
         {"--name", "n"},
         small,
         "write failed: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("file.sct");
        writeBytes(path, c.file);
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        const CtconvRun run = runCtconv(args, c.settings);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "ctconv: " + path + ": " + c.words + "\n");
        // The original has to survive even a failure in the middle of writing, so the bytes are
        // compared in full.
        EXPECT_TRUE(readBytes(path) == c.file) << "the file changed";
        // A failed run must clean up its unfinished copy as well.
        EXPECT_TRUE(hiddenFiles(folderOf(path)).empty());
    }
    // Without an option there is nothing to change, and the command is a usage error instead of a
    // success that does nothing.
    EXPECT_EQ(runCtconv({"set", tempPath("file.sct")}).status, 2) << "nothing to set";
}

// ---------------------------------------------------------------------------
// inspect

struct InspectRow {
    // `line` is the one check line that a row is about, while `verdict` covers the whole file, so
    // a verdict can count more warnings than the line shows.
    const char* what;
    Bytes file;
    std::string line; // the check's line after "FILE: "
    std::string verdict;
};

TEST(CtconvInspect, EachFaultIsNamedOnItsCheckLine) {
    // Takes a header edit and gives the plain 4 x 3 file with it applied; the pixel data stays at
    // 36 bytes whatever the header then claims.
    const auto with = [](auto edit) { return ctFile(edit); };
    const Bytes whole = plainFile();
    // `drop` must not exceed the file size of 2084 bytes, or the new size would wrap around.
    const auto cut = [&](size_t drop) {
        Bytes b = whole;
        b.resize(b.size() - drop);
        return b;
    };
    // The added bytes are zeros, so what inspect says about them follows from the length and not
    // from their values.
    const auto grown = [&](size_t more) {
        Bytes b = whole;
        b.resize(b.size() + more, 0);
        return b;
    };
    // Padding is judged from the size. The plain file has 3 x 3 x 4 = 36 bytes; 2 more fit neither
    // layout and are stray, while 9 more make 45 = 3 x 3 x 5, exactly one pad byte a line.
    // Dropping 5 leaves 31 of 36. A verdict is "damaged" as soon as one check says so, otherwise
    // the number of warnings, or "whole".
    const InspectRow rows[] = {
        {"whole", whole, "size: whole, no pad bytes (3 rows of 3 lines of 4 bytes)", "whole"},
        {"tag of one letter", with([](Header& h) { h.text(ct::file::kTagOffset, "CX"); }),
         "type tag: \"CX\": one letter of \"CT\" (the module reads it, other readers want both) "
         "(warning)",
         "2 warnings"},
        {"page file", with([](Header& h) { h.text(ct::file::kTagOffset, "PG"); }),
         "type tag: \"PG\": a page (PG) file: only continuous-tone (CT) files are read (damaged)",
         "damaged"},
        {"units 2", with([](Header& h) { h.set(ct::file::kUnitsOffset, 2); }),
         "units: 2: neither millimetres (0) nor inches (1) (damaged)", "damaged"},
        {"mask of 4 bits", with([](Header& h) { h.set(ct::file::kMaskOffset + 1, 15); }),
         "separations: 3 (RGB), mask 0x000F (4 bits): the mask names 4 separations (warning)",
         "2 warnings"},
        {"five separations", with([](Header& h) { h.set(ct::file::kSeparationCountOffset, 5); }),
         "separations: 5, mask 0x0007 (3 bits): only 1 (gray), 3 (RGB) and 4 (CMYK) are read "
         "(damaged)",
         "damaged"},
        {"width unsigned", with([](Header& h) { h.set(ct::file::kWidthOffset, ' '); }),
         "number fields: the width has no \"+\" sign (damaged)", "damaged"},
        {"height of spaces",
         with([](Header& h) { h.text(ct::file::kHeightOffset + 1, "        3  "); }),
         "number fields: the height is not 11 digits (warning)", "1 warning"},
        {"size of letters",
         with([](Header& h) { h.text(ct::file::kPhysicalWidthOffset + 1, "abc"); }),
         "number fields: the physical width's digits hold no number (damaged)", "damaged"},
        {"short", cut(5), "size: short by 5 bytes (31 of 36 bytes of pixel data) (damaged)",
         "damaged"},
        {"stray bytes", grown(2), "size: 2 bytes past the end of the unpadded pixel data (warning)",
         "2 warnings"},
        {"padded at an even width", grown(9),
         "size: whole, a pad byte after each line (3 rows of 3 lines of 5 bytes): an even width, "
         "which other readers never pad (warning)",
         "2 warnings"},
        {"scan direction 9", with([](Header& h) { h.set(ct::file::kScanDirectionOffset, 9); }),
         "scan direction: an unknown scan direction 9, read as stored (warning)", "1 warning"},
        {"turned 90", with([](Header& h) { h.set(ct::file::kScanDirectionOffset, 6); }),
         "scan direction: turned 90 degrees (orientation 6)", "whole"},
        {"reserved bytes", with([](Header& h) { h.set(100, 1).set(101, 2).set(2000, 3); }),
         "reserved bytes: 3 bytes not zero, at 100-101, 2000 (warning)", "1 warning"},
        {"name with a tab", with([](Header& h) { h.text(0, "a\tb"); }),
         "name: 1 control character, the first at offset 1 (warning)", "1 warning"},
        {"printable name", with([](Header& h) { h.text(0, "caf\xe9"); }),
         "name: \"caf\xc3\xa9\", printable", "whole"},
        {"resolution of 1 ppi", with([](Header& h) {
             // 3 rows over 3 inches and 4 columns over 4 inches give 1 ppi on both axes, well
             // formed but below the plausible range.
             h.text(ct::file::kPhysicalHeightOffset, "+.30000000E+01+.40000000E+01");
         }),
         "resolution: 1x1 ppi: implausible, outside 10 to 24000 ppi (warning)", "1 warning"},
        {"the module's sizes", with([](Header& h) {
             // ctFile leaves the units at inches, so they are set to millimetres for the fixed
             // sizes to give the resolution in the message.
             h.set(ct::file::kUnitsOffset, 0)
                 .text(ct::file::kPhysicalHeightOffset, ct::file::kSavedPhysicalSizes);
         }),
         "resolution: 29.77x28.58 ppi: the module's fixed physical sizes, not the scan's "
         "resolution (warning)",
         "1 warning"},
        {"odd width unpadded", ctFile([](Header&) {}, 5, 3),
         "readers: ctfilter, KImageFormats; not ImageMagick (it wants a pad byte after each line "
         "of an odd width) (warning)",
         "1 warning"},
        {"cut header", Bytes(whole.begin(), whole.begin() + 1500),
         "header: truncated header (damaged)", "damaged"},
        {"tiny", Bytes(10, 'x'), "header: too short to be a CT file (10 bytes) (damaged)",
         "damaged"},
    };
    // The paths and the output of the single runs are kept for the combined run after the loop.
    std::vector<std::string> paths;
    std::string each;
    int wholeFiles = 0;
    int warnedFiles = 0;
    int damagedFiles = 0;
    for (const InspectRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Numbered by position, so that each file has a name of its own and is still there for the
        // combined run.
        const std::string path = tempPath("file-" + std::to_string(paths.size()) + ".sct");
        paths.push_back(path);
        writeBytes(path, row.file);
        const CtconvRun run = runCtconv({"inspect", path});
        each += run.out;
        // The three counters add up the verdicts as the combined summary should: a file with both
        // warnings and damage counts as damaged.
        wholeFiles += row.verdict == "whole" ? 1 : 0;
        damagedFiles += row.verdict == "damaged" ? 1 : 0;
        warnedFiles += row.verdict != "whole" && row.verdict != "damaged" ? 1 : 0;
        // The path in front and the newline behind make this a match of the complete line, so
        // extra text at the end of a check would fail.
        EXPECT_NE(run.out.find(path + ": " + row.line + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(path + ": " + row.verdict + "\n"), std::string::npos) << run.out;
        // Warnings alone leave the exit status at 0; damage makes it 1.
        EXPECT_EQ(run.status, row.verdict == "damaged" ? 1 : 0);
        const bool damaged = row.verdict == "damaged";
        const bool warned = !damaged && row.verdict != "whole";
        // The flags become 0 or 1 in the text, and exactly one of them is set for a single file.
        EXPECT_EQ(run.err, "ctconv: " + std::to_string(!damaged && !warned) + " whole, " +
                               std::to_string(warned) + " with warnings, " +
                               std::to_string(damaged) + " damaged\n");
    }
    // All of them in one run (one reader for every file) say of each what
    // it said alone: nothing of one file is left for the next.
    std::vector<std::string> arguments = {"inspect"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const CtconvRun all = runCtconv(arguments);
    // The summary is on stderr, so stdout is just the check lines and can be compared with the
    // joined output of the single runs.
    EXPECT_EQ(all.out, each);
    EXPECT_EQ(all.err, "ctconv: " + std::to_string(wholeFiles) + " whole, " +
                           std::to_string(warnedFiles) + " with warnings, " +
                           std::to_string(damagedFiles) + " damaged\n");
    // One damaged file among the others is enough for a status of 1.
    EXPECT_EQ(all.status, 1);
}

TEST(CtconvInspect, FoldersPixelsAndJsonLines) {
    // tempPath serves here just to find the test's folder; "x" itself is not created.
    const std::string folder = folderOf(tempPath("x"));
    ASSERT_EQ(mkdir((folder + "/archive").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder + "/archive/b").c_str(), 0777), 0);
    writeBytes(folder + "/archive/a.sct", plainFile());
    // One level further down and with an upper-case extension, so it is found only if the walk
    // descends and ignores case.
    writeBytes(folder + "/archive/b/c.CT", plainFile());
    writeBytes(folder + "/archive/b/notes.txt", Bytes(5, 'x'));
    // Whole by its size, but the module's line-length rule reads a file of
    // stray bytes: --pixels reads it all the same. A gray file's rows come
    // from the host core.
    const CtconvRun plain = runCtconv({"inspect", "--pixels", "-r", folder + "/archive"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(folder + "/archive/a.sct: pixel data: every row read through the "
                                      "module\n"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find(folder + "/archive/b/c.CT: whole\n"), std::string::npos);
    EXPECT_EQ(plain.out.find("notes.txt"), std::string::npos) << "only .sct and .ct files";
    // Two files in the count: the text file is left out altogether rather than reported as
    // damaged.
    EXPECT_EQ(plain.err, "ctconv: 2 whole, 0 with warnings, 0 damaged\n");

    // Without -r a folder is treated as a file that cannot be inspected, so it is damaged and the
    // status is 1.
    const CtconvRun notWalked = runCtconv({"inspect", folder + "/archive"});
    EXPECT_EQ(notWalked.status, 1);
    EXPECT_NE(notWalked.out.find("file: a folder: give -r to inspect the files in it (damaged)"),
              std::string::npos)
        << notWalked.out;

    // The missing file comes second, so the first shows that a good file is still reported in a
    // run that fails.
    const CtconvRun json =
        runCtconv({"inspect", "--json", folder + "/archive/a.sct", folder + "/missing.sct"});
    EXPECT_EQ(json.status, 1);
    // A prefix test, since the remaining checks of the file follow on the same line. The quotes
    // around CT are part of the result text and so appear escaped in the JSON.
    EXPECT_EQ(json.out.rfind("{\"file\":\"" + folder +
                                 "/archive/a.sct\",\"verdict\":\"whole\",\"warnings\":0,"
                                 "\"checks\":[{\"check\":\"type tag\",\"result\":\"\\\"CT\\\" "
                                 "(continuous tone)\",\"level\":\"ok\"},",
                             0),
              0u)
        << json.out;
    // The newline in front shows that each file has an object on a line of its own. A file that
    // cannot be opened gets the same form, with a single check named "file" that gives the
    // system's reason.
    EXPECT_NE(json.out.find("\n{\"file\":\"" + folder +
                            "/missing.sct\",\"verdict\":\"damaged\",\"warnings\":0,\"checks\":["
                            "{\"check\":\"file\",\"result\":\"cannot open: No such file or "
                            "directory\",\"level\":\"damaged\"}]}\n"),
              std::string::npos)
        << json.out;
}

} // namespace
