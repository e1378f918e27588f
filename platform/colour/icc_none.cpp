// SPDX-License-Identifier: MIT
// A colour library built without LittleCMS: no ICC conversions.
#include "platform/colour/icc.h"

namespace ct::colour {

bool iccSupported() noexcept {
    return false;
}

Icc* makeIcc(const std::vector<uint8_t>&, const std::string&, std::vector<uint8_t>*,
             const std::string&, int32_t, bool, std::string* reason) noexcept {
    try {
        *reason = "this build has no ICC support";
    } catch (...) {
    }
    return nullptr;
}

void freeIcc(Icc*) noexcept {}

void convertIcc(const Icc&, const uint8_t*, uint8_t*, size_t) noexcept {}

} // namespace ct::colour
