// SPDX-License-Identifier: MIT
// The three operations, as plain functions over the host's records.
#pragma once

#include "base/interface/records.h"
#include "module/codec/status.h"

namespace ct::codec {

// Checks the header of the file the host opened and fills its FileInformation.
// Borrows the handle and leaves it open.
Status probe(const InfoRequest& request) noexcept;

// Decodes the named file row by row into the host's bitmap through its
// RowCallback.
Status load(const LoadRequest& request) noexcept;

// Writes the host's 24-bit bitmap as a three-separation file.
Status save(SaveRequest& request) noexcept;

} // namespace ct::codec
