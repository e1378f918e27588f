// SPDX-License-Identifier: MIT
// What a host says about a Scitex CT file the module refused, for every host
// of ours (they all read through hostcore/reader.h): the module's status, told
// apart by what the host reads of the file's header itself and by the file's
// size, and the words for a header that gives no pixels.
//
// The one table of words for a file that is not a whole CT file:
//   shorter than 82 bytes (no type tag)      too short to be a CT file (N bytes)
//   under 2048 bytes, no tag the probe takes too short to be a CT file (N bytes)
//   under 2048 bytes with the tag            truncated header (or the fault
//                                            its fields already show)
//   tag LW, BM, PG, TX                       a linework (LW) file: only
//                                            continuous-tone (CT) files are read
//                                            (bitmap, page, text likewise)
//   another tag of two capital letters or
//   digits that the probe refuses            a file of type XY
//   anything else the probe refuses          not a Scitex CT file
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

// The bytes a file needs to hold its type tag.
constexpr int64_t kTypeTagEnd = CT_FILE_TAG_OFFSET + 2;

// What a file's size and type tag say of a file the module cannot read, in
// the table's words above: too short, another type of the family, or a
// header cut short. Empty when they say nothing (a whole header with the
// tag the probe takes). `header` holds the file's first `length` bytes.
std::string fileTypeWords(const uint8_t* header, size_t length, int64_t fileSize);

// A file a host reads only when it is a regular one (a FIFO or a device
// would block a read or never end), refused in these words.
constexpr const char kNotRegularFileWords[] = "not a regular file";

// The module's refusal of a file of `fileSize` bytes, in words. Statuses
// that stand for several faults (a short read, a bad format) are told apart
// by the file's size and type tag (fileTypeWords), then by the first `length`
// bytes of the file's header (at most kRefusalHeaderBytes are looked at),
// the fields taken in the order the module checks them: "a file of 5
// separations: ...", "a separation count of 0", "a bad separation mask". A
// header cut short whose fields show no fault is "truncated header"; every
// other status is statusWords' (hostcore/module.h).
std::string refusalWords(FilterStatus status, const uint8_t* header, size_t length,
                         int64_t fileSize);

// A header whose width or height is not positive: "the header gives no
// pixels (width 0, height 5)".
std::string noPixelsWords(int32_t width, int32_t height);

} // namespace ct::client
