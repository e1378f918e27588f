// SPDX-License-Identifier: MIT
// Separation lines read a few rows at a time into a buffer the size of a
// processor cache, each row's three lines interleaved into its pixels.
#include "hostcore/planes.h"

#include <stddef.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/cpu/dispatch.h"
#include "base/format/ctformat.h"
#include "hostcore/side_by_side.h"
#include "hostcore/words.h"

#if defined(CT_CPU_X86)
#include <immintrin.h>
#endif

namespace ct::client {

namespace {

// Bytes read at once: a few rows of a large file, without holding much.
constexpr int64_t kReadChunk = int64_t{256} << 10;
// Only files of three separations come this way: readsPlanes() refuses any other count, and a
// source row is taken as exactly three lines.
constexpr int32_t kSeparationsRgb = 3;
// Pixel data from which the rows are split among a few threads (the
// interleave and the first touch of the host's pages then run side by side).
constexpr int64_t kThreadedDataBytes = int64_t{16} << 20;
constexpr int64_t kMaxThreads = 4;

using Interleave = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t);

// Also finishes the pixels interleaveSsse3() leaves over. `out` needs room for 3 * pixels bytes; a
// count of 0 writes nothing.
void interleavePlain(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out,
                     size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        out[3 * x] = red[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = blue[x];
    }
}

#if defined(CT_CPU_X86)
// 16 pixels a step: each of the 48 bytes out picked from one of the three
// lines' 16 by a shuffle, the other two lines' picks zero (-1).
__attribute__((target("ssse3"))) void interleaveSsse3(const uint8_t* red, const uint8_t* green,
                                                      const uint8_t* blue, uint8_t* out,
                                                      size_t pixels) {
    // The first 16 bytes out hold red 0 to 5, green 0 to 4 and blue 0 to 4, so they end on red 5
    // and the second 16 open with green 5 (g1). The picks of the three lines never meet in one
    // byte, which is why a plain OR joins them.
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i r2 =
        _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 =
        _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    // The last 16 bytes open with blue 10, left over from the second block, and end on blue 15, so
    // a step ends on a whole pixel.
    const __m128i b2 =
        _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    size_t x = 0;
    // Stops before a load would pass the end of a line: at 50 pixels, three steps do 48 and the
    // plain form the last 2.
    for (; x + 16 <= pixels; x += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        __m128i* at = reinterpret_cast<__m128i*>(out + 3 * x);
        _mm_storeu_si128(
            at, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r0), _mm_shuffle_epi8(g, g0)),
                             _mm_shuffle_epi8(b, b0)));
        _mm_storeu_si128(
            at + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r1), _mm_shuffle_epi8(g, g1)),
                                 _mm_shuffle_epi8(b, b1)));
        _mm_storeu_si128(
            at + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r2), _mm_shuffle_epi8(g, g2)),
                                 _mm_shuffle_epi8(b, b2)));
    }
    interleavePlain(red + x, green + x, blue + x, out + 3 * x, pixels - x);
}
#endif

struct InterleaveForm {
    Interleave interleave;
};

#if defined(CT_CPU_X86)
constexpr ct::cpu::Form<InterleaveForm> kForms[] = {
    {{interleavePlain}, ct::cpu::always},
    {{interleaveSsse3}, ct::cpu::hasSsse3},
};
#else
constexpr ct::cpu::Form<InterleaveForm> kForms[] = {{{interleavePlain}, ct::cpu::always}};
#endif
constexpr size_t kFormCount = sizeof kForms / sizeof kForms[0];

// The static is set up once, even when several bands ask for it at the same moment.
Interleave interleave() {
    static const ct::cpu::Supported<InterleaveForm, kFormCount> chosen(kForms);
    return chosen.fastest().interleave;
}

// Short covers both a file that ended early and a read that failed; Band::error tells them apart.
// A band only notes its outcome, and readPlanes() fills in the one Failure once the bands have
// run.
enum class Outcome { Read, Short, Memory };

// Rows [first, end) of the image: read a few at a time and interleaved.
struct Band {
    int32_t first = 0;
    int32_t end = 0;
    Outcome outcome = Outcome::Read;
    int error = 0; // of a read that failed

    // Each read names its own place in the file and each band writes only its own rows of
    // `pixels`, so bands can share both the descriptor and the image.
    void run(int descriptor, int32_t width, int64_t line, uint8_t* pixels) {
        const int64_t rowBytes = line * kSeparationsRgb;
        // As many whole rows as fit in kReadChunk, but no more than the band has: at 3000 bytes a
        // row, 262144 / 3000 gives 87. A row larger than the chunk gives 0, raised to 1 so that
        // the loop moves on.
        const int32_t chunkRows = static_cast<int32_t>(
            std::max<int64_t>(1, std::min<int64_t>(end - first, kReadChunk / rowBytes)));
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(static_cast<size_t>(rowBytes) * static_cast<size_t>(chunkRows));
        } catch (const std::bad_alloc&) {
            outcome = Outcome::Memory;
            return;
        }
        const Interleave step = interleave();
        const size_t rowOut = static_cast<size_t>(width) * 3;
        for (int32_t y = first; y < end; y += chunkRows) {
            // The last read may be shorter: 200 rows by 87 are read as 87, 87 and 26.
            const int32_t rows = std::min(chunkRows, end - y);
            const size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(rows);
            if (readAt(descriptor, buffer.data(), size,
                       ct::file::kPixelDataOffset + int64_t{y} * rowBytes, &error) != size) {
                outcome = Outcome::Short; // the file changed, or a read failed (error)
                return;
            }
            for (int32_t i = 0; i < rows; ++i) {
                const uint8_t* red =
                    buffer.data() + static_cast<size_t>(i) * static_cast<size_t>(rowBytes);
                // The lines lie `line` bytes apart but only `width` bytes of each are pixels, so
                // padding is skipped. The row out counts from the top of the image, not of the
                // band.
                step(red, red + line, red + 2 * line, pixels + static_cast<size_t>(y + i) * rowOut,
                     static_cast<size_t>(width));
            }
        }
    }
};

} // namespace

bool readsPlanes(const Reader& reader) noexcept {
    int64_t line = 0;
    return reader.descriptor() >= 0 && reader.shape().separations == kSeparationsRgb &&
           reader.shape().width > 0 && reader.shape().height > 0 && reader.holdsEveryLine(&line);
}

bool readPlanes(Reader* reader, uint8_t* pixels, Failure* failure) {
    const RowShape shape = reader->shape();
    const std::string& path = reader->path();
    int64_t line = 0;
    // readsPlanes() keeps its line length to itself, so it is asked for again here.
    if (!readsPlanes(*reader) || !reader->holdsEveryLine(&line)) {
        return fail(failure, FailureKind::Failed, path, "not a file read by its lines");
    }
    // hardware_concurrency() may return 0, hence the 1. The height is a limit too, so that no band
    // is empty: 8 processors and 3 rows give 3 threads.
    const int32_t threads = reader->dataSize() < kThreadedDataBytes
                                ? 1
                                : static_cast<int32_t>(std::min<int64_t>(
                                      {int64_t{std::max(1u, std::thread::hardware_concurrency())},
                                       kMaxThreads, int64_t{shape.height}}));
    std::vector<Band> bands;
    try {
        for (int32_t t = 0; t < threads; ++t) {
            Band band;
            // Each band ends where the next begins: 10 rows on 4 threads split at 0, 2, 5, 7 and
            // 10. The product is taken in 64 bits, as height * t can pass 32.
            band.first = static_cast<int32_t>(int64_t{shape.height} * t / threads);
            band.end = static_cast<int32_t>(int64_t{shape.height} * (t + 1) / threads);
            bands.push_back(band);
        }
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, path, "out of memory");
    }
    const int descriptor = reader->descriptor();
    const int32_t width = shape.width;
    runSideBySide(bands.size(), [&](size_t t) { bands[t].run(descriptor, width, line, pixels); });
    // Asked after the last read, since a file rewritten meanwhile can still give every read its
    // full size.
    const bool unchanged = reader->unchanged();
    for (const Band& band : bands) {
        if (band.outcome == Outcome::Memory) {
            return fail(failure, FailureKind::Memory, path, "out of memory");
        }
        // A read error in a file that also changed is reported as the change.
        if (band.outcome == Outcome::Short && (band.error == 0 || !unchanged)) {
            return fail(failure, FailureKind::Changed, path, kChangedWords);
        }
        if (band.outcome == Outcome::Short) {
            return failSystem(failure, FailureKind::Open, path, "cannot read", band.error);
        }
    }
    // Every band read in full, but perhaps from different contents; `pixels` is already written
    // and must not be used.
    if (!unchanged) {
        return fail(failure, FailureKind::Changed, path, kChangedWords);
    }
    return true;
}

} // namespace ct::client
