// SPDX-License-Identifier: MIT
// The row loops, written plainly (restrict pointers, simple indexing) so that
// the compiler vectorises them. Each loop body is compiled several times: once
// for the target's baseline and, on x86, once for each wider instruction set
// where that pays (measured: the three-byte shuffles of interleave and split
// only vectorise well with SSSE3's byte shuffle; AVX2 is no faster for them,
// its shuffles do not cross 16-byte lanes). The form is chosen once, with
// __builtin_cpu_supports, not with ifunc or target_clones, which Windows lacks.
#include "codec/rows.h"

namespace ct::codec::rows {
namespace {

constexpr uint8_t kFullInk = 255;

#define CT_ALWAYS_INLINE inline __attribute__((always_inline))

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

#if defined(__i386__) || defined(__x86_64__)
#define CT_ROWS_X86 1
#if !defined(__SSE2__)
// An i686 build's baseline has no SSE; most of its processors have SSE2.
CT_ROW_LOOPS(Sse2, __attribute__((target("sse2"))))
#endif
CT_ROW_LOOPS(Ssse3, __attribute__((target("ssse3"))))
#endif

bool always() {
    return true;
}
#if defined(CT_ROWS_X86)
// __builtin_cpu_init makes the answers valid even before the run-time
// library's own initialisation has run.
#if !defined(__SSE2__)
bool hasSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
#endif
bool hasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

struct Form {
    Loops loops;
    bool (*supported)();
};

// Fastest last.
const Form kForms[] = {
    {{"portable", interleavePortable, packPortable, splitPortable}, always},
#if defined(CT_ROWS_X86)
#if !defined(__SSE2__)
    {{"sse2", interleaveSse2, packSse2, splitSse2}, hasSse2},
#endif
    {{"ssse3", interleaveSsse3, packSsse3, splitSsse3}, hasSsse3},
#endif
};
constexpr size_t kFormCount = sizeof kForms / sizeof kForms[0];

struct Choice {
    Loops forms[kFormCount];
    size_t count = 0;
    Choice() noexcept {
        for (const Form& form : kForms) {
            if (form.supported()) {
                forms[count++] = form.loops;
            }
        }
    }
};

const Choice& choice() noexcept {
    static const Choice chosen;
    return chosen;
}

} // namespace

const Loops& best() noexcept {
    const Choice& c = choice();
    return c.forms[c.count - 1];
}

const Loops* available(size_t* count) noexcept {
    const Choice& c = choice();
    *count = c.count;
    return c.forms;
}

} // namespace ct::codec::rows
