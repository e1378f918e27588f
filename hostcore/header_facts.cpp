// SPDX-License-Identifier: MIT
// The header's name, scan direction, units and type tag.
#include "hostcore/header_facts.h"

#include <stdio.h>

#include "base/format/ctformat.h"

namespace ct::client {

namespace {

using namespace ct::file;

// TIFF/EXIF orientation of each scan direction, by its value.
constexpr int kOrientations[kScanDirectionCount] = {1, 4, 2, 3, 5, 8, 6, 7};

// Indexed by the same scan direction as kOrientations, so both tables must keep one order: entry 5
// is orientation 8 there and "turned 270 degrees" here.
constexpr const char* kDirectionWords[kScanDirectionCount] = {
    "as stored",  "flipped top to bottom", "mirrored left to right", "turned 180 degrees",
    "transposed", "turned 270 degrees",    "turned 90 degrees",      "transversed",
};

// One code point decoded from UTF-8 at text[*i] (no overlong forms,
// surrogates or values past U+10FFFF); -1 when the bytes are not UTF-8.
long nextCodePoint(const std::string& text, size_t* i) {
    // *i must be below text.size(), as the first byte is read unchecked. It moves only on success;
    // after -1 it still points at the bad sequence.
    const size_t n = text.size();
    const unsigned char first = static_cast<unsigned char>(text[*i]);
    if (first < 0x80) {
        ++*i;
        return first;
    }
    int extra;
    long value;
    long least;
    // The leading one bits give the sequence's length and the low bits start the value. A stray
    // continuation byte such as 0x80, or a lead of 0xF8 and up, matches no case and is refused.
    if ((first & 0xE0) == 0xC0) {
        extra = 1;
        value = first & 0x1F;
        least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        extra = 2;
        value = first & 0x0F;
        least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        extra = 3;
        value = first & 0x07;
        least = 0x10000;
    } else {
        return -1;
    }
    // The lead byte counts in n - *i: a two-byte form with just its lead left gives 1 <= 1 and is
    // refused before the loop reads past the end.
    if (n - *i <= static_cast<size_t>(extra)) {
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[*i + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            return -1;
        }
        // For 0xC3 0xA9, 0x03 shifted by six is 0xC0, and adding the bits 0x29 gives 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    // `least` catches the overlong forms: 0xC0 0x80 decodes to 0, below 0x80.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return -1;
    }
    *i += static_cast<size_t>(extra) + 1;
    return value;
}

} // namespace

bool HeaderFacts::scanDirectionKnown() const {
    return scanDirection < kScanDirectionCount;
}

int HeaderFacts::orientation() const {
    // The check also keeps the index inside the table, as the stored byte can be up to 255.
    return scanDirectionKnown() ? kOrientations[scanDirection] : 1;
}

std::string nameFieldBytes(const uint8_t* header) {
    size_t end = 0;
    // A name that fills the field has no zero after it, so the length bound ends the scan.
    while (end < static_cast<size_t>(kNameLength) && header[kNameOffset + end] != 0) {
        ++end;
    }
    // A field of spaces alone ends up as an empty name; spaces inside a name stay.
    while (end > 0 && header[kNameOffset + end - 1] == ' ') {
        --end;
    }
    return std::string(reinterpret_cast<const char*>(header + kNameOffset), end);
}

HeaderFacts headerFacts(const uint8_t* header) {
    HeaderFacts facts;
    facts.name = latin1ToUtf8(nameFieldBytes(header));
    facts.scanDirection = header[kScanDirectionOffset];
    facts.units = header[kUnitsOffset];
    facts.tag[0] = static_cast<char>(header[kTagOffset]);
    facts.tag[1] = static_cast<char>(header[kTagOffset + 1]);
    return facts;
}

int orientationOfScanDirection(int scanDirection) {
    // Unlike HeaderFacts::orientation(), this gives 0 for an unknown direction, so a caller can
    // tell it from "as stored", which is 1.
    if (scanDirection < 0 || scanDirection >= kScanDirectionCount) {
        return 0;
    }
    return kOrientations[scanDirection];
}

int scanDirectionOfOrientation(int orientation) {
    // The table holds each of 1 to 8 once, so a match is unique: orientation 8 is found at index
    // 5.
    for (int direction = 0; direction < kScanDirectionCount; ++direction) {
        if (kOrientations[direction] == orientation) {
            return direction;
        }
    }
    return -1;
}

std::string scanDirectionWords(int scanDirection) {
    if (scanDirection >= 0 && scanDirection < kScanDirectionCount) {
        return kDirectionWords[scanDirection];
    }
    return "an unknown scan direction " + std::to_string(scanDirection);
}

std::string unknownScanDirectionNote(int scanDirection) {
    return "note: " + scanDirectionWords(scanDirection) + ", read as stored";
}

std::string unitsWords(int units) {
    if (units == kUnitsMillimetres) {
        return "millimetres";
    }
    if (units == kUnitsInches) {
        return "inches";
    }
    return "units " + std::to_string(units);
}

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        if (nextCodePoint(text, &i) < 0) {
            return false;
        }
    }
    return true;
}

std::string latin1ToUtf8(const std::string& latin1) {
    std::string out;
    // A Latin-1 byte takes at most two bytes in UTF-8, so the string never has to grow again.
    out.reserve(latin1.size() * 2);
    for (const char c : latin1) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // 0xE9 becomes 0xC3 (0xC0 with the top two bits, 3) and 0xA9 (0x80 with the low six,
            // 0x29).
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

bool nameForField(const std::string& utf8, std::string* latin1, std::string* error) {
    // Gathered aside, so that *latin1 is left untouched when the name is refused.
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
        const long c = nextCodePoint(utf8, &i);
        if (c < 0) {
            *error = "the name is not UTF-8 text";
            return false;
        }
        // nameFieldBytes() stops at the first zero, so a name holding one would be read back cut
        // short.
        if (c == 0) {
            *error = "the name holds a zero byte";
            return false;
        }
        if (c > 0xFF) {
            char code[24];
            snprintf(code, sizeof code, "U+%04lX", static_cast<unsigned long>(c));
            *error = std::string("the name holds ") + code +
                     ", outside Latin-1: the header's name field holds Latin-1 text only";
            return false;
        }
        bytes += static_cast<char>(static_cast<unsigned char>(c));
    }
    // Counted after the conversion, one byte a character: 80 letters of two UTF-8 bytes each still
    // fit.
    if (bytes.size() > static_cast<size_t>(kNameLength)) {
        *error = "a name of " + std::to_string(bytes.size()) +
                 " characters: the header's name field holds at most " +
                 std::to_string(kNameLength);
        return false;
    }
    *latin1 = bytes;
    return true;
}

} // namespace ct::client
