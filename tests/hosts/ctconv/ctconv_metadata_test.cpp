// SPDX-License-Identifier: MIT
// What ctconv shows and carries of a header beside the image: the name
// field, the scan direction and the units, in info's text and JSON.
#include <string>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "tests/support/ctconv.h"

namespace {

using namespace ct::test;

// A 3 x 2 RGB file at 1 inch by 1 inch (3x2 ppi), with bytes changed by
// `edit`.
template <typename Edit>
Bytes ctFile(Edit edit) {
    Header header = Header::saverStyle(3, 2);
    header.set(ct::file::kUnitsOffset, ct::file::kUnitsInches)
        .text(ct::file::kPhysicalHeightOffset, "+.10000000E+01+.10000000E+01");
    edit(header);
    return fileBytes(header, Bytes(3 * 2 * 3, 0x40));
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
        writeBytes(path, ctFile([&](Header& h) {
                       h.text(ct::file::kNameOffset, c.name)
                           .set(ct::file::kScanDirectionOffset, c.direction)
                           .set(ct::file::kUnitsOffset, c.units);
                   }));
        const CtconvRun text = runCtconv({"info", path});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.out, path + ": 3x2, 24 bpp, " + c.text + "\n");
        EXPECT_EQ(text.err, c.err.empty() ? "" : "ctconv: " + path + c.err);
        const CtconvRun json = runCtconv({"info", "--json", path});
        EXPECT_EQ(json.status, 0) << json.err;
        const std::string tail = "\"colour\":\"RGB\",\"separations\":3" + c.json + "}\n";
        ASSERT_GE(json.out.size(), tail.size());
        EXPECT_EQ(json.out.substr(json.out.size() - tail.size()), tail) << json.out;
    }
}

} // namespace
