// SPDX-License-Identifier: MIT
#include "hostcore/resolution.h"

#include <stdio.h>
#include <string.h>
#if defined(__EMSCRIPTEN__)
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#endif

#include <charconv>
#include <cmath>

#include "base/format/ctformat.h"
#include "header_edit.h"

namespace ct::client {
namespace {

using namespace ct::file;

// The header run a resolution rewrites: the units byte to the end of the
// physical width.
constexpr int64_t kRunOffset = kUnitsOffset;
constexpr int64_t kRunLength = kPhysicalWidthOffset + kPhysicalSizeFieldLength - kUnitsOffset;

// Gives 0.0 for a direction that cannot be worked out; Resolution::known() then refuses it, so no
// separate flag is needed.
double headerDirection(bool signedField, bool parsed, double size, int32_t pixels, uint8_t units) {
    if (!signedField || !parsed) {
        return 0.0;
    }
    return exactResolution(pixels, size, units);
}

// Takes the range only if all of it is one number without a sign. The empty test comes first
// because *first may not be read when the range is empty, as after the cross in "300x".
bool parseNumber(const char* first, const char* last, double* value) {
    if (first == last || *first == '+' || *first == '-') {
        return false;
    }
#if defined(__EMSCRIPTEN__)
    // No floating-point from_chars in emscripten's C++ library; its C library
    // has one locale, with "." for the decimal point.
    const std::string text(first, last);
    char* stop = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    *value = strtod(text.c_str(), &stop);
    // strtod skips leading white space, which from_chars does not; the isspace test makes both
    // builds refuse " 300".
    return errno == 0 && stop == text.c_str() + text.size() &&
           !isspace(static_cast<unsigned char>(text[0]));
#else
    const std::from_chars_result result = std::from_chars(first, last, *value);
    // Stopping short of last means trailing characters, as in "300dpi".
    return result.ec == std::errc() && result.ptr == last;
#endif
}

} // namespace

bool Resolution::known() const {
    return resolutionKnown(x) && resolutionKnown(y);
}

Resolution headerResolution(const uint8_t* header) {
    const HeaderValues f = readHeaderValues(header);
    Resolution r;
    r.x = headerDirection(f.physicalWidthSigned, f.physicalWidthParsed && f.widthParsed,
                          f.physicalWidth, f.width, f.units);
    r.y = headerDirection(f.physicalHeightSigned, f.physicalHeightParsed && f.heightParsed,
                          f.physicalHeight, f.height, f.units);
    // One unusable direction discards the other too, so callers get either a full pair or two
    // zeros.
    if (!r.known()) {
        return Resolution{};
    }
    return r;
}

// Works in whole hundredths: 96.012 becomes 9601 and comes back as 96.01, while 0.004 becomes 0
// and makes the pair unknown.
Resolution roundedResolution(double x, double y) {
    const int64_t cx = centiResolution(x);
    const int64_t cy = centiResolution(y);
    if (cx <= 0 || cy <= 0) {
        return Resolution{};
    }
    return Resolution{static_cast<double>(cx) / 100.0, static_cast<double>(cy) / 100.0};
}

std::string resolutionNumber(double ppi) {
    // Fixed notation of the largest double takes 309 digits before the point, so 400 characters
    // hold any finite value.
    char text[400];
#if defined(__EMSCRIPTEN__)
    // As below, through the C library (one locale, "." for the point).
    const int written = snprintf(text, sizeof text, "%.2f", ppi);
    // snprintf returns the length it needed, so a value of sizeof text or more means the text was
    // cut.
    if (written < 0 || static_cast<size_t>(written) >= sizeof text) {
        return "?";
    }
    std::string s(text, static_cast<size_t>(written));
#else
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, ppi, std::chars_format::fixed, 2);
    if (result.ec != std::errc()) {
        return "?";
    }
    std::string s(text, result.ptr);
#endif
    const size_t point = s.find('.');
    // Zeros are dropped only when there is a point, and the loop stops at it: "96.50" becomes
    // "96.5", and "300.00" becomes "300." and then "300", keeping its own zeros.
    if (point != std::string::npos) {
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    return s;
}

std::string resolutionText(const Resolution& resolution) {
    if (!resolution.known()) {
        return "resolution unknown";
    }
    return resolutionNumber(resolution.x) + "x" + resolutionNumber(resolution.y) + " ppi";
}

bool parseResolutionOption(const std::string& text, Resolution* resolution, std::string* error) {
    const char* first = text.data();
    const char* last = first + text.size();
    const char* cross = first;
    while (cross < last && *cross != 'x' && *cross != 'X') {
        ++cross;
    }
    double x = 0.0;
    double y = 0.0;
    bool ok = parseNumber(first, cross, &x);
    if (ok) {
        // Without a cross the one value serves both directions. A second cross stays in the second
        // part, where parseNumber() refuses it.
        ok = cross == last ? (y = x, true) : parseNumber(cross + 1, last, &y);
    }
    if (!ok) {
        *error = "--resolution takes X or XxY in pixels per inch, not '" + text + "'";
        return false;
    }
    for (double v : {x, y}) {
        // Written as !(v > 0.0) so that a NaN, which parseNumber() can accept from "nan", fails as
        // well.
        if (!(v > 0.0) || !std::isfinite(v) || v > kMaxResolution) {
            *error = "--resolution must be above 0 and at most 1000000 pixels per inch, not '" +
                     text + "'";
            return false;
        }
    }
    const Resolution rounded = roundedResolution(x, y);
    // A value above 0 can still vanish in rounding, such as 0.004.
    if (!rounded.known()) {
        *error = "--resolution rounds to 0 pixels per inch: '" + text + "'";
        return false;
    }
    *resolution = rounded;
    return true;
}

bool formatPhysicalSizeMillimetres(int32_t pixels, int64_t centiPpi, char* field) {
    constexpr int64_t kMaxCentiPpi = static_cast<int64_t>(kMaxResolution) * 100;
    // The upper limit on centiPpi also keeps the 64-bit products below from overflowing.
    if (pixels <= 0 || centiPpi <= 0 || centiPpi > kMaxCentiPpi) {
        return false;
    }
    // The size in millimetres is q = num / den exactly: 25.4 x pixels over
    // centiPpi / 100. num is below 2^46 and den at most 10^9; every product
    // below is bounded by num or by den x 10^8 (below 2^64).
    const uint64_t num = uint64_t{254} * 100 * static_cast<uint64_t>(pixels);
    const uint64_t den = uint64_t{10} * static_cast<uint64_t>(centiPpi);
    constexpr int kDigits = 8;
    const auto power = [](int e) {
        uint64_t p = 1;
        while (e-- > 0) {
            p *= 10;
        }
        return p;
    };
    // q < 10^e, without overflow: a product past 2^64 is past num anyway.
    const auto below = [&](int e) {
        // Scaling num up instead of den down keeps the comparison in exact integers.
        if (e < 0) {
            return num * power(-e) < den;
        }
        const uint64_t p = power(e);
        return den > UINT64_MAX / p || num < den * p;
    };
    // 10^(E-1) <= q < 10^E; q lies in [10^-5, 10^13).
    int exponent = -5;
    // Ends at the smallest E with q < 10^E. For 300 pixels at 300 ppi, q is 7620000 / 300000 =
    // 25.4, so E is 2.
    while (!below(exponent)) {
        ++exponent;
    }
    // The largest D with 0.D x 10^E < q: ceil(q x 10^(8-E)) - 1.
    const int shift = kDigits - exponent;
    // Taking 1 off before the truncating division keeps the result strictly below q even when the
    // division is exact. With q = 25.4 the shift is 6 and digits is 25399999, not 25400000.
    uint64_t digits =
        shift >= 0 ? (num * power(shift) - 1) / den : (num - 1) / (den * power(-shift));
    // For 100 pixels at 254 ppi, q is exactly 10 and E is 2, so digits comes out as 9999999, one
    // digit short. It becomes 99999999 with exponent 1, which is 9.9999999.
    if (digits < power(kDigits - 1)) {
        // q is a power of ten: the largest value below it has one exponent less.
        digits = power(kDigits) - 1;
        --exponent;
    }
    // Formatted here first because snprintf adds a closing null, which has no place in the
    // fixed-length field.
    char text[64];
    snprintf(text, sizeof text, "%c.%08lluE%c%02d", kFieldSign,
             static_cast<unsigned long long>(digits), exponent < 0 ? '-' : '+',
             exponent < 0 ? -exponent : exponent);
    memcpy(field, text, static_cast<size_t>(kPhysicalSizeFieldLength));
    return true;
}

bool putResolution(uint8_t* header, int32_t width, int32_t height, const Resolution& resolution,
                   uint8_t units) {
    if (!resolution.known()) {
        return false;
    }
    char heightField[kPhysicalSizeFieldLength];
    char widthField[kPhysicalSizeFieldLength];
    const bool millimetres = units == kUnitsMillimetres;
    const auto format = millimetres ? formatPhysicalSizeMillimetres : formatPhysicalSize;
    // Both fields are formatted into local buffers before the header is touched, so a failure in
    // either direction leaves it unchanged. The height goes with y and the width with x.
    if (!format(height, centiResolution(resolution.y), heightField) ||
        !format(width, centiResolution(resolution.x), widthField)) {
        return false;
    }
    // Units other than millimetres are stored as inches, matching the formatter chosen above.
    header[kUnitsOffset] = millimetres ? kUnitsMillimetres : kUnitsInches;
    memcpy(header + kPhysicalHeightOffset, heightField, sizeof heightField);
    memcpy(header + kPhysicalWidthOffset, widthField, sizeof widthField);
    return true;
}

bool writeResolution(const std::string& path, const std::string& file, int32_t width,
                     int32_t height, const Resolution& resolution, Failure* failure,
                     uint8_t units) {
    // putResolution() returns false for an unknown resolution; returning early makes it a success
    // that leaves the file alone.
    if (!resolution.known()) {
        return true;
    }
    // The run as the module wrote it, with the resolution put in.
    return editHeader(
        path, file, static_cast<size_t>(kRunOffset), static_cast<size_t>(kRunLength), true,
        [&](uint8_t* header) { return putResolution(header, width, height, resolution, units); },
        failure);
}

} // namespace ct::client
