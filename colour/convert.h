// The colour library's pixel loop: ink pixels (yellow, magenta, cyan, black)
// to screen pixels (blue, green, red, 0), in a portable form and, on x86, in
// wider-vector forms chosen once at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ct::colour {

using ConvertFunction = void (*)(const uint8_t* source, uint8_t* destination, size_t pixels);

struct ConvertForm {
    const char* name;
    ConvertFunction convert;
};

// The fastest form this processor runs, chosen on the first call.
ConvertFunction bestConvert() noexcept;

// Every form this processor runs, the portable one first; count receives how
// many. For tests, which hold every form to the formula.
const ConvertForm* availableConverts(size_t* count) noexcept;

} // namespace ct::colour
