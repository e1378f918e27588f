// SPDX-License-Identifier: MIT
// The row loops, written plainly (restrict pointers, simple indexing) so that
// the compiler vectorises them. Each loop body is compiled several times: once
// for the target's baseline and, on x86, once for each wider instruction set
// where that pays (measured: the three-byte shuffles of interleave and split
// only vectorise well with SSSE3's byte shuffle; AVX2 is no faster for them,
// its shuffles do not cross 16-byte lanes). The form is chosen once, by
// base/cpu/dispatch.h.
#include "module/codec/rows.h"

#include "base/cpu/dispatch.h"

namespace ct::codec::rows {
namespace {

constexpr uint8_t kFullInk = 255;

CT_ALWAYS_INLINE void interleaveBody(const uint8_t* __restrict separation1,
                                     const uint8_t* __restrict separation2,
                                     const uint8_t* __restrict separation3, uint8_t* __restrict row,
                                     size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) {
        row[3 * k + 0] = separation3[k];
        row[3 * k + 1] = separation2[k];
        row[3 * k + 2] = separation1[k];
    }
}

CT_ALWAYS_INLINE void packBody(const uint8_t* __restrict separation1,
                               const uint8_t* __restrict separation2,
                               const uint8_t* __restrict separation3,
                               const uint8_t* __restrict separation4, uint8_t* __restrict source,
                               size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) {
        source[4 * k + 0] = static_cast<uint8_t>(kFullInk - separation3[k]);
        source[4 * k + 1] = static_cast<uint8_t>(kFullInk - separation2[k]);
        source[4 * k + 2] = static_cast<uint8_t>(kFullInk - separation1[k]);
        source[4 * k + 3] = static_cast<uint8_t>(kFullInk - separation4[k]);
    }
}

CT_ALWAYS_INLINE void splitBody(const uint8_t* __restrict row, uint8_t* __restrict first,
                                uint8_t* __restrict second, uint8_t* __restrict third,
                                size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) {
        first[k] = row[3 * k];
        second[k] = row[3 * k + 1];
        third[k] = row[3 * k + 2];
    }
}

// One form of the three loops for the instruction set the attribute names.
#define CT_ROW_LOOPS(suffix, attributes)                                                           \
    attributes void interleave##suffix(const uint8_t* separation1, const uint8_t* separation2,     \
                                       const uint8_t* separation3, uint8_t* row, size_t pixels) {  \
        interleaveBody(separation1, separation2, separation3, row, pixels);                        \
    }                                                                                              \
    attributes void pack##suffix(const uint8_t* separation1, const uint8_t* separation2,           \
                                 const uint8_t* separation3, const uint8_t* separation4,           \
                                 uint8_t* source, size_t pixels) {                                 \
        packBody(separation1, separation2, separation3, separation4, source, pixels);              \
    }                                                                                              \
    attributes void split##suffix(const uint8_t* row, uint8_t* first, uint8_t* second,             \
                                  uint8_t* third, size_t pixels) {                                 \
        splitBody(row, first, second, third, pixels);                                              \
    }

CT_ROW_LOOPS(Portable, )

#if defined(CT_CPU_X86)
#if !defined(__SSE2__)
// An i686 build's baseline has no SSE; most of its processors have SSE2.
CT_ROW_LOOPS(Sse2, __attribute__((target("sse2"))))
#endif
CT_ROW_LOOPS(Ssse3, __attribute__((target("ssse3"))))
#endif

// Fastest last.
const cpu::Form<Loops> kForms[] = {
    {{"portable", interleavePortable, packPortable, splitPortable}, cpu::always},
#if defined(CT_CPU_X86)
#if !defined(__SSE2__)
    {{"sse2", interleaveSse2, packSse2, splitSse2}, cpu::hasSse2},
#endif
    {{"ssse3", interleaveSsse3, packSsse3, splitSsse3}, cpu::hasSsse3},
#endif
};
constexpr size_t kFormCount = sizeof kForms / sizeof kForms[0];
using SupportedForms = cpu::Supported<Loops, kFormCount>;

const SupportedForms& choice() noexcept {
    static const SupportedForms chosen(kForms);
    return chosen;
}

} // namespace

const Loops& fastest() noexcept {
    return choice().fastest();
}

const Loops* supported(size_t* count) noexcept {
    return choice().all(count);
}

} // namespace ct::codec::rows
