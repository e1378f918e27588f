// SPDX-License-Identifier: MIT
// The streaming box-filter reducer.
#include "hostcore/reduce.h"

#include <new>

#include "base/cpu/dispatch.h"

#if defined(CT_CPU_X86)
#include <immintrin.h>
#endif

namespace ct::client {

namespace {

// Range x covers line[start[x]] up to but not including line[start[x + 1]], so `start` holds bins
// + 1 entries. The totals are added to what `sums` already holds, so the caller zeroes it first.
// With start {0, 3, 5} and line {1, 2, 3, 4, 5}, the two sums grow by 6 and 9; an empty range adds
// 0.
void sumRangesPlain(const uint8_t* line, const int32_t* start, int32_t bins, uint64_t* sums) {
    for (int32_t x = 0; x < bins; ++x) {
        uint64_t sum = 0;
        for (int32_t c = start[x]; c < start[x + 1]; ++c) {
            sum += line[c];
        }
        sums[x] += sum;
    }
}

#if defined(CT_CPU_X86)
// 16 bytes at a time summed by psadbw; a range's last piece of fewer than 16
// is the 16 bytes that end where the range does, those before it masked off,
// so that no byte past the range is read.
alignas(16) constexpr uint8_t kLastBytes[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

__attribute__((target("sse2"))) void sumRangesSse2(const uint8_t* line, const int32_t* start,
                                                   int32_t bins, uint64_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x < bins; ++x) {
        const int32_t from = start[x];
        const int32_t to = start[x + 1];
        // The masked last load below starts at line + to - 16, which lies before the line when the
        // range ends under byte 16. Such a range goes to the plain form as a single bin.
        if (to < 16) {
            sumRangesPlain(line, start + x, 1, sums + x);
            continue;
        }
        __m128i sum = zero;
        int32_t c = from;
        // psadbw against zero gives two 64-bit sums, one per eight bytes and at most 8 * 255 each,
        // so the 64-bit additions have ample room.
        for (; c + 16 <= to; c += 16) {
            sum = _mm_add_epi64(
                sum,
                _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + c)), zero));
        }
        // Here 1 to 15 bytes are left. For the range 3 to 40 the loop stops at c = 35; the load
        // takes bytes 24 to 39, and the mask keeps the last five, 35 to 39, so that none is
        // counted twice.
        if (c < to) {
            // The top (to - c) bytes of the 16 that end at `to`.
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + to - 16));
            // Starting to - c bytes into the table gives 16 - (to - c) zeros followed by to - c
            // bytes of 0xff.
            const __m128i mask =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytes + (to - c)));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(last, mask), zero));
        }
        // Folds the upper half's sum onto the lower, which is the half stored next.
        sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));
        uint64_t total = 0;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&total), sum);
        sums[x] += total;
    }
}

// The same 32 bytes at a time, four ranges' sums added to theirs at once.
alignas(32) constexpr uint8_t kLast32Bytes[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The sum of line[from, to) in the four 64-bit lanes of the result.
__attribute__((target("avx2"))) inline __m256i rangeAvx2(const uint8_t* line, int32_t from,
                                                         int32_t to) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    int32_t c = from;
    // The four lanes are left apart here, each holding part of the sum; the callers fold them,
    // which lets four ranges be folded together.
    for (; c + 32 <= to; c += 32) {
        sum = _mm256_add_epi64(
            sum,
            _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + c)), zero));
    }
    if (c < to) {
        // The 32 bytes that end at `to` start inside the line only from to = 32 on. With 7 bytes
        // left, the mask is 25 zeros and then seven 0xff.
        if (to >= 32) {
            const __m256i last =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + to - 32));
            const __m256i mask =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLast32Bytes + (to - c)));
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_and_si256(last, mask), zero));
        } else {
            // With `to` under 32 the loop above has not run, so c is still `from` and this sums
            // the whole range. The total goes into the lowest lane and zeros into the others,
            // which keeps the callers' fold right.
            uint64_t rest = 0;
            for (; c < to; ++c) {
                rest += line[c];
            }
            sum = _mm256_add_epi64(sum, _mm256_set_epi64x(0, 0, 0, static_cast<int64_t>(rest)));
        }
    }
    return sum;
}

// Takes four ranges a step and the remaining zero to three singly. The sums equal the plain
// form's, since whole numbers are added and the order does not matter.
__attribute__((target("avx2"))) void sumRangesAvx2(const uint8_t* line, const int32_t* start,
                                                   int32_t bins, uint64_t* sums) {
    int32_t x = 0;
    for (; x + 4 <= bins; x += 4) {
        const __m256i a = rangeAvx2(line, start[x], start[x + 1]);
        const __m256i b = rangeAvx2(line, start[x + 1], start[x + 2]);
        const __m256i c = rangeAvx2(line, start[x + 2], start[x + 3]);
        const __m256i d = rangeAvx2(line, start[x + 3], start[x + 4]);
        // Lanes a0 + a1, b0 + b1 | a2 + a3, b2 + b3 and the same of c and d,
        // then their halves added: a, b, c, d.
        const __m256i ab =
            _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        const __m256i cd =
            _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
        // 0x20 joins the low halves of ab and cd, 0x31 their high halves. Both come out in the
        // order a, b, c, d, so the result lines up with sums[x] to sums[x + 3].
        const __m256i four = _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20),
                                              _mm256_permute2x128_si256(ab, cd, 0x31));
        __m256i* at = reinterpret_cast<__m256i*>(sums + x);
        _mm256_storeu_si256(at, _mm256_add_epi64(_mm256_loadu_si256(at), four));
    }
    for (; x < bins; ++x) {
        const __m256i one = rangeAvx2(line, start[x], start[x + 1]);
        // Folds four lanes to two and then to one, as no three neighbours are there to share the
        // work.
        const __m128i two =
            _mm_add_epi64(_mm256_castsi256_si128(one), _mm256_extracti128_si256(one, 1));
        const __m128i total = _mm_add_epi64(two, _mm_srli_si128(two, 8));
        uint64_t value = 0;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&value), total);
        sums[x] += value;
    }
}
#endif

// Here `start` counts pixels of four bytes, not bytes, and each range has four sums, one per byte
// position. With start {0, 2} and the bytes 1 2 3 4 5 6 7 8, the four sums grow by 6, 8, 10 and
// 12.
void sumPixelRangesPlain(const uint8_t* pixels, const int32_t* start, int32_t ranges,
                         uint64_t* sums) {
    for (int32_t x = 0; x < ranges; ++x) {
        uint64_t sum[4] = {};
        for (int32_t c = start[x]; c < start[x + 1]; ++c) {
            for (size_t k = 0; k < 4; ++k) {
                sum[k] += pixels[4 * static_cast<size_t>(c) + k];
            }
        }
        for (size_t k = 0; k < 4; ++k) {
            sums[4 * static_cast<size_t>(x) + k] += sum[k];
        }
    }
}

#if defined(CT_CPU_X86)
// 16 pixels a step: each lane's four pixels shuffled to four bytes of each
// kind, the kinds of two such lanes side by side summed by psadbw. A range's
// last piece of fewer than 16 is the 16 pixels that end where it does, those
// before it masked off.
alignas(32) constexpr uint8_t kLastPixels[128] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Sixteen pixels, a and b, into the sums of their bytes 0 and 1 (*first)
// and 2 and 3 (*second).
__attribute__((target("avx2"))) CT_ALWAYS_INLINE void
addPixels(__m256i order, __m256i* first, __m256i* second, __m256i a, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    // After the shuffle each 128-bit lane holds four bytes 0, four bytes 1, four bytes 2 and four
    // bytes 3. Interleaving p and q by 32 bits then puts eight bytes of one kind side by side, the
    // group that psadbw sums.
    const __m256i p = _mm256_shuffle_epi8(a, order);
    const __m256i q = _mm256_shuffle_epi8(b, order);
    *first = _mm256_add_epi64(*first, _mm256_sad_epu8(_mm256_unpacklo_epi32(p, q), zero));
    *second = _mm256_add_epi64(*second, _mm256_sad_epu8(_mm256_unpackhi_epi32(p, q), zero));
}

__attribute__((target("avx2"))) void sumPixelRangesAvx2(const uint8_t* pixels, const int32_t* start,
                                                        int32_t ranges, uint64_t* sums) {
    const __m256i zero = _mm256_setzero_si256();
    // The same sixteen indices stand twice because the shuffle works within each 128-bit lane and
    // cannot take bytes across.
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    for (int32_t x = 0; x < ranges; ++x) {
        const int32_t from = start[x];
        const int32_t to = start[x + 1];
        // Measured in pixels: the masked last piece starts at pixel to - 16, which would lie
        // before the row for a smaller `to`. The plain form gets this one range and its four sums.
        if (to < 16) {
            sumPixelRangesPlain(pixels, start + x, 1, sums + 4 * static_cast<size_t>(x));
            continue;
        }
        __m256i first = zero;  // bytes 0 and 1: lanes of 0, 1 | 0, 1
        __m256i second = zero; // bytes 2 and 3
        int32_t c = from;
        for (; c + 16 <= to; c += 16) {
            const uint8_t* at = pixels + 4 * static_cast<size_t>(c);
            addPixels(order, &first, &second,
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)));
        }
        // For the range 2 to 21 the loop stops at c = 18 with three pixels left. The load takes
        // pixels 5 to 20, and the mask, read 12 bytes into the table, is 52 zeros and twelve 0xff,
        // which keeps pixels 18 to 20.
        if (c < to) {
            const uint8_t* at = pixels + 4 * static_cast<size_t>(to - 16);
            const uint8_t* mask = kLastPixels + 4 * (to - c);
            addPixels(
                order, &first, &second,
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask))),
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 32))));
        }
        // Both halves of `first` hold the sums of bytes 0 and 1 in that order, so adding the
        // halves completes them; `second` does the same for 2 and 3. With `low` in the lower half,
        // the result matches the order 0, 1, 2, 3 of `sums`.
        const __m128i low =
            _mm_add_epi64(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
        const __m128i high =
            _mm_add_epi64(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1));
        __m256i* out = reinterpret_cast<__m256i*>(sums + 4 * static_cast<size_t>(x));
        _mm256_storeu_si256(out,
                            _mm256_add_epi64(_mm256_loadu_si256(out), _mm256_set_m128i(high, low)));
    }
}
#endif

#if defined(CT_CPU_X86)
// Each form stands beside the test the processor must pass before it may run, as executing an
// instruction it lacks would end the program. A new form must give the same sums as the plain one.
constexpr ct::cpu::Form<PixelRangeSums> kPixelRangeSumForms[] = {
    {sumPixelRangesPlain, ct::cpu::always},
    {sumPixelRangesAvx2, ct::cpu::hasAvx2},
};
#else
constexpr ct::cpu::Form<PixelRangeSums> kPixelRangeSumForms[] = {
    {sumPixelRangesPlain, ct::cpu::always}};
#endif
constexpr size_t kPixelRangeSumFormCount =
    sizeof kPixelRangeSumForms / sizeof kPixelRangeSumForms[0];

#if defined(CT_CPU_X86)
constexpr ct::cpu::Form<RangeSums> kRangeSumForms[] = {
    {sumRangesPlain, ct::cpu::always},
    {sumRangesSse2, ct::cpu::hasSse2},
    {sumRangesAvx2, ct::cpu::hasAvx2},
};
#else
constexpr ct::cpu::Form<RangeSums> kRangeSumForms[] = {{sumRangesPlain, ct::cpu::always}};
#endif
constexpr size_t kRangeSumFormCount = sizeof kRangeSumForms / sizeof kRangeSumForms[0];

// The table is tested against the processor on the first call and kept; the language makes that
// first construction safe between threads. rangeSums() and rangeSumForms() share the result.
const ct::cpu::Supported<RangeSums, kRangeSumFormCount>& rangeSumChoice() noexcept {
    static const ct::cpu::Supported<RangeSums, kRangeSumFormCount> chosen(kRangeSumForms);
    return chosen;
}

// Sums one source row into the output row's sums, output column by output
// column over the source columns each one takes, so that the source is read
// once from left to right. The column sums stay in registers: a source row
// adds at most 255 * sourceWidth to a byte's sum.
template <int32_t SourceBytes, int32_t OutputBytes>
void sumColumns(const uint8_t* source, const int32_t* columnStart, int32_t width,
                const int32_t* order, uint64_t* sums) {
    int32_t at[OutputBytes];
    for (int32_t k = 0; k < OutputBytes; ++k) {
        at[k] = order[k];
    }
    for (int32_t x = 0; x < width; ++x) {
        uint64_t sum[OutputBytes] = {};
        const uint8_t* pixel = source + static_cast<size_t>(columnStart[x]) * SourceBytes;
        const uint8_t* end = source + static_cast<size_t>(columnStart[x + 1]) * SourceBytes;
        // The end is compared with !=, so columnStart must not decrease. An output column without
        // source columns would add nothing here, but would make emit() divide by zero; reduces()
        // rules that out.
        for (; pixel != end; pixel += SourceBytes) {
            for (int32_t k = 0; k < OutputBytes; ++k) {
                sum[k] += pixel[at[k]];
            }
        }
        // Added rather than stored, since several source rows may go into one output row.
        for (int32_t k = 0; k < OutputBytes; ++k) {
            sums[static_cast<size_t>(x) * OutputBytes + k] += sum[k];
        }
    }
}

// Any other layout, byte by byte.
void sumColumnsAny(const uint8_t* source, const int32_t* columnStart, int32_t width,
                   const PixelLayout& layout, uint64_t* sums) {
    const size_t sourceBytes = static_cast<size_t>(layout.sourceBytes);
    const size_t outputBytes = static_cast<size_t>(layout.outputBytes);
    // Serves pairs such as four source bytes to one output byte. It walks a column's pixels once
    // per output byte, where sumColumns walks them once for them all.
    for (int32_t x = 0; x < width; ++x) {
        for (size_t k = 0; k < outputBytes; ++k) {
            uint64_t sum = 0;
            for (int32_t c = columnStart[x]; c < columnStart[x + 1]; ++c) {
                sum += source[static_cast<size_t>(c) * sourceBytes + layout.order[k]];
            }
            sums[static_cast<size_t>(x) * outputBytes + k] += sum;
        }
    }
}

// The first source index that goes to output index `index` of `size` when
// `sourceSize` indices are reduced: ceil(index * sourceSize / size).
int32_t firstSource(int64_t index, int64_t sourceSize, int64_t size) {
    // Adding size - 1 before the division rounds it up. Reducing 10 to 4 gives the starts 0, 3, 5,
    // 8 and, for index 4, the end 10, so the outputs take 3, 2, 3 and 2 sources. The 64-bit
    // parameters keep the product of two 32-bit sizes from overflowing.
    return static_cast<int32_t>((index * sourceSize + size - 1) / size);
}

} // namespace

// Neither side may grow and at least one must shrink, so an equal size gives false. As no output
// side exceeds its source side, each output index gets at least one source index, which the
// division in emit() relies on.
bool reduces(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) noexcept {
    return width > 0 && height > 0 && width <= sourceWidth && height <= sourceHeight &&
           (width < sourceWidth || height < sourceHeight);
}

// Drops whatever an earlier image left before checking anything, and sets the sizes last, so a
// false return leaves a freshly constructed state and not a half-filled one.
bool Reducer::start(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
                    const PixelLayout& layout) noexcept {
    *this = Reducer();
    if (!reduces(sourceWidth, sourceHeight, width, height) || layout.sourceBytes < 1 ||
        layout.sourceBytes > 4 || layout.outputBytes < 1 || layout.outputBytes > 4) {
        return false;
    }
    // An index outside the source pixel would read a neighbour's byte: with three source bytes,
    // index 3 is the next pixel's first byte, and for the last pixel it lies past the row.
    for (int32_t k = 0; k < layout.outputBytes; ++k) {
        if (layout.order[k] < 0 || layout.order[k] >= layout.sourceBytes) {
            return false;
        }
    }
    // The method is noexcept, so a bad_alloc that left it would end the program; it becomes a
    // false return instead.
    try {
        columnStart_.resize(static_cast<size_t>(width) + 1);
        sums_.assign(static_cast<size_t>(width) * static_cast<size_t>(layout.outputBytes), 0);
    } catch (const std::bad_alloc&) {
        *this = Reducer();
        return false;
    }
    // Runs to x = width inclusive: the extra last entry is sourceWidth, the end of the last
    // column's range.
    for (int32_t x = 0; x <= width; ++x) {
        columnStart_[static_cast<size_t>(x)] = firstSource(x, sourceWidth, width);
    }
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    width_ = width;
    height_ = height;
    layout_ = layout;
    return true;
}

// The common layouts go to versions with both pixel sizes fixed at compile time; the rest, such as
// three bytes to one, take the general loop. `sourceRow` must hold sourceWidth_ * sourceBytes
// bytes.
void Reducer::sumRow(const uint8_t* sourceRow) noexcept {
    const int32_t* columns = columnStart_.data();
    uint64_t* sums = sums_.data();
    if (layout_.outputBytes == 3 && layout_.sourceBytes == 3) {
        sumColumns<3, 3>(sourceRow, columns, width_, layout_.order, sums);
    } else if (layout_.outputBytes == 3 && layout_.sourceBytes == 4) {
        sumColumns<4, 3>(sourceRow, columns, width_, layout_.order, sums);
    } else if (layout_.outputBytes == 4 && layout_.sourceBytes == 4) {
        sumColumns<4, 4>(sourceRow, columns, width_, layout_.order, sums);
    } else if (layout_.outputBytes == 1 && layout_.sourceBytes == 1) {
        sumColumns<1, 1>(sourceRow, columns, width_, layout_.order, sums);
    } else {
        sumColumnsAny(sourceRow, columns, width_, layout_, sums);
    }
}

// Turns the sums into averages and clears them for the next output row.
void Reducer::emit(uint8_t* out) noexcept {
    const size_t outputBytes = static_cast<size_t>(layout_.outputBytes);
    const uint64_t rows = static_cast<uint64_t>(rowsInOutputRow_);
    for (int32_t x = 0; x < width_; ++x) {
        // Columns can differ by one in how many source columns they take, and output rows likewise
        // in source rows, so the divisor is worked out for each box.
        const uint64_t columns = static_cast<uint64_t>(columnStart_[static_cast<size_t>(x) + 1] -
                                                       columnStart_[static_cast<size_t>(x)]);
        const uint64_t count = rows * columns;
        for (size_t k = 0; k < outputBytes; ++k) {
            uint64_t& sum = sums_[static_cast<size_t>(x) * outputBytes + k];
            // Adding half the count rounds to the nearest value, halves upwards: a box of 2 rows
            // by 3 columns with the sum 1000 gives (1000 + 3) / 6 = 167. A sum is at most 255 *
            // count, so the result fits a byte.
            out[static_cast<size_t>(x) * outputBytes + k] =
                static_cast<uint8_t>((sum + count / 2) / count);
            sum = 0;
        }
    }
}

// Takes the source rows in order, top to bottom. True means that `out` now holds a finished output
// row of width * outputBytes bytes; false means that `out` was left untouched, either because more
// rows are needed or because the source rows are used up.
bool Reducer::add(const uint8_t* sourceRow, uint8_t* out) noexcept {
    if (sourceRow_ >= sourceHeight_) {
        return false;
    }
    sumRow(sourceRow);
    ++rowsInOutputRow_;
    ++sourceRow_;
    // An output row is finished when the next source row belongs to the one after it. Reducing 5
    // rows to 2, firstSource(1, 5, 2) is 3, so the third call completes output row 0 and the fifth
    // completes row 1.
    if (sourceRow_ < sourceHeight_ &&
        sourceRow_ < firstSource(outputRow_ + 1, sourceHeight_, height_)) {
        return false;
    }
    // emit() divides by rowsInOutputRow_, so the count may be reset only after it.
    emit(out);
    rowsInOutputRow_ = 0;
    ++outputRow_;
    return true;
}

RangeSums rangeSums() noexcept {
    return rangeSumChoice().fastest();
}

const RangeSums* rangeSumForms(size_t* count) noexcept {
    return rangeSumChoice().all(count);
}

// Keeps a table of its own, tested against the processor on the first call, apart from the one for
// byte ranges.
const PixelRangeSums* pixelRangeSumForms(size_t* count) noexcept {
    static const ct::cpu::Supported<PixelRangeSums, kPixelRangeSumFormCount> chosen(
        kPixelRangeSumForms);
    return chosen.all(count);
}

} // namespace ct::client
