// SPDX-License-Identifier: MIT
#include "base/format/ctformat.h"

#include <charconv>
#if defined(__EMSCRIPTEN__)
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#endif
#include <cmath>
#include <limits>

namespace ct::file {
namespace {

// White space as the "C" locale's isspace sees it.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text a formatted conversion sees: the field's characters up to a NUL.
size_t terminatedLength(const char* text, size_t length) {
    size_t n = 0;
    while (n < length && text[n] != '\0') {
        ++n;
    }
    return n;
}

// What both conversions do before the number: skip white space, then take one
// optional sign. Gives the index of the first character after them.
size_t skipSpaceAndSign(const char* text, size_t end, bool* negative) {
    size_t i = 0;
    while (i < end && isSpace(text[i])) {
        ++i;
    }
    *negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        *negative = text[i] == '-';
        ++i;
    }
    return i;
}

} // namespace

bool parsePixelCount(const char* text, size_t length, int32_t* value) {
    const size_t end = terminatedLength(text, length);
    bool negative = false;
    size_t i = skipSpaceAndSign(text, end, &negative);
    if (i == end || !isDigit(text[i])) {
        return false;
    }
    // A field holds at most a few dozen digits; stop accumulating once the
    // magnitude is out of 32-bit range, so nothing can overflow.
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; i < end && isDigit(text[i]); ++i) {
        if (magnitude <= kLimit) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(signedValue);
    return true;
}

bool parsePhysicalSize(const char* text, size_t length, double* value) {
    const size_t end = terminatedLength(text, length);
    bool negative = false;
    size_t i = skipSpaceAndSign(text, end, &negative);
    // from_chars takes no sign of its own beyond one "-", which a second sign
    // character would be: "+-1" is no number.
    if (i == end || text[i] == '+' || text[i] == '-') {
        return false;
    }
    const char* first = text + i;
    const char* last = text + end;
    double parsed = 0.0;
#if defined(__EMSCRIPTEN__)
    // Emscripten's C++ library has no floating-point from_chars; its C
    // library has one locale, whose decimal point is ".", so strtod reads the
    // same numbers (hexadecimal ones, "inf" and "nan" among them).
    char digits[64]; // a physical size's digits, and more
    const size_t count = static_cast<size_t>(last - first);
    if (count >= sizeof digits || isspace(static_cast<unsigned char>(*first))) {
        return false;
    }
    memcpy(digits, first, count);
    digits[count] = '\0';
    char* stop = nullptr;
    errno = 0;
    parsed = strtod(digits, &stop);
    if (stop == digits) {
        return false;
    }
    if (errno == ERANGE) {
        // Beyond a double: an infinity, or zero for a value too small.
        parsed = std::isinf(parsed) ? std::numeric_limits<double>::infinity() : 0.0;
    }
#else
    std::from_chars_result result{};
    bool done = false;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        result = std::from_chars(first + 2, last, parsed, std::chars_format::hex);
        done = result.ec != std::errc::invalid_argument;
    }
    if (!done) {
        result = std::from_chars(first, last, parsed, std::chars_format::general);
    }
    if (result.ec == std::errc::invalid_argument) {
        return false;
    }
    if (result.ec == std::errc::result_out_of_range) {
        // The magnitude is beyond a double: an exponent pulled it out of range.
        // A negative exponent underflows to zero, anything else overflows.
        bool underflow = false;
        for (const char* p = first; p < result.ptr; ++p) {
            if ((*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P') && p + 1 < result.ptr &&
                p[1] == '-') {
                underflow = true;
            }
        }
        parsed = underflow ? 0.0 : std::numeric_limits<double>::infinity();
    }
#endif
    *value = negative ? -parsed : parsed;
    return true;
}

void formatPixelCount(int32_t value, char field[kPixelCountFieldLength]) {
    char digits[16];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    size_t n = static_cast<size_t>(result.ptr - digits);
    if (n > static_cast<size_t>(kPixelCountDigits)) {
        n = static_cast<size_t>(kPixelCountDigits);
    }
    field[0] = kFieldSign;
    const size_t zeros = static_cast<size_t>(kPixelCountDigits) - n;
    for (size_t k = 0; k < zeros; ++k) {
        field[1 + k] = '0';
    }
    for (size_t k = 0; k < n; ++k) {
        field[1 + zeros + k] = digits[k];
    }
}

bool multiply(int64_t a, int64_t b, int64_t* product) {
    return !__builtin_mul_overflow(a, b, product);
}

int64_t lineLength(int64_t dataSize, int32_t width, int32_t height, int32_t separations) {
    const int64_t unpadded = width;
    const int64_t padded = int64_t{width} + 1;
    int64_t exact = 0;
    int64_t withPad = 0;
    // A product beyond 64 bits exceeds any real file: the data is then short
    // of it, which keeps width + 1 like any cut-short file.
    if (!multiply(unpadded * height, separations, &exact)) {
        return padded;
    }
    if (dataSize == exact) {
        return unpadded;
    }
    const bool paddedFits = multiply(padded * height, separations, &withPad);
    if (dataSize > exact && (!paddedFits || dataSize < withPad)) {
        return unpadded;
    }
    return padded;
}

} // namespace ct::file
