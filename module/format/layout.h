// SPDX-License-Identifier: MIT
// The Scitex CT file, as this module reads and writes it: the layout stated
// in base/format/ctformat.h (the one statement of the format, which the hosts read
// too), under the names the codec uses.
#pragma once

#include "base/format/ctformat.h"

namespace ct::format {
using namespace ct::file;
} // namespace ct::format
