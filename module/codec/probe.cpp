// SPDX-License-Identifier: MIT
// fltInfo: checks a header step by step and describes the image.
#include <cmath>
#include <stdint.h>

#include "base/interface/filter.h"
#include "module/codec/codec.h"
#include "module/codec/resources.h"
#include "module/format/layout.h"

namespace ct::codec {
namespace {

using namespace ct::format;

// Reads count bytes at offset; false when the seek or the read came short.
bool readAt(int32_t handle, int64_t offset, void* buffer, int32_t count) {
    return seekTo(handle, offset) && readExactly(handle, buffer, count);
}

// A physical size field: the sign at offset, the digits after it.
Status readPhysicalSize(int32_t handle, int64_t offset, uint8_t units, double* inches) {
    char sign = 0;
    if (!readAt(handle, offset, &sign, 1) || sign != kFieldSign) {
        return Status::BadFormat;
    }
    char digits[kPhysicalSizeDigits];
    if (!readExactly(handle, digits, kPhysicalSizeDigits)) {
        return Status::ReadFailed;
    }
    double size = 0.0;
    if (!parsePhysicalSize(digits, sizeof digits, &size)) {
        return Status::BadFormat;
    }
    if (units == kUnitsMillimetres) {
        size *= kInchesPerMillimetre;
    }
    if (size == 0.0 || std::isnan(size)) {
        return Status::BadFormat;
    }
    *inches = size;
    return Status::Success;
}

// Pixels per inch, truncated toward zero; false when the quotient does not fit
// a 32-bit signed value (a tiny physical size).
bool resolution(int32_t pixels, double inches, int32_t* perInch) {
    const double quotient = std::trunc(static_cast<double>(pixels) / inches);
    if (!(quotient >= static_cast<double>(INT32_MIN) &&
          quotient <= static_cast<double>(INT32_MAX))) {
        return false;
    }
    *perInch = static_cast<int32_t>(quotient);
    return true;
}

// Steps 1 to 5: the tag, the units, and three or four separations under a
// valid mask. *units receives millimetres or inches.
Status readKind(int32_t handle, uint8_t* units) {
    // 1. The tag: either letter is enough.
    char tag[kTagLength];
    if (!readAt(handle, kTagOffset, tag, kTagLength)) {
        return Status::ReadFailed;
    }
    if (tag[0] != kTagFirst && tag[1] != kTagSecond) {
        return Status::BadFormat;
    }

    // 2. Units: millimetres or inches.
    if (!readAt(handle, kUnitsOffset, units, 1)) {
        return Status::ReadFailed;
    }
    if (*units != kUnitsMillimetres && *units != kUnitsInches) {
        return Status::BadFormat;
    }

    // 3. Separation count, a signed byte that must be positive.
    int8_t separations = 0;
    if (!readAt(handle, kSeparationCountOffset, &separations, 1)) {
        return Status::ReadFailed;
    }
    if (separations <= 0) {
        return Status::BadFormat;
    }

    // 4. Separation mask: 0, then a positive signed byte.
    uint8_t mask[kMaskLength];
    if (!readAt(handle, kMaskOffset, mask, kMaskLength)) {
        return Status::ReadFailed;
    }
    if (mask[0] != kMaskFirst || static_cast<int8_t>(mask[1]) <= 0) {
        return Status::BadFormat;
    }

    // 5. Three or four separations.
    if (separations != kSeparationsRgb && separations != kSeparationsCmyk) {
        return Status::BadFormat;
    }
    return Status::Success;
}

// Steps 6 and 7: the height and the width in pixels.
Status readPixelCounts(int32_t handle, int32_t* height, int32_t* width) {
    // 6. Height. Only the sign byte is judged, not whether the read gave it: a
    //    header that ends before its height leaves the byte unset, which is
    //    not "+", so it is BadFormat. The width's sign read (step 7) is checked
    //    first and so gives ReadFailed. Both statuses are what hosts get for
    //    such cut headers (the probe tests hold them), so they stay distinct.
    char sign = 0;
    if (!readAt(handle, kHeightOffset, &sign, 1) || sign != kFieldSign) {
        return Status::BadFormat;
    }
    char digits[kPixelCountDigits];
    if (!readExactly(handle, digits, kPixelCountDigits)) {
        return Status::ReadFailed;
    }
    if (!parsePixelCount(digits, sizeof digits, height)) {
        return Status::BadFormat;
    }

    // 7. Width: here a missing sign byte is a short read (see step 6).
    if (!readAt(handle, kWidthOffset, &sign, 1)) {
        return Status::ReadFailed;
    }
    if (sign != kFieldSign) {
        return Status::BadFormat;
    }
    if (!readExactly(handle, digits, kPixelCountDigits)) {
        return Status::ReadFailed;
    }
    if (!parsePixelCount(digits, sizeof digits, width)) {
        return Status::BadFormat;
    }
    return Status::Success;
}

// Steps 8 to 10: the physical height, then width, in inches (neither may be
// zero), and the resolutions they give.
Status readResolutions(int32_t handle, uint8_t units, int32_t height, int32_t width,
                       int32_t* xResolution, int32_t* yResolution) {
    double heightInches = 0.0;
    double widthInches = 0.0;
    if (const Status status = readPhysicalSize(handle, kPhysicalHeightOffset, units, &heightInches);
        status != Status::Success) {
        return status;
    }
    if (const Status status = readPhysicalSize(handle, kPhysicalWidthOffset, units, &widthInches);
        status != Status::Success) {
        return status;
    }
    if (!resolution(width, widthInches, xResolution) ||
        !resolution(height, heightInches, yResolution)) {
        return Status::BadFormat;
    }
    return Status::Success;
}

} // namespace

Status probe(const InfoRequest& request) noexcept {
    const int32_t handle = request.handle;
    FileInformation& info = *request.info;

    // 1-5. The tag, units and separations.
    uint8_t units = 0;
    if (const Status status = readKind(handle, &units); status != Status::Success) {
        return status;
    }
    // Both three and four separations are reported as 24-bit images.
    info.bitsPerPixel = kProbeBitsPerPixel;

    // 6, 7. Height and width.
    int32_t height = 0;
    int32_t width = 0;
    if (const Status status = readPixelCounts(handle, &height, &width); status != Status::Success) {
        return status;
    }

    // 8-10. Physical sizes and resolutions.
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    if (const Status status =
            readResolutions(handle, units, height, width, &xResolution, &yResolution);
        status != Status::Success) {
        return status;
    }

    // 11. Everything else is written together, only on success.
    info.height = height;
    info.width = width;
    info.xResolution = xResolution;
    info.yResolution = yResolution;
    info.formatId = CT_FORMAT_ID;
    return Status::Success;
}

} // namespace ct::codec
