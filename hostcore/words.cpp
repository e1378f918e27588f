// SPDX-License-Identifier: MIT
// A refused file in words, from the module's status and the header's bytes.
#include "hostcore/words.h"

#include "base/format/ctformat.h"
#include "hostcore/module.h"

namespace ct::client {

using namespace ct::file;

namespace {

// The other types of the family, by their tags.
struct OtherType {
    char tag[3];
    const char* what;
};
constexpr OtherType kOtherTypes[] = {
    {"LW", "a linework"},
    {"BM", "a bitmap"},
    {"PG", "a page"},
    {"TX", "a text"},
};

bool tagCharacter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string tooShortWords(int64_t fileSize) {
    return "too short to be a CT file (" + std::to_string(fileSize) +
           (fileSize == 1 ? " byte)" : " bytes)");
}

} // namespace

std::string fileTypeWords(const uint8_t* header, size_t length, int64_t fileSize) {
    const size_t got = header != nullptr ? length : 0;
    if (fileSize < kTypeTagEnd || got < static_cast<size_t>(kTypeTagEnd)) {
        return tooShortWords(fileSize);
    }
    const uint8_t first = header[kTagOffset];
    const uint8_t second = header[kTagOffset + 1];
    // Either letter of the tag is enough, as for the module's probe.
    if (first == kTagFirst || second == kTagSecond) {
        return fileSize < kHeaderSize ? statusWords(CT_STATUS_READ_FAILED) : std::string();
    }
    for (const OtherType& type : kOtherTypes) {
        if (first == static_cast<uint8_t>(type.tag[0]) &&
            second == static_cast<uint8_t>(type.tag[1])) {
            return std::string(type.what) + " (" + type.tag +
                   ") file: only continuous-tone (CT) files are read";
        }
    }
    // A tag of the family's form (two capitals or digits); text files and
    // other formats rarely have one there.
    if (tagCharacter(first) && tagCharacter(second)) {
        return std::string("a file of type ") + static_cast<char>(first) +
               static_cast<char>(second);
    }
    if (fileSize < kHeaderSize) {
        return tooShortWords(fileSize);
    }
    return statusWords(CT_STATUS_BAD_FORMAT);
}

std::string refusalWords(FilterStatus status, const uint8_t* header, size_t length,
                         int64_t fileSize) {
    if (status != CT_STATUS_BAD_FORMAT && status != CT_STATUS_READ_FAILED) {
        return statusWords(status);
    }
    const std::string typeWords = fileTypeWords(header, length, fileSize);
    if (!typeWords.empty() && typeWords != statusWords(CT_STATUS_READ_FAILED)) {
        return typeWords; // too short, or of another type
    }
    // The tag the probe takes: the fields the bytes reach, in the probe's
    // order; a header cut short whose fields show no fault is truncated.
    const bool cut = fileSize < kHeaderSize;
    const std::string otherwise = statusWords(cut ? CT_STATUS_READ_FAILED : status);
    const size_t got = header != nullptr ? length : 0;
    const auto reaches = [got](size_t offset, size_t size) { return got >= offset + size; };
    if (!reaches(CT_FILE_UNITS_OFFSET, 1)) {
        return otherwise;
    }
    const uint8_t units = header[CT_FILE_UNITS_OFFSET];
    if (units != kUnitsMillimetres && units != kUnitsInches) {
        return cut ? otherwise : statusWords(CT_STATUS_BAD_FORMAT);
    }
    if (!reaches(CT_FILE_SEPARATION_COUNT_OFFSET, 1)) {
        return otherwise;
    }
    const int separations = static_cast<int8_t>(header[CT_FILE_SEPARATION_COUNT_OFFSET]);
    if (separations <= 0) {
        return "a separation count of " + std::to_string(separations);
    }
    if (!reaches(CT_FILE_MASK_OFFSET, 2)) {
        return otherwise;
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
    return otherwise;
}

std::string noPixelsWords(int32_t width, int32_t height) {
    return "the header gives no pixels (width " + std::to_string(width) + ", height " +
           std::to_string(height) + ")";
}

} // namespace ct::client
