// SPDX-License-Identifier: MIT
// A refused file in words, from the module's status and the header's bytes.
#include "client/words.h"

#include "client/module.h"
#include "host/kernel.h"

namespace ct::client {

namespace {

// Explains a refused file by checking its header bytes again: tag, units, separation count, then
// mask. The first field that is wrong decides the words; if the bytes end before the next field,
// or nothing is wrong, the status's general words are used. readRefusalWords fetches the bytes
// from an open handle and passes them to refusalWords.
constexpr char kTag[] = "CT";
constexpr uint8_t kUnitsMillimetres = 0;
constexpr uint8_t kUnitsInches = 1;
constexpr int kGraySeparations = 1;

} // namespace

std::string refusalWords(FilterStatus status, const uint8_t* header, size_t length) {
    if (status != CT_STATUS_BAD_FORMAT && status != CT_STATUS_READ_FAILED) {
        return statusWords(status);
    }
    // A null header counts as length 0, so reaches fails at the first field and no byte is read.
    const size_t got = header != nullptr ? length : 0;
    const auto reaches = [got](size_t offset, size_t size) { return got >= offset + size; };
    if (!reaches(CT_FILE_TAG_OFFSET, 2)) {
        return statusWords(status);
    }
    // Either letter of the tag is enough, as for the module.
    if (header[CT_FILE_TAG_OFFSET] != kTag[0] && header[CT_FILE_TAG_OFFSET + 1] != kTag[1]) {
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
    // The count is a signed byte: 0xFF is reported as -1, not 255.
    const int separations = static_cast<int8_t>(header[CT_FILE_SEPARATION_COUNT_OFFSET]);
    if (separations <= 0) {
        return "a separation count of " + std::to_string(separations);
    }
    if (!reaches(CT_FILE_MASK_OFFSET, 2)) {
        return statusWords(status);
    }
    // The second mask byte is signed too, so 1 to 127 pass while 0 and 128 to 255 are refused.
    if (header[CT_FILE_MASK_OFFSET] != 0 ||
        static_cast<int8_t>(header[CT_FILE_MASK_OFFSET + 1]) <= 0) {
        return "a bad separation mask";
    }
    if (separations == kGraySeparations) {
        return "a grayscale (one separation) file: only RGB and CMYK files are read";
    }
    // Counts of 2 and of 5 to 127 end here.
    if (separations != CT_FILE_SEPARATIONS_RGB && separations != CT_FILE_SEPARATIONS_CMYK) {
        return "a file of " + std::to_string(separations) +
               " separations: only gray, RGB and CMYK files are read";
    }
    return statusWords(status);
}

std::string readRefusalWords(int32_t handle, FilterStatus status) {
    if (status != CT_STATUS_BAD_FORMAT && status != CT_STATUS_READ_FAILED) {
        return statusWords(status);
    }
    uint8_t header[kRefusalHeaderBytes] = {};
    int32_t got = 0;
    // This moves the handle's position, and it is not put back. A failed seek or read leaves got
    // at 0 or below, which is passed on as length 0 and so gives the general words.
    if (seekFile(handle, 0, CT_SEEK_SET) == 0) {
        got = readFile(handle, header, static_cast<int32_t>(sizeof header));
    }
    return refusalWords(status, header, got > 0 ? static_cast<size_t>(got) : 0);
}

std::string noPixelsWords(int32_t width, int32_t height) {
    return "the header gives no pixels (width " + std::to_string(width) + ", height " +
           std::to_string(height) + ")";
}

} // namespace ct::client
