// SPDX-License-Identifier: MIT
// What a host says about a Scitex CT file the module refused, for every host
// of ours that words refusals (ctconv, the Python package): the module's
// status, told apart by what the host reads of the file's header itself, and
// the words for a header that gives no pixels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/format/ctfile.h"
#include "base/interface/filter.h"

namespace ct::client {

// The header bytes refusalWords looks at: from the file's start to the end
// of the separation mask.
constexpr size_t kRefusalHeaderBytes = CT_FILE_MASK_OFFSET + 2;

// A file a host reads only when it is a regular one (a FIFO or a device
// would block a read or never end), refused in these words.
constexpr const char kNotRegularFileWords[] = "not a regular file";

// The module's refusal of a file, in words. Statuses that stand for several
// faults (a short read, a bad format) are told apart by the first `length`
// bytes of the file's header (at most kRefusalHeaderBytes are looked at),
// the fields taken in the order the module checks them: "a file of 5
// separations: ...", "a separation count of 0", "a bad separation mask". A
// field the bytes do not reach leaves the module's own words (a short read);
// every other status is statusWords' (hostcore/module.h).
std::string refusalWords(FilterStatus status, const uint8_t* header, size_t length);

// A header whose width or height is not positive: "the header gives no
// pixels (width 0, height 5)".
std::string noPixelsWords(int32_t width, int32_t height);

} // namespace ct::client
