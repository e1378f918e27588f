// SPDX-License-Identifier: MIT
// Changing the header of a file the host core has just saved, in place (the
// replacement's temporary, or the name itself where the save is written in
// place): the resolution's physical sizes, the name field. For the host
// core's own files only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "hostcore/failure.h"

namespace ct::client {

// Rewrites bytes [offset, offset + length) of the header of the file at
// `path`. `edit` gets a header-sized buffer holding, at `offset`, the bytes
// that are there (when readFirst; zeros otherwise), and changes them; a false
// return means there is nothing to change: the file is left as it was. Failures are worded about
// `file` (the name the user knows): "write failed: REASON", or "write failed" alone.
bool editHeader(const std::string& path, const std::string& file, size_t offset, size_t length,
                bool readFirst, const std::function<bool(uint8_t* header)>& edit, Failure* failure);

} // namespace ct::client
