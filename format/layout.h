// SPDX-License-Identifier: MIT
// The Scitex CT file, as this module reads and writes it.
//
// A file is a 2048-byte header of two 1024-byte blocks, then uncompressed
// pixel data. Every header field lives at a fixed offset and is reached by an
// absolute seek; no field carries a length.
//
//   offset  length  field
//        0      80  name text, 8-bit, not necessarily terminated
//       80       2  file type tag, "C" then "T"
//       82     942  reserved
//     1024       1  units of the physical sizes: 0 millimetres, 1 inches
//     1025       1  separation count, signed byte: 3 (RGB) or 4 (CMYK)
//     1026       1  separation mask, first byte: 0
//     1027       1  separation mask, second byte, signed: 1 to 127
//     1028      14  physical height: "+" and 13 characters of a decimal
//                   floating-point number (".26666666E+01")
//     1042      14  physical width, as above
//     1056      12  height in pixels: "+" and 11 characters of a decimal
//                   integer, left-padded with "0"
//     1068      12  width in pixels, as above
//     1080     968  reserved
//     2048       -  pixel data
//
// Pixel data: rows from top to bottom. A row holds its separations one after
// the other, each one "line length" bytes, byte k belonging to pixel k. RGB
// files store red, green, blue; CMYK files cyan, magenta, yellow, black, as ink
// amounts (a sample is 255 minus the stored byte). The line length is the width
// or, when every separation line carries one pad byte, width + 1; which one a
// file uses is decided from its size (lineLength in fields.h).
#pragma once

#include <stdint.h>

#include "host/ctfile.h"

namespace ct::format {

inline constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;
inline constexpr int64_t kPixelDataOffset = kHeaderSize;

inline constexpr int64_t kNameOffset = 0;
inline constexpr int32_t kNameLength = 80;

inline constexpr int64_t kTagOffset = CT_FILE_TAG_OFFSET;
inline constexpr int32_t kTagLength = 2;
inline constexpr char kTagFirst = 'C';
inline constexpr char kTagSecond = 'T';
// The reserved run after the tag, zero in files this module writes.
inline constexpr int32_t kReserved1Length = 1024 - 82;

inline constexpr int64_t kUnitsOffset = CT_FILE_UNITS_OFFSET;
inline constexpr uint8_t kUnitsMillimetres = 0;
inline constexpr uint8_t kUnitsInches = 1;

inline constexpr int64_t kSeparationCountOffset = CT_FILE_SEPARATION_COUNT_OFFSET;
inline constexpr int32_t kSeparationsRgb = CT_FILE_SEPARATIONS_RGB;
inline constexpr int32_t kSeparationsCmyk = CT_FILE_SEPARATIONS_CMYK;
inline constexpr int32_t kMaxSeparations = kSeparationsCmyk;

inline constexpr int64_t kMaskOffset = CT_FILE_MASK_OFFSET; // two bytes: 0, then 1 to 127
inline constexpr int32_t kMaskLength = 2;
inline constexpr uint8_t kMaskFirst = 0;

// A sign-and-digits field: the sign byte, then a fixed number of characters.
inline constexpr char kFieldSign = '+';

inline constexpr int64_t kPhysicalHeightOffset = 1028;
inline constexpr int64_t kPhysicalWidthOffset = 1042;
inline constexpr int32_t kPhysicalSizeDigits = 13;
inline constexpr int32_t kPhysicalSizeFieldLength = 1 + kPhysicalSizeDigits;

inline constexpr int64_t kHeightOffset = 1056;
inline constexpr int64_t kWidthOffset = 1068;
inline constexpr int32_t kPixelCountDigits = 11;
inline constexpr int32_t kPixelCountFieldLength = 1 + kPixelCountDigits;
// The digits after each pixel count's sign byte (the loader reads no sign).
inline constexpr int64_t kHeightDigitsOffset = kHeightOffset + 1;
inline constexpr int64_t kWidthDigitsOffset = kWidthOffset + 1;

inline constexpr int64_t kReserved2Offset = 1080;
inline constexpr int32_t kReserved2Length = 2048 - 1080;

// Physical sizes in millimetres are turned into inches with this factor.
inline constexpr double kInchesPerMillimetre = 0.03937007874015748;

// What the saver writes: three separations, mask 0 and 7, millimetres, and
// fixed physical sizes (height, then width) whatever the image.
inline constexpr uint8_t kSavedUnits = kUnitsMillimetres;
inline constexpr uint8_t kSavedSeparationCount = 3;
inline constexpr uint8_t kSavedMaskSecond = 7;
inline constexpr char kSavedPhysicalSizes[] = "+.26666666E+01+.34133333E+01";
inline constexpr int32_t kSavedPhysicalSizesLength = 2 * kPhysicalSizeFieldLength;
static_assert(sizeof(kSavedPhysicalSizes) - 1 == kSavedPhysicalSizesLength);

// Bits per pixel: what the probe reports for every file, and what the loader
// gives a bitmap it sets up.
inline constexpr int32_t kProbeBitsPerPixel = 24;
inline constexpr int32_t kRgbBitsPerPixel = 24;
inline constexpr int32_t kCmykBitsPerPixel = 32;

} // namespace ct::format
