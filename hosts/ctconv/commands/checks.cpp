// SPDX-License-Identifier: MIT
// ctconv inspect's checks of a header.
#include "hosts/ctconv/commands/checks.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/format/ctformat.h"
#include "hostcore/header_facts.h"
#include "hostcore/resolution.h"
#include "hostcore/words.h"

namespace ctconv {

namespace {

using namespace ct::file;

// Plausible resolutions, in pixels per inch: below the lowest a prepress
// scan is made at, above the optics of any drum or flatbed scanner.
constexpr double kLeastPlausiblePpi = 10.0;
constexpr double kMostPlausiblePpi = 24000.0;
// The most one direction's resolution may be of the other's.
constexpr double kMostPlausibleAspect = 8.0;
// The checks of a whole header, and a few more for the caller's (the pixel
// data): room set aside once.
constexpr size_t kChecksOfAHeader = 12;
// Reserved runs reported one by one, at most.
constexpr int kReservedRunsShown = 3;

// Five characters with the closing null, as in "0x0A", so the buffer has room to spare.
std::string hexByte(uint8_t byte) {
    char text[8];
    snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Bytes are taken as Latin-1: 0x00 to 0x1F and 0x7F to 0x9F are control codes, and from 0xA0 up
// they are characters again.
bool printableByte(uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
}

// The two tag bytes as shown: letters as they are, others in hexadecimal.
std::string tagText(uint8_t a, uint8_t b) {
    // The bytes are shown as letters only when both are visible ASCII; a space does not count as
    // visible. One odd byte puts both in hexadecimal, so 'C' followed by a zero byte reads 0x43
    // 0x00.
    if (a > 0x20 && a < 0x7F && b > 0x20 && b < 0x7F) {
        return std::string("\"") + static_cast<char>(a) + static_cast<char>(b) + "\"";
    }
    return hexByte(a) + " " + hexByte(b);
}

// Both letters are Ok, one is a Warning because the module still takes it, and neither is Damaged.
// The header must be whole, which inspectHeader makes sure of before it calls.
void checkTag(const uint8_t* header, int64_t fileSize, Inspection* out) {
    const uint8_t a = header[kTagOffset];
    const uint8_t b = header[kTagOffset + 1];
    if (a == kTagFirst && b == kTagSecond) {
        addCheck(out, "type tag", "\"CT\" (continuous tone)", CheckLevel::Ok);
    } else if (a == kTagFirst || b == kTagSecond) {
        addCheck(out, "type tag",
                 tagText(a, b) + ": one letter of \"CT\" (the module reads it, other readers "
                                 "want both)",
                 CheckLevel::Warning);
    } else {
        // With neither letter matching and a whole header, fileTypeWords cannot return an empty
        // string here. A tag of LW gives "LW" in quotes followed by "a linework (LW) file: only
        // continuous-tone (CT) files are read".
        const std::string words =
            ct::client::fileTypeWords(header, static_cast<size_t>(kHeaderSize), fileSize);
        addCheck(out, "type tag", tagText(a, b) + ": " + words, CheckLevel::Damaged);
    }
}

void checkUnits(uint8_t units, Inspection* out) {
    if (units == kUnitsMillimetres || units == kUnitsInches) {
        addCheck(out, "units", ct::client::unitsWords(units), CheckLevel::Ok);
    } else {
        addCheck(out, "units", std::to_string(units) + ": neither millimetres (0) nor inches (1)",
                 CheckLevel::Damaged);
    }
}

// Null marks a number of separations that is not read; a caller must test for it before using the
// text.
const char* kindOf(int separations) {
    switch (separations) {
    case kSeparationsGray:
        return "gray";
    case kSeparationsRgb:
        return "RGB";
    case kSeparationsCmyk:
        return "CMYK";
    default:
        return nullptr;
    }
}

void checkSeparations(const HeaderValues& v, Inspection* out) {
    const int count = v.separations;
    // The first mask byte is the high one. Bytes 0x00 and 0x0F make 0x000F, and the loop below
    // counts 4 bits in it, one for each separation named.
    const unsigned mask = (unsigned{v.mask[0]} << 8) | v.mask[1];
    int bits = 0;
    for (unsigned m = mask; m != 0; m >>= 1) {
        bits += static_cast<int>(m & 1u);
    }
    char maskText[16];
    snprintf(maskText, sizeof maskText, "0x%04X", mask);
    const std::string maskWords =
        std::string("mask ") + maskText + " (" + std::to_string(bits) + " bits)";
    const char* kind = kindOf(count);
    if (kind == nullptr) {
        // The count is judged first because the branches below append the kind to their text, and
        // a null pointer cannot be appended to a string.
        addCheck(out, "separations",
                 std::to_string(count) + ", " + maskWords +
                     ": only 1 (gray), 3 (RGB) and 4 (CMYK) are read",
                 CheckLevel::Damaged);
    } else if (v.mask[0] != kMaskFirst || static_cast<int8_t>(v.mask[1]) <= 0) {
        // The second byte is tested as a signed one, so 0x80 to 0xFF come out negative and fail
        // together with 0. refusalWords makes the same test, so both call the same masks bad.
        addCheck(out, "separations",
                 std::to_string(count) + " (" + kind + "), " + maskWords +
                     ": the first mask byte must be 0 and the second 1 to 127",
                 CheckLevel::Damaged);
    } else if (bits != count) {
        // A mask valid in form but at odds with the count is only a warning: 3 separations with
        // mask 0x000F is reported as naming 4.
        addCheck(out, "separations",
                 std::to_string(count) + " (" + kind + "), " + maskWords + ": the mask names " +
                     std::to_string(bits) + " separations",
                 CheckLevel::Warning);
    } else {
        addCheck(out, "separations", std::to_string(count) + " (" + kind + "), " + maskWords,
                 CheckLevel::Ok);
    }
}

// A pixel count as the format writes it: "+" and 11 decimal digits.
bool strictCount(const uint8_t* header, int64_t offset) {
    // The sign sits at the offset itself and the digits follow from offset + 1, so the header must
    // reach offset + kPixelCountDigits.
    if (header[offset] != kFieldSign) {
        return false;
    }
    for (int i = 1; i <= kPixelCountDigits; ++i) {
        const uint8_t c = header[offset + i];
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Every number field is looked at before anything is reported, so one check lists the faults of
// several fields. Within a field only the first fault is named, since a value means nothing until
// its sign and digits have been accepted.
void checkFields(const uint8_t* header, const HeaderValues& v, Inspection* out) {
    std::vector<std::string> damaged;
    std::vector<std::string> loose;
    const auto count = [&](const char* what, int64_t offset, bool sign, bool parsed,
                           int32_t value) {
        if (!sign) {
            damaged.push_back(std::string(what) + " has no \"+\" sign");
        } else if (!parsed) {
            damaged.push_back(std::string(what) + "'s digits hold no 32-bit number");
        } else if (value < 0) {
            // Zero passes this test; checkSize is where a width or height of 0 is reported as
            // damage.
            damaged.push_back(std::string(what) + " is negative");
        } else if (!strictCount(header, offset)) {
            // The number could be read, but not in the strict form of a sign and 11 digits, so
            // this is a warning and not damage.
            loose.push_back(std::string(what) + " is not 11 digits");
        }
    };
    const auto size = [&](const char* what, bool sign, bool parsed, double value) {
        if (!sign) {
            damaged.push_back(std::string(what) + " has no \"+\" sign");
        } else if (!parsed) {
            damaged.push_back(std::string(what) + "'s digits hold no number");
        } else if (!(value > 0.0) || !std::isfinite(value)) {
            // Written as !(value > 0.0) so that a NaN, for which every ordered comparison is
            // false, is caught along with zero and negative sizes; isfinite then catches infinity.
            damaged.push_back(std::string(what) + " is not a positive number");
        }
    };
    count("the height", kHeightOffset, v.heightSigned, v.heightParsed, v.height);
    count("the width", kWidthOffset, v.widthSigned, v.widthParsed, v.width);
    size("the physical height", v.physicalHeightSigned, v.physicalHeightParsed, v.physicalHeight);
    size("the physical width", v.physicalWidthSigned, v.physicalWidthParsed, v.physicalWidth);
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) {
            text += (text.empty() ? "" : "; ") + part;
        }
        return text;
    };
    // Damage hides the looser findings: if the height has no sign and the width is merely not 11
    // digits, only the height is mentioned.
    if (!damaged.empty()) {
        addCheck(out, "number fields", joined(damaged), CheckLevel::Damaged);
    } else if (!loose.empty()) {
        addCheck(out, "number fields", joined(loose), CheckLevel::Warning);
    } else {
        addCheck(out, "number fields", "well formed", CheckLevel::Ok);
    }
}

// The pixel data against the header; the line length the file holds in
// *padded (true: width + 1).
void checkSize(const HeaderValues& v, int64_t fileSize, bool* padded, bool* whole,
               Inspection* out) {
    *padded = false;
    *whole = false;
    // Sizes are compared only when both counts were parsed and every factor is positive. On this
    // return *whole stays false, so checkReaders counts the file as unsound for the other readers.
    if (!v.widthParsed || !v.heightParsed || v.width <= 0 || v.height <= 0 || v.separations <= 0) {
        addCheck(out, "size",
                 std::to_string(fileSize) + " bytes: the header gives no pixel data to compare",
                 CheckLevel::Damaged);
        return;
    }
    const int64_t data = fileSize - kHeaderSize;
    int64_t rows = 0;
    int64_t unpadded = 0;
    int64_t paddedSize = 0;
    // A row holds one line per separation, so rows here counts lines. Height 100, 4 separations
    // and width 5 give 400 lines, 2000 bytes unpadded and 2400 padded. The width is widened before
    // 1 is added, so the largest 32-bit width does not overflow.
    if (!multiply(v.height, v.separations, &rows) || !multiply(rows, v.width, &unpadded) ||
        !multiply(rows, int64_t{v.width} + 1, &paddedSize)) {
        addCheck(out, "size", "the header's rows do not fit in 64 bits", CheckLevel::Damaged);
        return;
    }
    const std::string layout =
        std::to_string(v.height) + " rows of " + std::to_string(v.separations) + " lines of ";
    // The two exact sizes are tried before the ranges around them. With 2000 unpadded and 2400
    // padded, 1500 bytes are short by 500, 2100 are 100 past the unpadded data, and 2500 are 100
    // past the padded data. Only an exact match sets *whole.
    if (data == unpadded) {
        *whole = true;
        addCheck(out, "size",
                 "whole, no pad bytes (" + layout + std::to_string(v.width) + " bytes)",
                 CheckLevel::Ok);
    } else if (data == paddedSize) {
        *whole = true;
        *padded = true;
        // A pad byte rounds an odd line up to an even length, as 5 to 6. At width 4 it would make
        // lines of 5, hence the warning.
        const bool even = v.width % 2 == 0;
        addCheck(out, "size",
                 "whole, a pad byte after each line (" + layout + std::to_string(v.width + 1) +
                     " bytes)" + (even ? ": an even width, which other readers never pad" : ""),
                 even ? CheckLevel::Warning : CheckLevel::Ok);
    } else if (data < unpadded) {
        addCheck(out, "size",
                 "short by " + std::to_string(unpadded - std::max<int64_t>(data, 0)) + " bytes (" +
                     std::to_string(std::max<int64_t>(data, 0)) + " of " +
                     std::to_string(unpadded) + " bytes of pixel data)",
                 CheckLevel::Damaged);
    } else if (data < paddedSize) {
        addCheck(out, "size",
                 std::to_string(data - unpadded) + " bytes past the end of the unpadded pixel data",
                 CheckLevel::Warning);
    } else {
        *padded = true;
        // The lines are taken as padded, but *whole stays false because of the extra bytes.
        addCheck(out, "size",
                 std::to_string(data - paddedSize) + " bytes past the end of the padded pixel data",
                 CheckLevel::Warning);
    }
}

void checkScanDirection(uint8_t direction, Inspection* out) {
    if (direction < kScanDirectionCount) {
        addCheck(out, "scan direction",
                 ct::client::scanDirectionWords(direction) + " (orientation " +
                     std::to_string(ct::client::orientationOfScanDirection(direction)) + ")",
                 CheckLevel::Ok);
    } else {
        // No orientation is given for an unknown value; the rows are taken in stored order, so
        // this is no more than a warning.
        addCheck(out, "scan direction",
                 ct::client::scanDirectionWords(direction) + ", read as stored",
                 CheckLevel::Warning);
    }
}

// Collects the non-zero bytes of the reserved areas into runs of neighbours. Bytes set at 2000,
// 2001 and 2005 make two runs and read "3 bytes not zero, at 2000-2001, 2005".
void checkReserved(const uint8_t* header, Inspection* out) {
    struct Run {
        int64_t first;
        int64_t last;
    };
    std::vector<Run> runs;
    int64_t total = 0;
    // The range is half open: the byte at `to` is not looked at.
    const auto scan = [&](int64_t from, int64_t to) {
        // Almost every header has these bytes zero: one comparison with
        // zeros (the C library's, many bytes a step) before any byte is
        // looked at one by one.
        static const uint8_t zeros[kHeaderSize] = {};
        if (memcmp(header + from, zeros, static_cast<size_t>(to - from)) == 0) {
            return;
        }
        for (int64_t i = from; i < to; ++i) {
            if (header[i] == 0) {
                continue;
            }
            ++total;
            // Only the last run can grow, which works because offsets are visited in ascending
            // order; the two scans below must keep that order.
            if (!runs.empty() && runs.back().last == i - 1) {
                runs.back().last = i;
            } else {
                runs.push_back({i, i});
            }
        }
    };
    // The reserved bytes lie in two stretches, from the end of the tag up to the units and from
    // after the scan direction to the header's end. The fields between them are left to the other
    // checks.
    scan(kTagOffset + kTagLength, kUnitsOffset);
    scan(kScanDirectionOffset + 1, kHeaderSize);
    if (runs.empty()) {
        addCheck(out, "reserved bytes", "zero", CheckLevel::Ok);
        return;
    }
    std::string where;
    for (size_t k = 0; k < runs.size() && k < static_cast<size_t>(kReservedRunsShown); ++k) {
        where += (where.empty() ? "" : ", ") + std::to_string(runs[k].first);
        if (runs[k].last != runs[k].first) {
            where += "-" + std::to_string(runs[k].last);
        }
    }
    // The total still counts the bytes of the runs left out of the list.
    if (runs.size() > static_cast<size_t>(kReservedRunsShown)) {
        where += ", ...";
    }
    addCheck(out, "reserved bytes",
             std::to_string(total) + (total == 1 ? " byte" : " bytes") + " not zero, at " + where,
             CheckLevel::Warning);
}

void checkName(const uint8_t* header, Inspection* out) {
    const std::string bytes = ct::client::nameFieldBytes(header);
    // Positions within the bytes nameFieldBytes returns; the first of them is the offset in the
    // message.
    std::vector<size_t> odd;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!printableByte(static_cast<uint8_t>(bytes[i]))) {
            odd.push_back(i);
        }
    }
    if (bytes.empty()) {
        addCheck(out, "name", "empty", CheckLevel::Ok);
    } else if (odd.empty()) {
        // The name itself is shown only when it has no control characters. Otherwise the message
        // gives a count and a position, so no control byte is passed on to the output.
        addCheck(out, "name", "\"" + ct::client::latin1ToUtf8(bytes) + "\", printable",
                 CheckLevel::Ok);
    } else {
        addCheck(out, "name",
                 std::to_string(odd.size()) + " control " +
                     (odd.size() == 1 ? "character" : "characters") + ", the first at offset " +
                     std::to_string(odd[0]),
                 CheckLevel::Warning);
    }
}

void checkResolution(const uint8_t* header, Inspection* out) {
    const ct::client::Resolution r = ct::client::headerResolution(header);
    if (!r.known()) {
        addCheck(out, "resolution", "unknown: the physical sizes give none", CheckLevel::Warning);
        return;
    }
    const std::string text = ct::client::resolutionText(r);
    // This comes before the plausibility tests because the fixed sizes can give a believable
    // figure that says nothing of the scan. Units and size bytes must both match what the module
    // saves.
    if (header[kUnitsOffset] == kSavedUnits &&
        memcmp(header + kPhysicalHeightOffset, kSavedPhysicalSizes,
               static_cast<size_t>(kSavedPhysicalSizesLength)) == 0) {
        addCheck(out, "resolution",
                 text + ": the module's fixed physical sizes, not the scan's resolution",
                 CheckLevel::Warning);
        return;
    }
    // The lower and the higher of the two directions are enough for the tests below: 5 by 300 ppi
    // fails on its lower value alone.
    const double low = std::min(r.x, r.y);
    const double high = std::max(r.x, r.y);
    if (low < kLeastPlausiblePpi || high > kMostPlausiblePpi) {
        // The limits are written out in this text and the ratio in the next, so a change to the
        // constants must be made in the messages too.
        addCheck(out, "resolution", text + ": implausible, outside 10 to 24000 ppi",
                 CheckLevel::Warning);
    } else if (high > low * kMostPlausibleAspect) {
        // Multiplying avoids a division: 300 by 3000 ppi is implausible because 3000 exceeds 2400,
        // while exactly 8 times passes.
        addCheck(out, "resolution",
                 text + ": implausible, one direction more than 8 times the other",
                 CheckLevel::Warning);
    } else {
        addCheck(out, "resolution", text, CheckLevel::Ok);
    }
}

void checkReaders(const HeaderValues& v, bool whole, bool padded, const std::string& refusal,
                  Inspection* out) {
    // Both letters are wanted here, though the module takes a file with just one of them.
    const bool tagged = v.tag[0] == kTagFirst && v.tag[1] == kTagSecond;
    const int count = v.separations;
    // A non-zero first mask byte becomes -1, which equals none of the masks compared below.
    const int mask = v.mask[0] == 0 ? v.mask[1] : -1;
    const bool odd = v.width % 2 != 0;
    std::vector<std::string> yes;
    std::vector<std::string> no;
    // The module's own answer comes from the caller as refusal words, empty when it reads the
    // file; it is not worked out from the other checks.
    if (refusal.empty()) {
        yes.push_back("ctfilter");
    } else {
        no.push_back("ctfilter (" + refusal + ")");
    }
    const bool sound = tagged && whole && (v.units == 0 || v.units == 1);
    // ImageMagick: gray, RGB, CMYK of mask 15; a pad byte after each line of
    // an odd width, none at an even one.
    if (!sound || (count != 1 && count != 3 && !(count == 4 && mask == kMaskCmyk))) {
        // Gray and RGB are accepted whatever their mask; only 4 separations need mask 15.
        no.push_back("ImageMagick (not a file it reads)");
    } else if (odd && !padded) {
        no.push_back("ImageMagick (it wants a pad byte after each line of an odd width)");
    } else if (!odd && padded) {
        no.push_back("ImageMagick (it reads no pad byte at an even width)");
    } else {
        yes.push_back("ImageMagick");
    }
    // KImageFormats: masks 8, 7 and 15 for 1, 3 and 4 separations; no pad
    // bytes.
    const bool kifMask = (count == 1 && mask == kMaskGray) || (count == 3 && mask == kMaskRgb) ||
                         (count == 4 && mask == kMaskCmyk);
    // Stricter than the test above: each count must come with its own mask, so a gray file with
    // mask 1 is refused here but not there.
    if (!sound || !kifMask) {
        no.push_back("KImageFormats (not a file it reads: masks 8, 7 and 15 only)");
    } else if (padded) {
        no.push_back("KImageFormats (it reads no pad bytes)");
    } else {
        yes.push_back("KImageFormats");
    }
    std::string text;
    for (const std::string& r : yes) {
        text += (text.empty() ? "" : ", ") + r;
    }
    if (text.empty()) {
        text = "none";
    }
    if (!no.empty()) {
        text += "; not";
        for (size_t k = 0; k < no.size(); ++k) {
            text += (k == 0 ? " " : ", ") + no[k];
        }
    }
    // Only the module's refusal counts as damage. An odd width never gets Ok, because ImageMagick
    // wants the pad byte that KImageFormats cannot take: a sound CMYK file of width 5 with pad
    // bytes suits the first, without them the second.
    addCheck(out, "readers", text,
             !refusal.empty() ? CheckLevel::Damaged
             : no.empty()     ? CheckLevel::Ok
                              : CheckLevel::Warning);
}

} // namespace

// Every finding goes through here, so the list, the warning count and the verdict stay in step.
// The verdict only ever rises, which relies on CheckLevel's values being ordered from Ok to
// Damaged. Damaged findings are not added to the warning count.
void addCheck(Inspection* inspection, const char* name, const std::string& result,
              CheckLevel level) {
    inspection->checks.push_back(Check{name, result, level});
    if (level == CheckLevel::Warning) {
        ++inspection->warnings;
    }
    if (level > inspection->verdict) {
        inspection->verdict = level;
    }
}

Inspection inspectHeader(const uint8_t* header, size_t length, int64_t fileSize,
                         const std::string& refusal) {
    Inspection out;
    out.checks.reserve(kChecksOfAHeader);
    // The checks below index the header without testing its length, so anything shorter than a
    // whole header must stop here with this single finding.
    if (header == nullptr || length < static_cast<size_t>(kHeaderSize) || fileSize < kHeaderSize) {
        const std::string words =
            ct::client::fileTypeWords(header, header != nullptr ? length : 0, fileSize);
        // The words are empty when the file is long enough and the tag fits but fewer header bytes
        // were handed in: 100 bytes of a 5000-byte file give "cut short (5000 bytes)". A 50-byte
        // file gets "too short to be a CT file (50 bytes)" instead.
        addCheck(&out, "header",
                 words.empty() ? "cut short (" + std::to_string(fileSize) + " bytes)" : words,
                 CheckLevel::Damaged);
        return out;
    }
    const HeaderValues v = readHeaderValues(header);
    // A damaged finding does not stop the later checks, so one inspection shows as many faults as
    // it can.
    checkTag(header, fileSize, &out);
    checkUnits(v.units, &out);
    checkSeparations(v, &out);
    checkFields(header, v, &out);
    bool padded = false;
    bool whole = false;
    // Must run before checkReaders, which judges the other readers by the whole and padded flags
    // set here.
    checkSize(v, fileSize, &padded, &whole, &out);
    checkScanDirection(header[kScanDirectionOffset], &out);
    checkReserved(header, &out);
    checkName(header, &out);
    checkResolution(header, &out);
    checkReaders(v, whole, padded, refusal, &out);
    return out;
}

} // namespace ctconv
