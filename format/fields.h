// SPDX-License-Identifier: MIT
// Field codecs of the header and the size arithmetic on its values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/layout.h"

namespace ct::format {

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

} // namespace ct::format
