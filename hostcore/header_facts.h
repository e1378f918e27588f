// SPDX-License-Identifier: MIT
// What a Scitex CT header says beside the image's size and resolution, as
// every host of ours reads it: the name field, the scan direction, the units
// of the physical sizes and the type tag. The module reads none of it (its
// probe checks the units and one letter of the tag); the host core reads it
// from the header bytes the reader already holds, so that every host shows
// and carries the same facts.
//
// The name field is 8-bit text (Latin-1), space or zero filled; hosts see it
// as UTF-8. The scan direction is the byte at offset 1080: 0 to 7, in TIFF
// and EXIF orientation numbers 1, 4, 2, 3, 5, 8, 6, 7; any other value is an
// unknown scan direction, read as stored (with a note).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ct::client {

struct HeaderFacts {
    std::string name;          // the name field as UTF-8: up to its first zero,
                               // trailing spaces dropped; empty when there is none
    uint8_t scanDirection = 0; // the byte as stored
    uint8_t units = 0;         // 0 millimetres, 1 inches (as the probe checked)
    char tag[2] = {0, 0};      // the two bytes at offset 80
    // The scan direction is one of the eight the format names.
    bool scanDirectionKnown() const;
    // The TIFF/EXIF orientation the scan direction stands for (1 to 8); 1 for
    // an unknown one.
    int orientation() const;
};

// The facts of a whole header (CT_FILE_HEADER_SIZE bytes).
HeaderFacts headerFacts(const uint8_t* header);

// TIFF/EXIF orientation of a scan direction (1 to 8), or 0 when it is not one
// of the eight.
int orientationOfScanDirection(int scanDirection);
// The scan direction of a TIFF/EXIF orientation (0 to 7), or -1 when the
// orientation is not 1 to 8.
int scanDirectionOfOrientation(int orientation);

// A scan direction in words: "as stored", "flipped top to bottom", "mirrored
// left to right", "turned 180 degrees", "transposed", "turned 270 degrees",
// "turned 90 degrees", "transversed"; "an unknown scan direction N" for the
// others.
std::string scanDirectionWords(int scanDirection);
// The note a host adds for an unknown scan direction: "an unknown scan
// direction N, read as stored".
std::string unknownScanDirectionNote(int scanDirection);

// The units byte in words: "millimetres", "inches" ("units N" otherwise).
std::string unitsWords(int units);

// Whether text is well-formed UTF-8.
bool isUtf8(const std::string& text);

// The name field's bytes (Latin-1) as UTF-8.
std::string latin1ToUtf8(const std::string& latin1);

// Text for the name field: UTF-8 turned into Latin-1 bytes. Refused, with
// the reason in *error, when it is not UTF-8, holds a character outside
// Latin-1 or a zero byte, or takes more than the field's 80 bytes: names are
// never shortened, so that what a host was given is what the file holds.
bool nameForField(const std::string& utf8, std::string* latin1, std::string* error);

// The name field's bytes from a whole header, as stored: up to the first
// zero, trailing spaces dropped.
std::string nameFieldBytes(const uint8_t* header);

} // namespace ct::client
