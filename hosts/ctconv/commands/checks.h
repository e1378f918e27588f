// SPDX-License-Identifier: MIT
// The checks ctconv inspect makes of a file, one result a check, as a pure
// function of the file's header bytes, its size and what the host core made
// of it, so that they can be tested and fuzzed on bytes alone.
//
//   type tag        "CT"; either letter alone (the module reads it, other
//                   readers do not); another type of the family; no tag
//   units           0 millimetres or 1 inches
//   separations     the count against the mask's bits (both mask bytes, at
//                   most 16); 1, 3 and 4 named gray, RGB and CMYK
//   number fields   each pixel count a "+" and 11 digits, each physical size
//                   a "+" and a number; which is not
//   size            the file's size against the header's rows and line
//                   length: whole without or with pad bytes, short by N
//                   bytes, N bytes past the end
//   scan direction  0 to 7 named; others unknown
//   reserved bytes  zero, or where they are not
//   name            printable Latin-1, or where it is not
//   resolution      known and plausible: from 10 to 24,000 pixels per inch
//                   (below, a scan of no use; above, past any scanner's
//                   optics), neither direction more than 8 times the other,
//                   and not the module's fixed physical sizes (a file
//                   written without a resolution)
//   readers         which common readers read the file as it is: ctfilter
//                   (this host core), ImageMagick (gray, RGB, CMYK of mask
//                   15; a pad byte after each line of an odd width),
//                   KImageFormats (masks 8, 7, 15; no pad bytes)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ctconv {

enum class CheckLevel { Ok, Warning, Damaged };

struct Check {
    const char* name; // "type tag", "units", ...
    std::string result;
    CheckLevel level = CheckLevel::Ok;
};

struct Inspection {
    std::vector<Check> checks;
    CheckLevel verdict = CheckLevel::Ok; // the worst of the checks
    int warnings = 0;
};

// The checks of a file of `fileSize` bytes whose first `length` bytes (at
// most the header's 2048) are `header`. `refusal` is the host core's words
// for a file it does not read, empty when it reads it.
Inspection inspectHeader(const uint8_t* header, size_t length, int64_t fileSize,
                         const std::string& refusal);

// Adds a check and keeps the verdict.
void addCheck(Inspection* inspection, const char* name, const std::string& result,
              CheckLevel level);

} // namespace ctconv
