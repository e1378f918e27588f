// SPDX-License-Identifier: MIT
// The two pixel loops that need no table: the device conversion and keep inks.
//
// Device: each channel is round((255 - ink) * (255 - black) / 255), exactly, in
// integers and without a division: for t = x * y + 128 with x, y bytes,
// (x * y + 127) / 255 == (t + (t >> 8)) >> 8 (x * y / 255 rounded half up; no
// product of two bytes lies exactly half-way). Every intermediate value stays
// below 65536, so the two or three channels of a pixel are worked in 16-bit
// fields of one 32-bit word at once: the compiler vectorises that loop for
// whatever vector width the target has.
//
// Keep inks: bytes 0 and 2 of every pixel change places (yellow, magenta,
// cyan, black becomes cyan, magenta, yellow, black), a loop of shifts and
// masks the compiler vectorises the same way.
//
// The bodies are compiled for the target's baseline and, on x86, for SSE4.1
// (32-bit multiplies) and AVX2 (twice the width), chosen once by
// base/cpu/dispatch.h.
#include "platform/colour/convert.h"

#include <string.h>

#include "base/cpu/dispatch.h"

namespace ct::colour {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pixels are read as little-endian 32-bit words");

constexpr uint32_t kLowBytes = 0x00FF00FFu; // bytes 0 and 2 of a word, as 16-bit fields
constexpr uint32_t kByte = 0xFFu;
constexpr uint32_t kHalf = 0x80u;         // the rounding term of one field
constexpr uint32_t kHalves = 0x00800080u; // the rounding term of both fields
constexpr uint32_t kOddBytes = 0xFF00FF00u;

// (t + (t >> 8)) >> 8 in each 16-bit field: no field carries into the next,
// since t + (t >> 8) < 65536 for every t = x * y + 128.
CT_ALWAYS_INLINE uint32_t divideFields(uint32_t t, uint32_t fields) {
    return ((t + ((t >> 8) & fields)) >> 8) & fields;
}

CT_ALWAYS_INLINE void convertBody(const uint8_t* __restrict source, uint8_t* __restrict destination,
                                  size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) {
        uint32_t pixel;
        memcpy(&pixel, source + 4 * k, 4);
        // Inverted: bytes 0 to 2 are 255 - ink, byte 3 is 255 - black.
        const uint32_t screen = ~pixel;
        const uint32_t paper = screen >> 24;
        // Blue and red in the two 16-bit fields; green alone.
        const uint32_t blueRed = divideFields((screen & kLowBytes) * paper + kHalves, kLowBytes);
        const uint32_t green = divideFields(((screen >> 8) & kByte) * paper + kHalf, kByte);
        const uint32_t result = blueRed | (green << 8); // byte 3 stays 0
        memcpy(destination + 4 * k, &result, 4);
    }
}

// Source and destination may be the same buffer: each pixel is read whole
// before it is written.
CT_ALWAYS_INLINE void keepInksBody(const uint8_t* source, uint8_t* destination, size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) {
        uint32_t pixel;
        memcpy(&pixel, source + 4 * k, 4);
        const uint32_t swapped =
            (pixel & kOddBytes) | ((pixel >> 16) & kByte) | ((pixel & kByte) << 16);
        memcpy(destination + 4 * k, &swapped, 4);
    }
}

#define CT_CONVERT_FORM(suffix, attributes)                                                        \
    attributes void convert##suffix(const uint8_t* source, uint8_t* destination, size_t pixels) {  \
        convertBody(source, destination, pixels);                                                  \
    }                                                                                              \
    attributes void keepInks##suffix(const uint8_t* source, uint8_t* destination, size_t pixels) { \
        keepInksBody(source, destination, pixels);                                                 \
    }

CT_CONVERT_FORM(Portable, )

#if defined(CT_CPU_X86)
#if !defined(__SSE2__)
// An i686 build's baseline has no SSE; most of its processors have SSE2.
CT_CONVERT_FORM(Sse2, __attribute__((target("sse2"))))
#endif
CT_CONVERT_FORM(Sse41, __attribute__((target("sse4.1"))))
CT_CONVERT_FORM(Avx2, __attribute__((target("avx2"))))
#endif

// Fastest last.
const cpu::Form<ConvertForm> kForms[] = {
    {{"portable", convertPortable, keepInksPortable}, cpu::always},
#if defined(CT_CPU_X86)
#if !defined(__SSE2__)
    {{"sse2", convertSse2, keepInksSse2}, cpu::hasSse2},
#endif
    {{"sse4.1", convertSse41, keepInksSse41}, cpu::hasSse41},
    {{"avx2", convertAvx2, keepInksAvx2}, cpu::hasAvx2},
#endif
};
constexpr size_t kFormCount = sizeof kForms / sizeof kForms[0];
using SupportedForms = cpu::Supported<ConvertForm, kFormCount>;

const SupportedForms& choice() noexcept {
    static const SupportedForms chosen(kForms);
    return chosen;
}

} // namespace

ConvertFunction bestConvert() noexcept {
    return choice().fastest().convert;
}

ConvertFunction bestKeepInks() noexcept {
    return choice().fastest().keepInks;
}

const ConvertForm* availableConverts(size_t* count) noexcept {
    return choice().all(count);
}

} // namespace ct::colour
