// SPDX-License-Identifier: MIT
// The byte-order turns between the module's blue, green, red rows and the
// files' red, green, blue ones, written plainly so that the compiler
// vectorises them (-O3), in a baseline form and, on x86, an SSSE3 one (the
// three-byte shuffles only vectorise well with its byte shuffle; AVX2 is no
// faster here), chosen once at run time.
#include <stddef.h>
#include <stdint.h>

#include "cli/formats/images.h"
#include "cpu/dispatch.h"

namespace ctconv {

namespace {

using TurnFunction = void (*)(const uint8_t* source, uint8_t* rgb, size_t width);

template <size_t kStride>
CT_ALWAYS_INLINE void turnBody(const uint8_t* __restrict source, uint8_t* __restrict rgb,
                               size_t width) {
    for (size_t k = 0; k < width; ++k) {
        rgb[3 * k] = source[kStride * k + 2];
        rgb[3 * k + 1] = source[kStride * k + 1];
        rgb[3 * k + 2] = source[kStride * k];
    }
}

void turnPackedPortable(const uint8_t* source, uint8_t* rgb, size_t width) {
    turnBody<3>(source, rgb, width);
}
void turnPaddedPortable(const uint8_t* source, uint8_t* rgb, size_t width) {
    turnBody<4>(source, rgb, width);
}

// The forms of the turn this processor runs: for pixels of three bytes
// (packed) and of four (padded with an unused byte).
struct ChosenTurns {
    TurnFunction packed = turnPackedPortable;
    TurnFunction padded = turnPaddedPortable;
};

#if defined(CT_CPU_X86)
__attribute__((target("ssse3"))) void turnPackedSsse3(const uint8_t* source, uint8_t* rgb,
                                                      size_t width) {
    turnBody<3>(source, rgb, width);
}
__attribute__((target("ssse3"))) void turnPaddedSsse3(const uint8_t* source, uint8_t* rgb,
                                                      size_t width) {
    turnBody<4>(source, rgb, width);
}
#endif

ChosenTurns chooseTurns() {
    ChosenTurns turns;
#if defined(CT_CPU_X86)
    if (ct::cpu::hasSsse3()) {
        turns.packed = turnPackedSsse3;
        turns.padded = turnPaddedSsse3;
    }
#endif
    return turns;
}

} // namespace

void turnToRgb(const uint8_t* __restrict source, uint8_t* __restrict rgb, int32_t width,
               int bytesPerPixel) {
    static const ChosenTurns turns = chooseTurns();
    const size_t count = width > 0 ? static_cast<size_t>(width) : 0;
    (bytesPerPixel == 4 ? turns.padded : turns.packed)(source, rgb, count);
}

} // namespace ctconv
