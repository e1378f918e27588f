// SPDX-License-Identifier: MIT
// The preview: the separation lines of a file summed column by column as they
// are read (16-bit sums, widened every kRowsPer16Bits rows), and each preview
// row's column sums summed again over the columns of each preview pixel.
#include "hostcore/preview.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/cpu/dispatch.h"
#include "base/format/ctformat.h"
#include "base/interface/colour.h"
#include "base/interface/filter.h"
#include "hostcore/reduce.h"
#include "hostcore/reducing_sink.h"
#include "hostcore/side_by_side.h"
#include "hostcore/words.h"

#if defined(CT_CPU_X86)
#include <immintrin.h>
#endif

namespace ct::client {

namespace {

using ct::file::kPixelDataOffset;
using ct::file::kSeparationsCmyk;
using ct::file::kSeparationsGray;

// Bytes one thread reads at once: a few preview rows' source rows of a
// large file, without holding much.
constexpr int64_t kReadChunk = int64_t{1} << 20;
// Pixel data from which a preview is split among threads: below it a
// thread's start costs more than it saves.
constexpr int64_t kThreadedDataBytes = int64_t{16} << 20;
constexpr int32_t kMaxThreads = 8;
// A preview read on several threads is held whole until it is handed over
// in order; a larger one is read on the calling thread, row by row.
constexpr int64_t kMaxHeldPreviewBytes = int64_t{64} << 20;
// Rows a 16-bit column sum takes: 257 x 255 = 65535.
constexpr int32_t kRowsPer16Bits = 257;
// Source columns a preview column takes, on average, from which lines are
// summed across first (Plan::byBins).
constexpr int32_t kMinBinColumns = 16;
// The colour library's 20-byte block and format block, as the module's loader
// fills them for the converter it creates.
constexpr uint32_t kParamsKind = 2;
constexpr uint32_t kParamsBlockWord = 50;
constexpr uint32_t kParamsFormatBlockSize = 12;
constexpr uint32_t kParamsFormatBlockLast = 1;
constexpr uint32_t kParamsValue812 = 2;
constexpr uint32_t kParamsValue816 = 8;

// ---- Column sums -------------------------------------------------------

void addPlain(const uint8_t* in, uint16_t* sums, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        sums[i] = static_cast<uint16_t>(sums[i] + in[i]);
    }
}

#if defined(CT_CPU_X86)
// 16 bytes a step, widened to two halves of eight 16-bit sums (SSE2, which
// every x86-64 processor has).
__attribute__((target("sse2"))) void addSse2(const uint8_t* in, uint16_t* sums, size_t count) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i* at = reinterpret_cast<__m128i*>(sums + i);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), _mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(at + 1,
                         _mm_add_epi16(_mm_loadu_si128(at + 1), _mm_unpackhi_epi8(v, zero)));
    }
    addPlain(in + i, sums + i, count - i);
}

// 32 bytes a step.
__attribute__((target("avx2"))) void addAvx2(const uint8_t* in, uint16_t* sums, size_t count) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        __m256i* at = reinterpret_cast<__m256i*>(sums + i);
        _mm256_storeu_si256(at,
                            _mm256_add_epi16(_mm256_loadu_si256(at), _mm256_cvtepu8_epi16(low)));
        _mm256_storeu_si256(
            at + 1, _mm256_add_epi16(_mm256_loadu_si256(at + 1), _mm256_cvtepu8_epi16(high)));
    }
    addPlain(in + i, sums + i, count - i);
}
#endif

// Four separation lines into four-byte pixels, each byte 255 minus its
// line's: first, second, third, fourth.
void packInks(const uint8_t* first, const uint8_t* second, const uint8_t* third,
              const uint8_t* fourth, uint8_t* out, size_t count) {
    size_t k = 0;
#if defined(__SSE2__)
    // 16 pixels a step (SSE2, which every x86-64 processor has, and an i686
    // build only where it is built for; 255 - v is every bit of v flipped).
    const __m128i ones = _mm_set1_epi8(-1);
    for (; k + 16 <= count; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(third + k));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fourth + k));
        const __m128i abLow = _mm_unpacklo_epi8(a, b);
        const __m128i abHigh = _mm_unpackhi_epi8(a, b);
        const __m128i cdLow = _mm_unpacklo_epi8(c, d);
        const __m128i cdHigh = _mm_unpackhi_epi8(c, d);
        __m128i* at = reinterpret_cast<__m128i*>(out + 4 * k);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_unpacklo_epi16(abLow, cdLow), ones));
        _mm_storeu_si128(at + 1, _mm_xor_si128(_mm_unpackhi_epi16(abLow, cdLow), ones));
        _mm_storeu_si128(at + 2, _mm_xor_si128(_mm_unpacklo_epi16(abHigh, cdHigh), ones));
        _mm_storeu_si128(at + 3, _mm_xor_si128(_mm_unpackhi_epi16(abHigh, cdHigh), ones));
    }
#endif
    for (; k < count; ++k) {
        out[4 * k] = static_cast<uint8_t>(255 - first[k]);
        out[4 * k + 1] = static_cast<uint8_t>(255 - second[k]);
        out[4 * k + 2] = static_cast<uint8_t>(255 - third[k]);
        out[4 * k + 3] = static_cast<uint8_t>(255 - fourth[k]);
    }
}

using AddRow = void (*)(const uint8_t*, uint16_t*, size_t);

struct AddForm {
    AddRow add;
};

#if defined(CT_CPU_X86)
constexpr ct::cpu::Form<AddForm> kAddForms[] = {
    {{addPlain}, ct::cpu::always},
    {{addSse2}, ct::cpu::hasSse2},
    {{addAvx2}, ct::cpu::hasAvx2},
};
#else
constexpr ct::cpu::Form<AddForm> kAddForms[] = {{{addPlain}, ct::cpu::always}};
#endif
constexpr size_t kAddFormCount = sizeof kAddForms / sizeof kAddForms[0];

AddRow addRow() {
    static const ct::cpu::Supported<AddForm, kAddFormCount> chosen(kAddForms);
    return chosen.fastest().add;
}

// ---- The reduction -----------------------------------------------------

// The first source index that goes to preview index `index` of `size` when
// `sourceSize` indices are reduced: ceil(index * sourceSize / size), the
// reducer's own rule (hostcore/reduce.h).
int32_t firstSource(int64_t index, int64_t sourceSize, int64_t size) {
    return static_cast<int32_t>((index * sourceSize + size - 1) / size);
}

// What every band of one preview shares.
struct Plan {
    ReadSource source;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t width = 0;  // the preview's
    int32_t height = 0; // the preview's
    int32_t separations = 0;
    int64_t line = 0;       // bytes of one separation line
    int32_t pixelBytes = 0; // of a preview pixel: 1, 3 or 4
    // Values summed a source row: the separation lines themselves (gray, RGB:
    // separation s's column c at s * sourceWidth + c) or a CMYK row's
    // converted pixels (column c's byte k at 4c + k).
    size_t values = 0;
    std::vector<int32_t> columnStart; // width + 1: preview column x takes [x], [x + 1) - 1
    AddRow add = addPlain;
    // Gray and RGB lines of wide enough column ranges are summed across
    // first, each line into the preview's columns (sums a preview row wide),
    // rather than down into sums a source row wide: the same sums, in fewer
    // steps.
    bool byBins = false;
    RangeSums bins = nullptr;
    PixelRangeSums pixelBins = nullptr; // of CMYK rows' converted pixels
};

// Where preview byte k of column x takes its sums from: separation s's
// line for RGB (blue, green, red from the third, second, first separation) and
// gray, the converted pixels' byte k for CMYK.
size_t valueOf(const Plan& plan, int32_t column, int32_t k) {
    if (plan.separations == kSeparationsCmyk) {
        return static_cast<size_t>(column) * 4 + static_cast<size_t>(k);
    }
    const int32_t separation = plan.separations == kSeparationsGray ? 0 : 2 - k;
    return static_cast<size_t>(separation) * static_cast<size_t>(plan.sourceWidth) +
           static_cast<size_t>(column);
}

// Preview rows [first, end) of one plan: read, summed and written to `out`
// (a row at a time, each then handed to `deliver` when it is set, else kept
// in `out` at its row's place).
class Band {
public:
    Band(const Plan& plan, int32_t first, int32_t end) : plan_(plan), first_(first), end_(end) {}
    ~Band() {
        if (converter_ != 0) {
            converterDestroy(converter_);
        }
    }
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;

    // Buffers and, for CMYK, the converter, made on the calling thread (the
    // converter takes that thread's colour settings); with `reads`, the
    // buffer run() reads into. False with *failure.
    bool prepare(Failure* failure, const std::string& path, bool reads = true);

    // Reads and reduces the band. Rows go to `deliver` (when not null) or
    // into `image` at their place. False with the reason kept (failure()).
    template <typename Deliver>
    bool run(uint8_t* image, Deliver deliver);

    // Why run() failed: the errno of a read, or a conversion that failed.
    int readError() const { return readError_; }
    bool convertFailed() const { return convertFailed_; }

    // The steps of run(), for bytes that come in pieces: one whole source
    // row in the file's layout (separation lines of plan.line bytes), or
    // the `sourceWidth` pixel bytes of separation `separation`'s line
    // (gray and RGB files), then endRow() once the row is in; emit() writes
    // the preview row of the last `rows` source rows.
    bool sumRow(const uint8_t* row);
    void addLine(int32_t separation, const uint8_t* bytes);
    void endRow();
    void emit(int32_t rows, uint8_t* out);

private:
    bool readRows(int32_t firstRow, int32_t rows);
    void widen();

    const Plan& plan_;
    int32_t first_;
    int32_t end_;
    std::vector<uint8_t> read_;    // source rows read at once
    std::vector<uint16_t> sums16_; // plan.values
    std::vector<uint64_t> sums_;   // plan.values, once more rows than a 16-bit sum holds are summed
    // By bins: separation s's preview column x at s * width + x; CMYK's byte
    // k of column x at 4x + k.
    std::vector<uint64_t> bins_;
    std::vector<uint8_t> inks_;    // a CMYK row's ink pixels, as the module packs them
    std::vector<uint8_t> colours_; // and converted
    std::vector<uint8_t> row_;     // one preview row, when delivered
    int32_t rowsIn16_ = 0;
    bool wide_ = false; // sums_ in use for the current preview row
    uint32_t converter_ = 0;
    ConverterParams params_{};
    uint32_t block8_[5] = {};
    uint32_t formatBlock_[3] = {};
    int readError_ = 0;
    bool convertFailed_ = false;
};

bool Band::prepare(Failure* failure, const std::string& path, bool reads) {
    const Plan& p = plan_;
    const int64_t rowBytes = p.line * p.separations;
    // The tallest preview row of the band, in source rows, bounds what is read at once.
    int64_t tallest = 0;
    for (int32_t y = first_; y < end_; ++y) {
        tallest = std::max<int64_t>(tallest, firstSource(y + 1, p.sourceHeight, p.height) -
                                                 firstSource(y, p.sourceHeight, p.height));
    }
    const int64_t chunkRows = std::max<int64_t>(1, std::min(tallest, kReadChunk / rowBytes));
    try {
        if (reads) {
            read_.resize(static_cast<size_t>(chunkRows * rowBytes));
        }
        if (p.byBins) {
            bins_.assign(static_cast<size_t>(p.values / static_cast<size_t>(p.sourceWidth)) *
                             static_cast<size_t>(p.width),
                         0);
        } else {
            sums16_.assign(p.values, 0);
            if (tallest > kRowsPer16Bits) {
                sums_.assign(p.values, 0);
            }
        }
        row_.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.pixelBytes));
        if (p.separations == kSeparationsCmyk) {
            inks_.resize(static_cast<size_t>(p.sourceWidth) * 4);
            colours_.resize(static_cast<size_t>(p.sourceWidth) * 4);
        }
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, path, "out of memory");
    }
    if (p.separations == kSeparationsCmyk) {
        block8_[0] = kParamsBlockWord;
        formatBlock_[0] = kParamsFormatBlockSize;
        formatBlock_[1] = CT_FORMAT_ID;
        formatBlock_[2] = kParamsFormatBlockLast;
        params_.size = CT_CONVERTER_PARAMS_SIZE;
        params_.kind4 = kParamsKind;
        params_.block8 = block8_;
        params_.formatBlock = formatBlock_;
        params_.value812 = kParamsValue812;
        params_.value816 = kParamsValue816;
        uint32_t handle = 0;
        if (converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params_) !=
            CT_COLOUR_OK) {
            return fail(failure, FailureKind::Failed, path, statusWords(CT_STATUS_CONVERT_FAILED));
        }
        converter_ = handle;
    }
    return true;
}

bool Band::readRows(int32_t firstRow, int32_t rows) {
    const int64_t rowBytes = plan_.line * plan_.separations;
    const size_t size = static_cast<size_t>(rowBytes * rows);
    int error = 0;
    const size_t got = readAt(plan_.source, read_.data(), size,
                              kPixelDataOffset + int64_t{firstRow} * rowBytes, &error);
    if (got != size) {
        // The file was checked to hold every line: it changed, or a read
        // failed (the caller tells which).
        readError_ = error != 0 ? error : -1;
        return false;
    }
    return true;
}

bool Band::sumRow(const uint8_t* row) {
    const Plan& p = plan_;
    const size_t width = static_cast<size_t>(p.sourceWidth);
    if (p.separations == kSeparationsCmyk) {
        // Packed as the module's loader packs them for its converter: 255
        // minus yellow, magenta, cyan, black (the third, second, first and
        // fourth separations).
        const size_t line = static_cast<size_t>(p.line);
        const uint8_t* cyan = row;
        const uint8_t* magenta = row + line;
        const uint8_t* yellow = row + 2 * line;
        const uint8_t* black = row + 3 * line;
        packInks(yellow, magenta, cyan, black, inks_.data(), width);
        if (converterConvert(converter_, inks_.data(), colours_.data(), p.sourceWidth, 1, 0, 0) !=
            CT_COLOUR_OK) {
            convertFailed_ = true;
            return false;
        }
        if (p.byBins) {
            p.pixelBins(colours_.data(), p.columnStart.data(), p.width, bins_.data());
        } else {
            p.add(colours_.data(), sums16_.data(), p.values);
        }
    } else {
        for (int32_t s = 0; s < p.separations; ++s) {
            addLine(s, row + static_cast<size_t>(s) * static_cast<size_t>(p.line));
        }
    }
    endRow();
    return true;
}

void Band::addLine(int32_t separation, const uint8_t* bytes) {
    const Plan& p = plan_;
    if (p.byBins) {
        p.bins(bytes, p.columnStart.data(), p.width,
               bins_.data() + static_cast<size_t>(separation) * static_cast<size_t>(p.width));
        return;
    }
    p.add(bytes,
          sums16_.data() + static_cast<size_t>(separation) * static_cast<size_t>(p.sourceWidth),
          static_cast<size_t>(p.sourceWidth));
}

void Band::endRow() {
    if (!plan_.byBins && ++rowsIn16_ == kRowsPer16Bits) {
        widen();
    }
}

void Band::widen() {
    for (size_t i = 0; i < plan_.values; ++i) {
        sums_[i] += sums16_[i];
    }
    std::fill(sums16_.begin(), sums16_.end(), uint16_t{0});
    rowsIn16_ = 0;
    wide_ = true;
}

// The sum of `count` values `stride` apart.
template <typename Sum>
uint64_t sumOf(const Sum* values, int32_t count, size_t stride) {
    uint64_t sum = 0;
    if (stride == 1) {
        for (int32_t c = 0; c < count; ++c) {
            sum += values[c];
        }
    } else {
        for (int32_t c = 0; c < count; ++c) {
            sum += values[static_cast<size_t>(c) * stride];
        }
    }
    return sum;
}

void Band::emit(int32_t rows, uint8_t* out) {
    const Plan& p = plan_;
    if (p.byBins) {
        for (int32_t x = 0; x < p.width; ++x) {
            const int32_t columns =
                p.columnStart[static_cast<size_t>(x) + 1] - p.columnStart[static_cast<size_t>(x)];
            const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
            for (int32_t k = 0; k < p.pixelBytes; ++k) {
                // CMYK: byte k of column x at 4x + k; else separation s's at s * width + x.
                const int32_t separation = p.separations == kSeparationsGray ? 0 : 2 - k;
                const uint64_t sum =
                    p.separations == kSeparationsCmyk
                        ? bins_[4 * static_cast<size_t>(x) + static_cast<size_t>(k)]
                        : bins_[static_cast<size_t>(separation) * static_cast<size_t>(p.width) +
                                static_cast<size_t>(x)];
                out[static_cast<size_t>(x) * static_cast<size_t>(p.pixelBytes) +
                    static_cast<size_t>(k)] = static_cast<uint8_t>((sum + count / 2) / count);
            }
        }
        std::fill(bins_.begin(), bins_.end(), uint64_t{0});
        return;
    }
    if (wide_ && rowsIn16_ > 0) {
        widen();
    }
    // Preview byte k of column x from its values (valueOf): consecutive
    // ones for a separation line, every fourth for converted CMYK pixels.
    const size_t stride = p.separations == kSeparationsCmyk ? 4 : 1;
    for (int32_t x = 0; x < p.width; ++x) {
        const int32_t from = p.columnStart[static_cast<size_t>(x)];
        const int32_t to = p.columnStart[static_cast<size_t>(x) + 1];
        const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(to - from);
        for (int32_t k = 0; k < p.pixelBytes; ++k) {
            const size_t first = valueOf(p, from, k);
            const uint64_t sum = wide_ ? sumOf(sums_.data() + first, to - from, stride)
                                       : sumOf(sums16_.data() + first, to - from, stride);
            out[static_cast<size_t>(x) * static_cast<size_t>(p.pixelBytes) +
                static_cast<size_t>(k)] = static_cast<uint8_t>((sum + count / 2) / count);
        }
    }
    std::fill(sums16_.begin(), sums16_.end(), uint16_t{0});
    if (wide_) {
        std::fill(sums_.begin(), sums_.end(), uint64_t{0});
    }
    rowsIn16_ = 0;
    wide_ = false;
}

template <typename Deliver>
bool Band::run(uint8_t* image, Deliver deliver) {
    const Plan& p = plan_;
    const int64_t rowBytes = p.line * p.separations;
    const int32_t chunkRows = static_cast<int32_t>(static_cast<int64_t>(read_.size()) / rowBytes);
    const size_t outLine = static_cast<size_t>(p.width) * static_cast<size_t>(p.pixelBytes);
    for (int32_t y = first_; y < end_; ++y) {
        const int32_t from = firstSource(y, p.sourceHeight, p.height);
        const int32_t to = firstSource(y + 1, p.sourceHeight, p.height);
        for (int32_t r = from; r < to; r += chunkRows) {
            const int32_t rows = std::min(chunkRows, to - r);
            if (!readRows(r, rows)) {
                return false;
            }
            for (int32_t i = 0; i < rows; ++i) {
                if (!sumRow(read_.data() +
                            static_cast<size_t>(i) * static_cast<size_t>(rowBytes))) {
                    return false;
                }
            }
        }
        uint8_t* out = image != nullptr ? image + static_cast<size_t>(y) * outLine : row_.data();
        emit(to - from, out);
        if (image == nullptr && !deliver(y, out)) {
            return false;
        }
    }
    return true;
}

// The reason a band failed, in words.
bool bandFailure(const Band& band, const std::string& path, Failure* failure) {
    if (band.convertFailed()) {
        return fail(failure, FailureKind::Failed, path, statusWords(CT_STATUS_CONVERT_FAILED));
    }
    if (band.readError() > 0) {
        return failSystem(failure, FailureKind::Open, path, "cannot read", band.readError());
    }
    return fail(failure, FailureKind::Changed, path, kChangedWords);
}

int32_t threadsFor(const PreviewRequest& request, const Plan& plan, int64_t dataSize) {
    const int64_t held = int64_t{plan.width} * plan.height * plan.pixelBytes;
    if (held > kMaxHeldPreviewBytes) {
        return 1;
    }
    int32_t threads = std::min(request.threads, kMaxThreads);
    if (threads <= 0) {
        threads =
            dataSize < kThreadedDataBytes
                ? 1
                : static_cast<int32_t>(std::min<unsigned>(std::thread::hardware_concurrency(),
                                                          static_cast<unsigned>(kMaxThreads)));
    }
    return std::max(1, std::min(threads, plan.height));
}

// The plan of a preview of `size` from rows of `shape` with separation lines
// of `line` bytes.
bool makePlan(const RowShape& shape, const PreviewSize& size, int64_t line, Plan* plan,
              const std::string& path, Failure* failure) {
    plan->sourceWidth = shape.width;
    plan->sourceHeight = shape.height;
    plan->width = size.width;
    plan->height = size.height;
    plan->separations = shape.separations;
    plan->line = line;
    plan->pixelBytes = shape.bytesPerPixel;
    plan->values =
        static_cast<size_t>(shape.width) *
        static_cast<size_t>(shape.separations == kSeparationsCmyk ? 4 : shape.separations);
    plan->add = addRow();
    plan->bins = rangeSums();
    // CMYK rows' converted pixels are summed across only where a vector
    // form does it (the plain one is slower than summing down).
    size_t pixelForms = 0;
    const PixelRangeSums* pixelSums = pixelRangeSumForms(&pixelForms);
    plan->pixelBins = pixelSums[pixelForms - 1];
    plan->byBins = (shape.separations != kSeparationsCmyk || pixelForms > 1) &&
                   int64_t{shape.width} >= int64_t{kMinBinColumns} * size.width &&
                   shape.width >= 16;
    try {
        plan->columnStart.resize(static_cast<size_t>(plan->width) + 1);
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, path, "out of memory");
    }
    for (int32_t x = 0; x <= plan->width; ++x) {
        plan->columnStart[static_cast<size_t>(x)] = firstSource(x, plan->sourceWidth, plan->width);
    }
    return true;
}

// The preview read by the host core itself, from a file that holds every
// line the format's rule places, in lines of `line` bytes.
bool readOwn(Reader* reader, const PreviewSize& size, int64_t line, const PreviewRequest& request,
             RowSink* sink, Failure* failure) {
    const RowShape shape = reader->shape();
    const std::string& path = reader->path();
    Plan plan;
    if (!makePlan(shape, size, line, &plan, path, failure)) {
        return false;
    }
    plan.source = reader->source();
    RowShape previewShape = shape;
    previewShape.width = plan.width;
    previewShape.height = plan.height;

    const int32_t threads = threadsFor(request, plan, reader->dataSize());
    if (threads == 1) {
        Band band(plan, 0, plan.height);
        if (!band.prepare(failure, path) || !sink->begin(previewShape, failure)) {
            return false;
        }
        const bool read = band.run(
            nullptr, [&](int32_t y, const uint8_t* row) { return sink->row(y, row, failure); });
        if (!reader->unchanged()) {
            return fail(failure, FailureKind::Changed, path, kChangedWords);
        }
        return read || (*failure ? false : bandFailure(band, path, failure));
    }

    // Bands of preview rows, one a thread; the calling thread takes the
    // first and any band whose thread could not be started.
    std::vector<uint8_t> image;
    std::vector<std::unique_ptr<Band>> bands;
    try {
        image.resize(static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height) *
                     static_cast<size_t>(plan.pixelBytes));
        for (int32_t t = 0; t < threads; ++t) {
            const int32_t first = static_cast<int32_t>(int64_t{plan.height} * t / threads);
            const int32_t end = static_cast<int32_t>(int64_t{plan.height} * (t + 1) / threads);
            bands.push_back(std::make_unique<Band>(plan, first, end));
            if (!bands.back()->prepare(failure, path)) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, path, "out of memory");
    }
    auto none = [](int32_t, const uint8_t*) { return true; };
    std::vector<char> done(static_cast<size_t>(threads), 0);
    runSideBySide(static_cast<size_t>(threads),
                  [&](size_t t) { done[t] = bands[t]->run(image.data(), none); });
    if (!reader->unchanged()) {
        return fail(failure, FailureKind::Changed, path, kChangedWords);
    }
    for (int32_t t = 0; t < threads; ++t) {
        if (!done[static_cast<size_t>(t)]) {
            return bandFailure(*bands[static_cast<size_t>(t)], path, failure);
        }
    }
    if (!sink->begin(previewShape, failure)) {
        return false;
    }
    const size_t outLine = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.pixelBytes);
    for (int32_t y = 0; y < plan.height; ++y) {
        if (!sink->row(y, image.data() + static_cast<size_t>(y) * outLine, failure)) {
            return false;
        }
    }
    return true;
}

// One reading of a stream of pixel data with one line length: the bytes of
// each separation line summed as they come, up to the last line the length
// places, into a preview held whole.
class StreamReading {
public:
    bool start(const RowShape& shape, const PreviewSize& size, int64_t line,
               const std::string& path, Failure* failure) {
        if (!makePlan(shape, size, line, &plan_, path, failure)) {
            return false;
        }
        if (!ct::file::multiply(line * shape.separations, shape.height, &limit_)) {
            limit_ = INT64_MAX; // more than any stream holds
        }
        band_ = std::make_unique<Band>(plan_, 0, plan_.height);
        try {
            image_.resize(static_cast<size_t>(plan_.width) * static_cast<size_t>(plan_.height) *
                          static_cast<size_t>(plan_.pixelBytes));
            row_.resize(plan_.separations == kSeparationsCmyk ? static_cast<size_t>(line) * 4
                                                              : static_cast<size_t>(shape.width));
        } catch (const std::bad_alloc&) {
            return fail(failure, FailureKind::Memory, path, "out of memory");
        }
        return band_->prepare(failure, path, false);
    }

    // The next bytes of the pixel data; those past the last line are not
    // this reading's. False when a conversion failed.
    bool add(const uint8_t* bytes, size_t count) {
        const Plan& p = plan_;
        while (count > 0 && consumed_ < limit_) {
            const int64_t rowBytes = p.line * p.separations;
            if (p.separations == kSeparationsCmyk && column_ == 0 && separation_ == 0 &&
                static_cast<int64_t>(count) >= rowBytes && limit_ - consumed_ >= rowBytes) {
                // A whole row in this piece: summed where it lies.
                if (!endRow(bytes)) {
                    return false;
                }
                bytes += rowBytes;
                count -= static_cast<size_t>(rowBytes);
                consumed_ += rowBytes;
                continue;
            }
            const int64_t take = std::min<int64_t>(
                {static_cast<int64_t>(count), p.line - column_, limit_ - consumed_});
            if (p.separations == kSeparationsCmyk) {
                memcpy(row_.data() + static_cast<size_t>(separation_ * p.line + column_), bytes,
                       static_cast<size_t>(take));
            } else if (column_ == 0 && take >= p.sourceWidth) {
                band_->addLine(separation_, bytes); // the line's pixels lie in this piece
            } else if (column_ < p.sourceWidth) {
                // A line cut between pieces is gathered first.
                const int64_t pixels = std::min<int64_t>(take, p.sourceWidth - column_);
                memcpy(row_.data() + static_cast<size_t>(column_), bytes,
                       static_cast<size_t>(pixels));
                if (column_ + pixels == p.sourceWidth) {
                    band_->addLine(separation_, row_.data());
                }
            }
            bytes += take;
            count -= static_cast<size_t>(take);
            consumed_ += take;
            column_ += take;
            if (column_ == p.line) {
                column_ = 0;
                if (++separation_ == p.separations) {
                    separation_ = 0;
                    if (!endRow(row_.data())) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    bool complete() const { return consumed_ == limit_; }
    const Plan& plan() const { return plan_; }
    const std::vector<uint8_t>& image() const { return image_; }
    bool convertFailed() const { return band_->convertFailed(); }

private:
    // A source row is in: for CMYK, its bytes at `row`.
    bool endRow(const uint8_t* row) {
        const Plan& p = plan_;
        if (p.separations == kSeparationsCmyk) {
            if (!band_->sumRow(row)) {
                return false;
            }
        } else {
            band_->endRow();
        }
        ++sourceRow_;
        ++rowsInPreviewRow_;
        if (sourceRow_ == firstSource(previewRow_ + 1, p.sourceHeight, p.height)) {
            const size_t line = static_cast<size_t>(p.width) * static_cast<size_t>(p.pixelBytes);
            band_->emit(rowsInPreviewRow_, image_.data() + static_cast<size_t>(previewRow_) * line);
            ++previewRow_;
            rowsInPreviewRow_ = 0;
        }
        return true;
    }

    Plan plan_;
    std::unique_ptr<Band> band_;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> row_; // a CMYK row, gathered for its conversion, or a line's pixels
    int64_t limit_ = 0;
    int64_t consumed_ = 0;
    int64_t column_ = 0;
    int32_t separation_ = 0;
    int32_t sourceRow_ = 0;
    int32_t previewRow_ = 0;
    int32_t rowsInPreviewRow_ = 0;
};

// One reading of a stream on a thread of its own (CMYK rows cost their
// conversion, so the two readings of a stream run side by side): the bytes
// copied into a few blocks, handed over a block at a time.
class ReadingThread {
public:
    ReadingThread() = default;
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;
    ~ReadingThread() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ending_ = true;
                abandoned_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
    }

    // False (nothing started) when the blocks or the thread cannot be had:
    // the caller then reads both itself.
    bool start(StreamReading* reading) {
        reading_ = reading;
        try {
            blocks_.resize(kBlocks);
            for (size_t i = 0; i < kBlocks; ++i) {
                blocks_[i].resize(kBlockBytes);
                free_.push_back(i);
            }
            thread_ = std::thread([this] { work(); });
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // False once the reading has failed (a conversion).
    bool add(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            if (current_ == kNone) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty() || failed_; });
                if (failed_) {
                    return false;
                }
                current_ = free_.back();
                free_.pop_back();
                filled_ = 0;
            }
            const size_t take = std::min(count, kBlockBytes - filled_);
            memcpy(blocks_[current_].data() + filled_, bytes, take);
            filled_ += take;
            bytes += take;
            count -= take;
            if (filled_ == kBlockBytes) {
                handOver();
            }
        }
        return true;
    }

    // Every byte is in: the rest handed over, the thread done. False when the
    // reading failed.
    bool finish() {
        if (current_ != kNone && filled_ > 0) {
            handOver();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return !failed_;
    }

private:
    static constexpr size_t kBlocks = 4;
    static constexpr size_t kBlockBytes = size_t{512} << 10;
    static constexpr size_t kNone = SIZE_MAX;

    void handOver() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full_.push_back({current_, filled_});
        }
        changed_.notify_all();
        current_ = kNone;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !full_.empty() || ending_; });
            if (full_.empty() || abandoned_) {
                return;
            }
            const std::pair<size_t, size_t> block = full_.front();
            full_.pop_front();
            bool read = !failed_;
            if (read) {
                lock.unlock();
                read = reading_->add(blocks_[block.first].data(), block.second);
                lock.lock();
            }
            failed_ = failed_ || !read;
            free_.push_back(block.first);
            changed_.notify_all();
        }
    }

    StreamReading* reading_ = nullptr;
    std::vector<std::vector<uint8_t>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> free_;                   // blocks to fill
    std::deque<std::pair<size_t, size_t>> full_; // blocks handed over, and their bytes
    size_t current_ = kNone;                     // the block being filled (this side's)
    size_t filled_ = 0;
    bool ending_ = false;
    bool abandoned_ = false;
    bool failed_ = false;
    std::thread thread_;
};

} // namespace

PreviewSize fitPreview(int32_t width, int32_t height, int32_t boxWidth,
                       int32_t boxHeight) noexcept {
    PreviewSize size{width, height};
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0 ||
        (width <= boxWidth && height <= boxHeight)) {
        return size;
    }
    const int64_t w = width;
    const int64_t h = height;
    // The box's width limits when width / height >= boxWidth / boxHeight.
    if (w * boxHeight >= h * boxWidth) {
        size.width = boxWidth;
        size.height = static_cast<int32_t>(std::max<int64_t>(1, (h * boxWidth + w / 2) / w));
    } else {
        size.height = boxHeight;
        size.width = static_cast<int32_t>(std::max<int64_t>(1, (w * boxHeight + h / 2) / h));
    }
    return size;
}

PreviewSize previewSize(int32_t width, int32_t height, const PreviewRequest& request) noexcept {
    PreviewSize size = request.exact ? PreviewSize{request.width, request.height}
                                     : fitPreview(width, height, request.width, request.height);
    if (!reduces(width, height, size.width, size.height)) {
        size = PreviewSize{width, height};
    }
    return size;
}

bool readPreview(Reader* reader, const PreviewRequest& request, RowSink* sink, Failure* failure) {
    const RowShape shape = reader->shape();
    const PreviewSize size = previewSize(shape.width, shape.height, request);
    if (size.width == shape.width && size.height == shape.height) {
        return reader->load(sink, failure);
    }
    // Every line the format's rule places must lie in the file for the host
    // core to read it; a file cut short (allowed) goes through the module,
    // whose rows for it are its own, reduced as they stream.
    int64_t line = 0;
    if (reader->source().isOpen() && reader->holdsEveryLine(&line)) {
        return readOwn(reader, size, line, request, sink, failure);
    }
    ReducingSink reducing(sink, size.width, size.height);
    return reader->load(&reducing, failure);
}

bool readPreview(const Module& module, const std::string& path, const PreviewRequest& request,
                 RowSink* sink, Failure* failure) {
    Reader reader(module);
    return reader.open(path, failure) && reader.check(request.limits, failure) &&
           readPreview(&reader, request, sink, failure);
}

// Both line lengths the format's rule may pick are read at once: which one
// holds is known only from the size of the pixel data, once every byte is in.
struct PreviewStream::State {
    std::string path;
    RowShape shape;
    PreviewSize size;
    StreamReading unpadded; // lines of the width
    StreamReading padded;   // lines of the width + 1
    // Each reading's own thread, for CMYK files (null: read here).
    std::unique_ptr<ReadingThread> unpaddedThread;
    std::unique_ptr<ReadingThread> paddedThread;
    int64_t had = 0; // bytes of pixel data added
    bool failed = false;
};

PreviewStream::PreviewStream() = default;
PreviewStream::~PreviewStream() = default;

bool PreviewStream::start(const RowShape& shape, const PreviewRequest& request,
                          const std::string& file, Failure* failure) {
    state_.reset();
    const PreviewSize size = previewSize(shape.width, shape.height, request);
    if (shape.width <= 0 || shape.height <= 0 || shape.width > kMaxLoadWidth ||
        (size.width == shape.width && size.height == shape.height)) {
        return fail(failure, FailureKind::Failed, file, "no preview to stream at that size");
    }
    if (int64_t{size.width} * size.height * shape.bytesPerPixel > kMaxHeldPreviewBytes) {
        return fail(failure, FailureKind::Memory, file, "a preview too large to hold");
    }
    try {
        auto state = std::make_unique<State>();
        state->path = file;
        state->shape = shape;
        state->size = size;
        if (!state->unpadded.start(shape, size, shape.width, file, failure) ||
            !state->padded.start(shape, size, int64_t{shape.width} + 1, file, failure)) {
            return false;
        }
        if (shape.separations == kSeparationsCmyk) {
            for (auto [thread, reading] : {std::pair{&state->unpaddedThread, &state->unpadded},
                                           std::pair{&state->paddedThread, &state->padded}}) {
                *thread = std::make_unique<ReadingThread>();
                if (!(*thread)->start(reading)) {
                    thread->reset();
                }
            }
        }
        state_ = std::move(state);
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, file, "out of memory");
    }
    return true;
}

bool PreviewStream::streams(int32_t width, int32_t height, const PreviewRequest& request) noexcept {
    const PreviewSize size = previewSize(width, height, request);
    return (size.width != width || size.height != height) &&
           int64_t{size.width} * size.height * 4 <= kMaxHeldPreviewBytes;
}

bool PreviewStream::add(const uint8_t* bytes, size_t count, Failure* failure) {
    if (state_ == nullptr || state_->failed) {
        return fail(failure, FailureKind::Failed, state_ ? state_->path : std::string(),
                    "the preview was not started");
    }
    state_->had += static_cast<int64_t>(count);
    ReadingThread* unpadded = state_->unpaddedThread.get();
    ReadingThread* padded = state_->paddedThread.get();
    if (!(unpadded != nullptr ? unpadded->add(bytes, count) : state_->unpadded.add(bytes, count)) ||
        !(padded != nullptr ? padded->add(bytes, count) : state_->padded.add(bytes, count))) {
        state_->failed = true;
        return fail(failure, FailureKind::Failed, state_->path,
                    statusWords(CT_STATUS_CONVERT_FAILED));
    }
    return true;
}

bool PreviewStream::finish(RowSink* sink, Failure* failure) {
    if (state_ == nullptr || state_->failed) {
        return fail(failure, FailureKind::Failed, state_ ? state_->path : std::string(),
                    "the preview was not started");
    }
    bool read = true;
    for (std::unique_ptr<ReadingThread>* thread :
         {&state_->unpaddedThread, &state_->paddedThread}) {
        if (*thread != nullptr) {
            read = (*thread)->finish() && read;
            thread->reset();
        }
    }
    if (!read) {
        state_->failed = true;
        return fail(failure, FailureKind::Failed, state_->path,
                    statusWords(CT_STATUS_CONVERT_FAILED));
    }
    const State& st = *state_;
    const RowShape& shape = st.shape;
    const int64_t needed = int64_t{shape.width} * shape.height * shape.separations;
    if (st.had < needed) {
        return fail(failure, FailureKind::Format, st.path,
                    "truncated pixel data: " + std::to_string(st.had) + " of " +
                        std::to_string(needed) + " bytes");
    }
    const int64_t line = ct::file::lineLength(st.had, shape.width, shape.height, shape.separations);
    const StreamReading& reading = line == shape.width ? st.unpadded : st.padded;
    if (!reading.complete()) {
        return fail(failure, FailureKind::Failed, st.path, "the pixel data ended early");
    }
    RowShape previewShape = shape;
    previewShape.width = st.size.width;
    previewShape.height = st.size.height;
    if (!sink->begin(previewShape, failure)) {
        return false;
    }
    const size_t rowBytes =
        static_cast<size_t>(st.size.width) * static_cast<size_t>(shape.bytesPerPixel);
    for (int32_t y = 0; y < st.size.height; ++y) {
        if (!sink->row(y, reading.image().data() + static_cast<size_t>(y) * rowBytes, failure)) {
            return false;
        }
    }
    return true;
}

} // namespace ct::client
