// SPDX-License-Identifier: MIT
// The colour library's table-free pixel loops: ink pixels (yellow, magenta,
// cyan, black) to screen pixels (blue, green, red, 0) by the device formula,
// and the same ink pixels reordered to cyan, magenta, yellow, black (keep
// inks). Each in a portable form and, on x86, in wider-vector forms chosen
// once at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ct::colour {

using ConvertFunction = void (*)(const uint8_t* source, uint8_t* destination, size_t pixels);

struct ConvertForm {
    const char* name;
    ConvertFunction convert;  // the device formula
    ConvertFunction keepInks; // bytes 0 and 2 swapped; source may be destination
};

// The fastest forms this processor runs, chosen on the first call.
ConvertFunction bestConvert() noexcept;
ConvertFunction bestKeepInks() noexcept;

// Every form this processor runs, the portable one first; count receives how
// many. For tests, which hold every form to the formula.
const ConvertForm* availableConverts(size_t* count) noexcept;

} // namespace ct::colour
