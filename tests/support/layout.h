// SPDX-License-Identifier: MIT
// The Scitex CT header as the tests and the fuzzers know it: offsets written
// down here on their own, not taken from the module's code, so that a test
// that builds or reads a file by these numbers checks the module's layout
// rather than repeats it. Header only, for tests/ and fuzz/ alike.
#pragma once

#include <stddef.h>

#include "base/format/ctfile.h"

namespace ct::test::layout {

constexpr size_t kHeaderSize = 2048; // pixel data starts here
constexpr size_t kNameLength = 80;   // name text at 0
constexpr size_t kTag = 80;          // "C", "T"
constexpr size_t kUnits = 1024;      // 0 millimetres, 1 inches
constexpr size_t kSeparationCount = 1025;
constexpr size_t kMaskFirst = 1026;  // 0
constexpr size_t kMaskSecond = 1027; // 1 to 127
// Sign-and-digits fields: the sign byte, then the digits.
constexpr size_t kPhysicalHeight = 1028;
constexpr size_t kPhysicalHeightDigits = kPhysicalHeight + 1;
constexpr size_t kPhysicalWidth = 1042;
constexpr size_t kPhysicalWidthDigits = kPhysicalWidth + 1;
constexpr size_t kPhysicalSizeDigits = 13;
constexpr size_t kHeight = 1056;
constexpr size_t kHeightDigits = kHeight + 1;
constexpr size_t kWidth = 1068;
constexpr size_t kWidthDigits = kWidth + 1;
constexpr size_t kPixelCountDigits = 11;
constexpr size_t kFieldsEnd = 1080; // reserved from here to the pixel data

// What the public header tells a host must agree.
static_assert(CT_FILE_HEADER_SIZE == kHeaderSize, "base/format/ctfile.h: header size");
static_assert(CT_FILE_SEPARATION_COUNT_OFFSET == kSeparationCount,
              "base/format/ctfile.h: separation count offset");
static_assert(CT_FILE_TAG_OFFSET == kTag, "base/format/ctfile.h: tag offset");
static_assert(CT_FILE_UNITS_OFFSET == kUnits, "base/format/ctfile.h: units offset");
static_assert(CT_FILE_MASK_OFFSET == kMaskFirst, "base/format/ctfile.h: mask offset");

} // namespace ct::test::layout
