// SPDX-License-Identifier: MIT
// The row turns: a plain loop for every processor, and for the channel swaps
// an SSSE3 form that shuffles 16 bytes at a time, chosen once by what the
// processor supports.
// The vector loops stop while a whole 16-byte load and store still lie
// inside both rows; the plain loop does the rest.
#include "hostcore/pixels.h"

#include "base/cpu/dispatch.h"

#if defined(CT_CPU_X86)
#include <tmmintrin.h>
#define CT_PIXELS_SSSE3 1
#endif

namespace ct::client {

namespace {

void swapPlain(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
    }
}

void dropPlain(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        out[3 * x] = in[4 * x + 2];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x];
    }
}

void addPlain(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        out[4 * x] = in[3 * x + 2];
        out[4 * x + 1] = in[3 * x + 1];
        out[4 * x + 2] = in[3 * x];
        out[4 * x + 3] = 255;
    }
}

void setPlain(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        out[4 * x] = in[4 * x + 2];
        out[4 * x + 1] = in[4 * x + 1];
        out[4 * x + 2] = in[4 * x];
        out[4 * x + 3] = 255;
    }
}

#if CT_PIXELS_SSSE3

// Five pixels a step: 15 bytes in, 15 out (the 16th byte stored is the next
// step's first, written again by it).
__attribute__((target("ssse3"))) void swapSsse3(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 6 <= pixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    swapPlain(in + 3 * x, out + 3 * x, pixels - x);
}

// Four pixels a step: 16 bytes in, 12 out (the 4 bytes after them stored are
// the next step's, written again by it).
__attribute__((target("ssse3"))) void dropSsse3(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 6 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    dropPlain(in + 4 * x, out + 3 * x, pixels - x);
}

// Four pixels a step: 12 bytes in (of a 16-byte load), 16 out.
__attribute__((target("ssse3"))) void addSsse3(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    size_t x = 0;
    for (; x + 6 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), fourth));
    }
    addPlain(in + 3 * x, out + 4 * x, pixels - x);
}

__attribute__((target("ssse3"))) void setSsse3(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    size_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), fourth));
    }
    setPlain(in + 4 * x, out + 4 * x, pixels - x);
}

bool haveSsse3() {
    return ct::cpu::hasSsse3();
}

#endif

} // namespace

void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) noexcept {
#if CT_PIXELS_SSSE3
    if (haveSsse3()) {
        swapSsse3(in, out, pixels);
        return;
    }
#endif
    swapPlain(in, out, pixels);
}

void swapRedBlueDropFourth(const uint8_t* in, uint8_t* out, size_t pixels) noexcept {
#if CT_PIXELS_SSSE3
    if (haveSsse3()) {
        dropSsse3(in, out, pixels);
        return;
    }
#endif
    dropPlain(in, out, pixels);
}

void swapRedBlueAddFourth(const uint8_t* in, uint8_t* out, size_t pixels) noexcept {
#if CT_PIXELS_SSSE3
    if (haveSsse3()) {
        addSsse3(in, out, pixels);
        return;
    }
#endif
    addPlain(in, out, pixels);
}

void swapRedBlueSetFourth(const uint8_t* in, uint8_t* out, size_t pixels) noexcept {
#if CT_PIXELS_SSSE3
    if (haveSsse3()) {
        setSsse3(in, out, pixels);
        return;
    }
#endif
    setPlain(in, out, pixels);
}

// The rows do not overlap (__restrict), so that the compiler may vectorise it.
void spreadGray(const uint8_t* __restrict in, uint8_t* __restrict out, size_t pixels) noexcept {
    for (size_t x = 0; x < pixels; ++x) {
        out[3 * x] = in[x];
        out[3 * x + 1] = in[x];
        out[3 * x + 2] = in[x];
    }
}

} // namespace ct::client
