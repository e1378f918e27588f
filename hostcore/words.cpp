// SPDX-License-Identifier: MIT
// A refused file in words, from the module's status and the header's bytes.
#include "hostcore/words.h"

#include "base/format/ctformat.h"
#include "hostcore/module.h"

namespace ct::client {

using namespace ct::file;

std::string refusalWords(FilterStatus status, const uint8_t* header, size_t length) {
    if (status != CT_STATUS_BAD_FORMAT && status != CT_STATUS_READ_FAILED) {
        return statusWords(status);
    }
    const size_t got = header != nullptr ? length : 0;
    const auto reaches = [got](size_t offset, size_t size) { return got >= offset + size; };
    if (!reaches(CT_FILE_TAG_OFFSET, 2)) {
        return statusWords(status);
    }
    // Either letter of the tag is enough, as for the module.
    if (header[CT_FILE_TAG_OFFSET] != kTagFirst && header[CT_FILE_TAG_OFFSET + 1] != kTagSecond) {
        return statusWords(CT_STATUS_BAD_FORMAT);
    }
    if (!reaches(CT_FILE_UNITS_OFFSET, 1)) {
        return statusWords(status);
    }
    const uint8_t units = header[CT_FILE_UNITS_OFFSET];
    if (units != kUnitsMillimetres && units != kUnitsInches) {
        return statusWords(CT_STATUS_BAD_FORMAT);
    }
    if (!reaches(CT_FILE_SEPARATION_COUNT_OFFSET, 1)) {
        return statusWords(status);
    }
    const int separations = static_cast<int8_t>(header[CT_FILE_SEPARATION_COUNT_OFFSET]);
    if (separations <= 0) {
        return "a separation count of " + std::to_string(separations);
    }
    if (!reaches(CT_FILE_MASK_OFFSET, 2)) {
        return statusWords(status);
    }
    if (header[CT_FILE_MASK_OFFSET] != 0 ||
        static_cast<int8_t>(header[CT_FILE_MASK_OFFSET + 1]) <= 0) {
        return "a bad separation mask";
    }
    if (separations != kSeparationsGray && separations != kSeparationsRgb &&
        separations != kSeparationsCmyk) {
        return "a file of " + std::to_string(separations) +
               " separations: only gray, RGB and CMYK files are read";
    }
    return statusWords(status);
}

std::string noPixelsWords(int32_t width, int32_t height) {
    return "the header gives no pixels (width " + std::to_string(width) + ", height " +
           std::to_string(height) + ")";
}

} // namespace ct::client
