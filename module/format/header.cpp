// SPDX-License-Identifier: MIT
// Whole headers: the one the module's saver writes, the fields a host reads,
// and the physical sizes that carry a resolution.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/format/ctformat.h"

namespace ct::file {
namespace {

uint64_t powerOfTen(int exponent) {
    uint64_t value = 1;
    for (int k = 0; k < exponent; ++k) {
        value *= 10;
    }
    return value;
}

// The digits of a field, as text for the codecs.
const char* textAt(const uint8_t* header, int64_t offset) {
    return reinterpret_cast<const char*>(header + offset);
}

// Eight digits of a physical size: 10,000,000 to 99,999,999.
constexpr uint64_t kSmallestDigits = 10000000;
constexpr int kDigitCount = 8;

} // namespace

void putName(const char* name, uint8_t header[kHeaderSize]) {
    int32_t i = 0;
    for (; i < kNameLength && name[i] != '\0'; ++i) {
        header[kNameOffset + i] = static_cast<uint8_t>(name[i]);
    }
    memset(header + kNameOffset + i, 0, static_cast<size_t>(kNameLength - i));
}

void buildHeader(const char* name, int32_t width, int32_t height, uint8_t separations, uint8_t mask,
                 uint8_t header[kHeaderSize]) {
    memset(header, 0, static_cast<size_t>(kHeaderSize));

    putName(name, header);

    header[kTagOffset] = static_cast<uint8_t>(kTagFirst);
    header[kTagOffset + 1] = static_cast<uint8_t>(kTagSecond);

    header[kUnitsOffset] = kSavedUnits;
    header[kSeparationCountOffset] = separations;
    header[kMaskOffset] = kMaskFirst;
    header[kMaskOffset + 1] = mask;

    // The physical sizes never follow the image: height, then width.
    memcpy(header + kPhysicalHeightOffset, kSavedPhysicalSizes, kSavedPhysicalSizesLength);

    formatPixelCount(height, reinterpret_cast<char*>(header + kHeightOffset));
    formatPixelCount(width, reinterpret_cast<char*>(header + kWidthOffset));
}

HeaderValues readHeaderValues(const uint8_t header[kHeaderSize]) {
    HeaderValues f{};
    memcpy(f.tag, header + kTagOffset, sizeof f.tag);
    f.units = header[kUnitsOffset];
    f.separations = static_cast<int8_t>(header[kSeparationCountOffset]);
    memcpy(f.mask, header + kMaskOffset, sizeof f.mask);
    f.heightSigned = header[kHeightOffset] == kFieldSign;
    f.widthSigned = header[kWidthOffset] == kFieldSign;
    f.heightParsed = parsePixelCount(textAt(header, kHeightDigitsOffset),
                                     static_cast<size_t>(kPixelCountDigits), &f.height);
    f.widthParsed = parsePixelCount(textAt(header, kWidthDigitsOffset),
                                    static_cast<size_t>(kPixelCountDigits), &f.width);
    f.physicalHeightSigned = header[kPhysicalHeightOffset] == kFieldSign;
    f.physicalWidthSigned = header[kPhysicalWidthOffset] == kFieldSign;
    f.physicalHeightParsed =
        parsePhysicalSize(textAt(header, kPhysicalHeightOffset + 1),
                          static_cast<size_t>(kPhysicalSizeDigits), &f.physicalHeight);
    f.physicalWidthParsed =
        parsePhysicalSize(textAt(header, kPhysicalWidthOffset + 1),
                          static_cast<size_t>(kPhysicalSizeDigits), &f.physicalWidth);
    return f;
}

bool resolutionKnown(double ppi) {
    return isfinite(ppi) && ppi > 0.0;
}

double exactResolution(int32_t pixels, double physicalSize, uint8_t units) {
    double inches = physicalSize;
    if (units == kUnitsMillimetres) {
        inches = physicalSize * kInchesPerMillimetre;
    } else if (units != kUnitsInches) {
        return 0.0;
    }
    // A negative count over a negative size would look positive.
    if (pixels <= 0 || !(inches > 0.0)) {
        return 0.0;
    }
    const double ppi = static_cast<double>(pixels) / inches;
    return resolutionKnown(ppi) ? ppi : 0.0;
}

int64_t centiResolution(double ppi) {
    if (!resolutionKnown(ppi) || ppi > kMaxResolution) {
        return 0;
    }
    return static_cast<int64_t>(llround(ppi * 100.0));
}

bool formatPhysicalSize(int32_t pixels, int64_t centiPpi, char field[kPhysicalSizeFieldLength]) {
    constexpr int64_t kMaxCentiPpi = static_cast<int64_t>(kMaxResolution) * 100;
    if (pixels <= 0 || centiPpi <= 0 || centiPpi > kMaxCentiPpi) {
        return false;
    }
    // The size in inches is q = num / c exactly, with num = 100 x pixels
    // (below 2^38) and c the hundredths (at most 10^8). Every product below
    // stays under 2^64: each is bounded by about 10 x num or c x 10^8.
    const uint64_t num = uint64_t{100} * static_cast<uint64_t>(pixels);
    const uint64_t c = static_cast<uint64_t>(centiPpi);

    // The exponent E with 10^(E-1) <= q < 10^E; q lies in [10^-6, 10^12).
    auto below = [&](int e) { return e >= 0 ? num < c * powerOfTen(e) : num * powerOfTen(-e) < c; };
    int exponent = -6;
    while (!below(exponent)) {
        ++exponent;
    }

    // The digits D = ceil(q x 10^(8-E)) - 1: the largest with 0.D x 10^E < q.
    uint64_t digits = 0;
    const int shift = kDigitCount - exponent;
    if (shift >= 0) {
        digits = (num * powerOfTen(shift) - 1) / c;
    } else {
        digits = (num - 1) / (c * powerOfTen(-shift));
    }
    if (digits < kSmallestDigits) {
        // q is a power of ten: the largest value below it has one exponent less.
        digits = kSmallestDigits * 10 - 1;
        --exponent;
    }

    char text[64];
    snprintf(text, sizeof text, "%c.%08lluE%c%02d", kFieldSign,
             static_cast<unsigned long long>(digits), exponent < 0 ? '-' : '+',
             exponent < 0 ? -exponent : exponent);
    memcpy(field, text, static_cast<size_t>(kPhysicalSizeFieldLength));
    return true;
}

} // namespace ct::file
