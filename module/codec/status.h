// SPDX-License-Identifier: MIT
// The results of the operations: 1 for success, negative for each kind of
// failure. The values are the host's (base/interface/filter.h), so the module hands
// them on as they are; new ones are only ever added.
#pragma once

#include <stdint.h>

#include "base/interface/filter.h"

namespace ct {

enum class Status : int32_t {
    Success = CT_STATUS_SUCCESS,          // the operation completed
    NoMemory = CT_STATUS_NO_MEMORY,       // a work buffer could not be had
    ReadFailed = CT_STATUS_READ_FAILED,   // a header read came back short; bad count or mask (load)
    WriteFailed = CT_STATUS_WRITE_FAILED, // a write or the final close failed (save)
    BadFormat = CT_STATUS_BAD_FORMAT,     // not a file this module handles
    OpenFailed = CT_STATUS_OPEN_FAILED,   // the file to load could not be opened
    CreateFailed = CT_STATUS_CREATE_FAILED,         // the file to save could not be created
    BadBitsPerPixel = CT_STATUS_BAD_BITS_PER_PIXEL, // the bitmap to save is not 24-bit
    // The colour converter (four-separation load) could not be created or
    // failed on a row: the load stopped at once, nothing was left behind.
    ConvertFailed = CT_STATUS_CONVERT_FAILED,
};

constexpr FilterStatus toFilterStatus(Status status) {
    return static_cast<FilterStatus>(status);
}

} // namespace ct
