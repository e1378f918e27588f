// SPDX-License-Identifier: MIT
// The Scitex CT file, as the module and its hosts read and write it: the
// layout, the header's field codecs, the line-length rule, the header the
// module's saver writes and the exact resolution of a header. The module's
// codec and every host take the format from here; nothing of it is stated
// twice.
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
//     1025       1  separation count, signed byte: 1 (gray), 3 (RGB), 4 (CMYK)
//     1026       1  separation mask, first byte: 0
//     1027       1  separation mask, second byte, signed: 1 to 127 (written
//                   as 8 for gray, 7 for RGB, 15 for CMYK)
//     1028      14  physical height: "+" and 13 characters of a decimal
//                   floating-point number (".26666666E+01")
//     1042      14  physical width, as above
//     1056      12  height in pixels: "+" and 11 characters of a decimal
//                   integer, left-padded with "0"
//     1068      12  width in pixels, as above
//     1080       1  scan direction, 0 to 7 (how the stored rows are to be
//                   turned for viewing; 0 as stored); written 0
//     1081     967  reserved
//     2048       -  pixel data
//
// Pixel data: rows from top to bottom. A row holds its separations one after
// the other, each one "line length" bytes, byte k belonging to pixel k. Gray
// files store one separation as it is; RGB files red, green, blue; CMYK files
// cyan, magenta, yellow, black, each as 255 minus the ink. The line length is
// the width or, when every separation line carries one pad byte, width + 1;
// which one a file uses is decided from its size (lineLength below).
//
// The module reads RGB and CMYK files and writes RGB ones, with fixed
// physical sizes; hosts read gray files and write gray and CMYK ones
// themselves, and put the image's resolution into the physical sizes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/format/ctfile.h"

namespace ct::file {

inline constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;
inline constexpr int64_t kPixelDataOffset = kHeaderSize;

inline constexpr int64_t kNameOffset = 0;
inline constexpr int32_t kNameLength = 80;

inline constexpr int64_t kTagOffset = CT_FILE_TAG_OFFSET;
inline constexpr int32_t kTagLength = 2;
inline constexpr char kTagFirst = 'C';
inline constexpr char kTagSecond = 'T';
// The reserved run after the tag, zero in files written here.
inline constexpr int32_t kReserved1Length = 1024 - 82;

inline constexpr int64_t kUnitsOffset = CT_FILE_UNITS_OFFSET;
inline constexpr uint8_t kUnitsMillimetres = 0;
inline constexpr uint8_t kUnitsInches = 1;

inline constexpr int64_t kSeparationCountOffset = CT_FILE_SEPARATION_COUNT_OFFSET;
inline constexpr int32_t kSeparationsGray = 1;
inline constexpr int32_t kSeparationsRgb = CT_FILE_SEPARATIONS_RGB;
inline constexpr int32_t kSeparationsCmyk = CT_FILE_SEPARATIONS_CMYK;
inline constexpr int32_t kMaxSeparations = kSeparationsCmyk;

inline constexpr int64_t kMaskOffset = CT_FILE_MASK_OFFSET; // two bytes: 0, then 1 to 127
inline constexpr int32_t kMaskLength = 2;
inline constexpr uint8_t kMaskFirst = 0;
// The second mask byte other writers give each kind of file.
inline constexpr uint8_t kMaskGray = 8;
inline constexpr uint8_t kMaskRgb = 7;
inline constexpr uint8_t kMaskCmyk = 15;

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

// The scan direction: 0 as stored, 1 flipped top to bottom, 2 mirrored left
// to right, 3 turned 180 degrees, 4 transposed, 5 turned 270 degrees, 6
// turned 90 degrees, 7 transversed (TIFF/EXIF orientations 1, 4, 2, 3, 5, 8,
// 6, 7). The module writes 0 and reads nothing there.
inline constexpr int64_t kScanDirectionOffset = 1080;
inline constexpr uint8_t kScanDirectionAsStored = 0;
inline constexpr uint8_t kScanDirectionCount = 8;

// The reserved bytes of the second block: the scan direction's byte
// included, as the module's saver writes the run (all zero).
inline constexpr int64_t kReserved2Offset = kScanDirectionOffset;
inline constexpr int32_t kReserved2Length = 2048 - 1080;

// Physical sizes in millimetres are turned into inches with this factor.
inline constexpr double kInchesPerMillimetre = 0.03937007874015748;

// What the module's saver writes: three separations, mask 0 and 7,
// millimetres, and fixed physical sizes (height, then width) whatever the
// image.
inline constexpr uint8_t kSavedUnits = kUnitsMillimetres;
inline constexpr uint8_t kSavedSeparationCount = kSeparationsRgb;
inline constexpr uint8_t kSavedMaskSecond = kMaskRgb;
inline constexpr char kSavedPhysicalSizes[] = "+.26666666E+01+.34133333E+01";
inline constexpr int32_t kSavedPhysicalSizesLength = 2 * kPhysicalSizeFieldLength;
static_assert(sizeof(kSavedPhysicalSizes) - 1 == kSavedPhysicalSizesLength);
// The physical sizes and the units byte are one run of the header: a host
// that writes a resolution rewrites the bytes from kUnitsOffset to the end
// of the physical width.
static_assert(kPhysicalHeightOffset + kSavedPhysicalSizesLength == kHeightOffset);

// Bits per pixel: what the probe reports for every file, and what the loader
// gives a bitmap it sets up.
inline constexpr int32_t kProbeBitsPerPixel = 24;
inline constexpr int32_t kRgbBitsPerPixel = 24;
inline constexpr int32_t kCmykBitsPerPixel = 32;

// ---- Field codecs -------------------------------------------------------

// Reads the digits of a pixel count (the kPixelCountDigits characters after
// the sign) as the C library's "%d" would, but without its undefined
// behaviour: leading white space is skipped, an optional sign is taken, and
// digits run to the first character that cannot continue the number (a NUL
// ends the text). Gives false when the text holds no number or a value outside
// 32 bits.
bool parsePixelCount(const char* text, size_t length, int32_t* value);

// Reads the digits of a physical size as "%lf" would in the "C" locale,
// whatever locale the process has set: white space, an optional sign, then a
// decimal number (".5" and exponents accepted), a hexadecimal one, "inf",
// "infinity" or "nan". A value too large for a double is an infinity, one too
// small is zero, as the C library gives them. Gives false when the text holds
// no number.
bool parsePhysicalSize(const char* text, size_t length, double* value);

// Writes a pixel count field: the sign, then as many "0" as make the field 12
// bytes, then the value's decimal text (cut to 11 characters, which only the
// most negative value fills).
void formatPixelCount(int32_t value, char field[kPixelCountFieldLength]);

// The number of bytes each separation occupies within a row.
//
// With w x h x n the unpadded size of the pixel data, the line length is the
// width when the data size is exactly that, or larger but short of the padded
// size (w + 1) x h x n (stray bytes after the pixels); it is width + 1 when the
// data holds at least the padded size, and also when it holds less than the
// unpadded size (a cut-short file). width >= 0, height >= 0, separations > 0.
int64_t lineLength(int64_t dataSize, int32_t width, int32_t height, int32_t separations);

// Checked size arithmetic: false when the result does not fit in 64 bits.
bool multiply(int64_t a, int64_t b, int64_t* product);

// The largest byte count the kernel's allocate takes (its count is a signed
// 32-bit value).
inline constexpr int64_t kMaxAllocation = INT32_MAX;

// ---- Headers --------------------------------------------------------------

// Writes the name text into the name field of a header: the bytes of `name`
// exactly as given, cut to the field, zero after its end (a name of the
// field's length or more has no terminator).
void putName(const char* name, uint8_t header[kHeaderSize]);

// The header the module's saver writes for a file of `separations`
// separations (mask byte `mask`): the name text from `name` (cut to the
// field, zero after its end), the tag, millimetres, the fixed physical sizes
// and the pixel counts; every other byte zero.
void buildHeader(const char* name, int32_t width, int32_t height, uint8_t separations, uint8_t mask,
                 uint8_t header[kHeaderSize]);

// The fields of a header as a host reads them, before any check.
struct HeaderValues {
    uint8_t tag[kTagLength];
    uint8_t units;
    int8_t separations;
    uint8_t mask[kMaskLength];
    bool heightSigned; // the pixel counts' sign bytes are "+"
    bool widthSigned;
    bool heightParsed; // the digits hold a 32-bit number
    bool widthParsed;
    int32_t height;
    int32_t width;
    bool physicalHeightSigned;
    bool physicalWidthSigned;
    bool physicalHeightParsed;
    bool physicalWidthParsed;
    double physicalHeight; // as the digits give it, in the file's units
    double physicalWidth;
};

// Reads the fields of a whole header (kHeaderSize bytes).
HeaderValues readHeaderValues(const uint8_t header[kHeaderSize]);

// ---- Resolution -----------------------------------------------------------

// Pixels per inch over a physical size in the file's units, in double
// precision and not truncated (the module's probe truncates). A result that
// is not positive and finite is unknown: 0. Units other than millimetres and
// inches give 0 too.
double exactResolution(int32_t pixels, double physicalSize, uint8_t units);

// True when a resolution is known: positive and finite.
bool resolutionKnown(double ppi);

// The largest resolution written into a file, in pixels per inch.
inline constexpr double kMaxResolution = 1000000.0;

// A resolution as written into a file: rounded to hundredths of a pixel per
// inch. 0 when the value is not positive and finite, rounds to 0, or is above
// kMaxResolution.
int64_t centiResolution(double ppi);

// Writes the physical size of `pixels` pixels at `centiPpi` hundredths of a
// pixel per inch into a field, in inches: "+", then ".DDDDDDDDE+XX" (eight
// digits and a two-digit exponent), the largest such value strictly below
// pixels / ppi, so that the module's truncating probe gives back the whole
// pixels per inch and a host's exact reading the hundredths. False, the field
// untouched, when pixels or centiPpi is not positive (or centiPpi is beyond
// kMaxResolution).
bool formatPhysicalSize(int32_t pixels, int64_t centiPpi, char field[kPhysicalSizeFieldLength]);

} // namespace ct::file
