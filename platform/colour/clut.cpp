// SPDX-License-Identifier: MIT
// The CMYK colour table's interpolation, in a portable form and, on x86, an
// AVX2 form that works the two tetrahedral interpolations of a pixel (three
// channels each) in the eight 32-bit lanes of one vector.
//
// Per pixel: the four bytes pick a cell of the grid and the position in it.
// The tetrahedron is the one whose path from the cell's low corner runs
// along the axes in the order of falling position (magenta, yellow and black
// sorted by their rests); the value is the low corner plus each edge's
// difference times its rest. The same path serves both cyan slices of the
// cell. A pixel equal to the one before repeats its result.
#include "platform/colour/clut.h"

#include <string.h>

#include <new>

#include "base/cpu/dispatch.h"

#if defined(CT_CPU_X86)
#include <immintrin.h>
#endif

namespace ct::colour {
namespace {

constexpr int32_t kMaxInput = 0xFFFF;
constexpr int32_t kHalfFixed = 0x8000;
constexpr uint32_t kFixedRestMask = 0xFFFF;
constexpr uint32_t kNearHalf = 0x7FFF;
constexpr uint32_t kBytesFrom16Scale = 65281u; // 16 bits to 8: (v * 65281 + 2^23) >> 24
constexpr uint32_t kBytesFrom16Half = 8388608u;
constexpr unsigned kBytesFrom16Shift = 24;

// a + (a + 0x7FFF) / 0xFFFF with the division truncating: a 16.16 value
// scaled from 65535 to 65536 parts. The division is worked as
// floor(q / 65535) == (q + (q >> 16) + 1) >> 16 on the magnitude, which holds
// for every q below 2^31 + 2^16.
CT_ALWAYS_INLINE int32_t toFixedDomain(int32_t a) {
    const uint32_t q = static_cast<uint32_t>(a) + kNearHalf;
    const bool negative = static_cast<int32_t>(q) < 0;
    const uint32_t magnitude = negative ? 0u - q : q;
    const uint32_t quotient = (magnitude + (magnitude >> 16) + 1) >> 16;
    const uint32_t sum = static_cast<uint32_t>(a) + (negative ? 0u - quotient : quotient);
    return static_cast<int32_t>(sum);
}

// The rounded integer part of a 16.16 value (an arithmetic shift).
CT_ALWAYS_INLINE int32_t roundFixed(int32_t fixed) {
    const uint32_t biased = static_cast<uint32_t>(fixed) + kHalfFixed;
    return static_cast<int32_t>(biased) >> 16;
}

CT_ALWAYS_INLINE uint8_t byteFrom16(uint32_t value) {
    return static_cast<uint8_t>((value * kBytesFrom16Scale + kBytesFrom16Half) >>
                                kBytesFrom16Shift);
}

// Sorts (rest, step) pairs so that a >= b by rest, branch-free.
CT_ALWAYS_INLINE void order(int32_t& restA, uint32_t& stepA, int32_t& restB, uint32_t& stepB) {
    const bool swap = restB > restA;
    const int32_t highRest = swap ? restB : restA;
    const uint32_t highStep = swap ? stepB : stepA;
    restB = swap ? restA : restB;
    stepB = swap ? stepA : stepB;
    restA = highRest;
    stepA = highStep;
}

// Where a pixel falls: the two cyan slices' low corners, the three further
// corners of the tetrahedron (word offsets from a low corner), their weights
// and cyan's rest.
struct Cell {
    const uint16_t* low;
    const uint16_t* high;
    uint32_t first, second, last;
    int32_t weight1, weight2, weight3;
    int32_t cyanRest;
};

CT_ALWAYS_INLINE Cell locate(const Clut& clut, const uint8_t* pixel) {
    const Clut::Axis& yellow = clut.axes[2][pixel[0]];
    const Clut::Axis& magenta = clut.axes[1][pixel[1]];
    const Clut::Axis& cyan = clut.axes[0][pixel[2]];
    const Clut::Axis& black = clut.axes[3][pixel[3]];
    Cell cell;
    cell.low = clut.nodes.data() + cyan.offset + magenta.offset + yellow.offset + black.offset;
    cell.high = cell.low + cyan.step;
    int32_t r1 = magenta.rest, r2 = yellow.rest, r3 = black.rest;
    uint32_t s1 = magenta.step, s2 = yellow.step, s3 = black.step;
    order(r1, s1, r2, s2);
    order(r2, s2, r3, s3);
    order(r1, s1, r2, s2);
    cell.first = s1;
    cell.second = s1 + s2;
    cell.last = s1 + s2 + s3;
    cell.weight1 = r1;
    cell.weight2 = r2;
    cell.weight3 = r3;
    cell.cyanRest = cyan.rest;
    return cell;
}

// One channel of one slice: the low corner plus the weighted edges, in the
// wrapping 32-bit arithmetic of LittleCMS's fixed-point sums.
CT_ALWAYS_INLINE int32_t tetrahedral(const uint16_t* corner, const Cell& cell, size_t channel) {
    const int32_t c0 = corner[channel];
    const int32_t c1 = corner[cell.first + channel];
    const int32_t c2 = corner[cell.second + channel];
    const int32_t c3 = corner[cell.last + channel];
    const uint32_t rest = static_cast<uint32_t>(c1 - c0) * static_cast<uint32_t>(cell.weight1) +
                          static_cast<uint32_t>(c2 - c1) * static_cast<uint32_t>(cell.weight2) +
                          static_cast<uint32_t>(c3 - c2) * static_cast<uint32_t>(cell.weight3);
    return (c0 + roundFixed(toFixedDomain(static_cast<int32_t>(rest)))) & kMaxInput;
}

void clutPortable(const Clut& clut, const uint8_t* source, uint8_t* destination, size_t pixels) {
    uint32_t previous = 0;
    uint32_t previousResult = 0;
    bool havePrevious = false;
    for (size_t k = 0; k < pixels; ++k) {
        uint32_t pixel;
        memcpy(&pixel, source + 4 * k, 4);
        if (havePrevious && pixel == previous) {
            memcpy(destination + 4 * k, &previousResult, 4);
            continue;
        }
        const Cell cell = locate(clut, source + 4 * k);
        uint8_t out[4] = {0, 0, 0, 0};
        for (size_t channel = 0; channel < 3; ++channel) {
            const int32_t low = tetrahedral(cell.low, cell, channel);
            const int32_t high = tetrahedral(cell.high, cell, channel);
            const uint32_t between =
                static_cast<uint32_t>(high - low) * static_cast<uint32_t>(cell.cyanRest) +
                kHalfFixed;
            const uint32_t value =
                static_cast<uint32_t>((static_cast<int32_t>(between) >> 16) + low) & kMaxInput;
            out[2 - channel] = byteFrom16(value); // red, green, blue to blue, green, red
        }
        memcpy(destination + 4 * k, out, 4);
        memcpy(&previousResult, out, 4);
        previous = pixel;
        havePrevious = true;
    }
}

#if defined(CT_CPU_X86)
#define CT_AVX2 __attribute__((target("avx2")))

// A corner's three channels (and the 0 word) from both cyan slices, widened
// to the eight 32-bit lanes: low slice in lanes 0 to 3, high in 4 to 7.
CT_AVX2 CT_ALWAYS_INLINE __m256i corners(const uint16_t* low, const uint16_t* high) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high));
    return _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(a, b));
}

CT_AVX2 void clutAvx2(const Clut& clut, const uint8_t* source, uint8_t* destination,
                      size_t pixels) {
    const __m256i nearHalf = _mm256_set1_epi32(static_cast<int32_t>(kNearHalf));
    const __m256i halfFixed = _mm256_set1_epi32(kHalfFixed);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i mask16 = _mm256_set1_epi32(kMaxInput);
    const __m128i half128 = _mm_set1_epi32(kHalfFixed);
    const __m128i mask128 = _mm_set1_epi32(kMaxInput);
    const __m128i scale = _mm_set1_epi32(static_cast<int32_t>(kBytesFrom16Scale));
    const __m128i roundByte = _mm_set1_epi32(static_cast<int32_t>(kBytesFrom16Half));
    // Lanes red, green, blue, 0 (bytes 3, 2, 1 of each lane after the shift
    // are zero) to bytes blue, green, red, 0.
    const __m128i toBgr0 =
        _mm_setr_epi8(8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    uint32_t previous = 0;
    uint32_t previousResult = 0;
    bool havePrevious = false;
    for (size_t k = 0; k < pixels; ++k) {
        uint32_t pixel;
        memcpy(&pixel, source + 4 * k, 4);
        if (havePrevious && pixel == previous) {
            memcpy(destination + 4 * k, &previousResult, 4);
            continue;
        }
        const Cell cell = locate(clut, source + 4 * k);
        const __m256i c0 = corners(cell.low, cell.high);
        const __m256i c1 = corners(cell.low + cell.first, cell.high + cell.first);
        const __m256i c2 = corners(cell.low + cell.second, cell.high + cell.second);
        const __m256i c3 = corners(cell.low + cell.last, cell.high + cell.last);
        const __m256i rest = _mm256_add_epi32(
            _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_sub_epi32(c1, c0), _mm256_set1_epi32(cell.weight1)),
                _mm256_mullo_epi32(_mm256_sub_epi32(c2, c1), _mm256_set1_epi32(cell.weight2))),
            _mm256_mullo_epi32(_mm256_sub_epi32(c3, c2), _mm256_set1_epi32(cell.weight3)));
        // toFixedDomain, lane by lane.
        const __m256i q = _mm256_add_epi32(rest, nearHalf);
        const __m256i magnitude = _mm256_abs_epi32(q);
        const __m256i quotient = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_add_epi32(magnitude, _mm256_srli_epi32(magnitude, 16)), one),
            16);
        const __m256i fixed = _mm256_add_epi32(rest, _mm256_sign_epi32(quotient, q));
        const __m256i slices = _mm256_and_si256(
            _mm256_add_epi32(c0, _mm256_srai_epi32(_mm256_add_epi32(fixed, halfFixed), 16)),
            mask16);
        const __m128i low = _mm256_castsi256_si128(slices);
        const __m128i high = _mm256_extracti128_si256(slices, 1);
        const __m128i between = _mm_add_epi32(
            _mm_mullo_epi32(_mm_sub_epi32(high, low), _mm_set1_epi32(cell.cyanRest)), half128);
        const __m128i value =
            _mm_and_si128(_mm_add_epi32(_mm_srai_epi32(between, 16), low), mask128);
        const __m128i bytes =
            _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(value, scale), roundByte), 24);
        const uint32_t result =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(bytes, toBgr0)));
        memcpy(destination + 4 * k, &result, 4);
        previousResult = result;
        previous = pixel;
        havePrevious = true;
    }
}

#endif

// Fastest last.
const cpu::Form<ClutForm> kForms[] = {
    {{"portable", clutPortable}, cpu::always},
#if defined(CT_CPU_X86)
    {{"avx2", clutAvx2}, cpu::hasAvx2},
#endif
};
constexpr size_t kFormCount = sizeof kForms / sizeof kForms[0];
using SupportedForms = cpu::Supported<ClutForm, kFormCount>;

const SupportedForms& choice() noexcept {
    static const SupportedForms chosen(kForms);
    return chosen;
}

} // namespace

uint16_t clutNodeInput(int32_t i) noexcept {
    // round(i * 65535 / 16), as LittleCMS places the nodes it samples.
    const int32_t intervals = kClutPoints - 1;
    return static_cast<uint16_t>((i * kMaxInput + intervals / 2) / intervals);
}

bool prepareClut(Clut* clut) noexcept {
    try {
        clut->nodes.assign(kClutNodes * kClutNodeWords, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Word strides of cyan, magenta, yellow and black.
    const uint32_t points = static_cast<uint32_t>(kClutPoints);
    const uint32_t strides[4] = {points * points * points * kClutNodeWords,
                                 points * points * kClutNodeWords, points * kClutNodeWords,
                                 kClutNodeWords};
    for (size_t axis = 0; axis < 4; ++axis) {
        for (int32_t byte = 0; byte < 256; ++byte) {
            const int32_t input = byte * 257; // 8 bits to 16, as LittleCMS widens them
            const int32_t position = toFixedDomain(input * (kClutPoints - 1));
            const uint32_t node = static_cast<uint32_t>(position) >> 16;
            Clut::Axis& a = clut->axes[axis][byte];
            a.offset = node * strides[axis];
            a.step = input == kMaxInput ? 0 : strides[axis];
            a.rest = static_cast<int32_t>(static_cast<uint32_t>(position) & kFixedRestMask);
            a.unused = 0;
        }
    }
    return true;
}

ClutFunction bestClut() noexcept {
    return choice().fastest().convert;
}

const ClutForm* availableCluts(size_t* count) noexcept {
    return choice().all(count);
}

} // namespace ct::colour
