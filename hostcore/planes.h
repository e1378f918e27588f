// SPDX-License-Identifier: MIT
// A whole RGB file read by the host core itself, its separation lines
// (red, green, blue) interleaved straight into a host's pixels: the pixels
// the module's load gives, with one copy fewer, for a host that holds the
// whole image anyway (a Python array).
//
//   if (ct::client::readsPlanes(reader)) {
//       ... pixels: height rows of width x 3 bytes, red, green, blue ...
//       if (!ct::client::readPlanes(&reader, pixels, &failure)) ...
//   }
#pragma once

#include <stdint.h>

#include "hostcore/failure.h"
#include "hostcore/reader.h"

namespace ct::client {

// Whether the file `reader` has opened and checked is read by readPlanes():
// an RGB file that holds every line the format's rule places (a file cut
// short goes through the module, whose rows for it are its own).
bool readsPlanes(const Reader& reader) noexcept;

// The image into `pixels` (height rows of width x 3 bytes: red, green, blue,
// one row after the other). False with *failure: the reader's words for a
// file that changed, the system's for a read that failed, memory.
bool readPlanes(Reader* reader, uint8_t* pixels, Failure* failure);

} // namespace ct::client
