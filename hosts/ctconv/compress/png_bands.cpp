// SPDX-License-Identifier: MIT
#include "hosts/ctconv/compress/png_bands.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <new>

#include "hosts/ctconv/compress/bands.h"

namespace ctconv {

namespace {

// Deflate's window: the most a back reference reaches, and so the most of the
// bytes before a band its dictionary needs.
constexpr size_t kWindowBytes = size_t{1} << 15;
constexpr int kRawDeflateWindowBits = -15; // raw deflate, 32 KiB window
constexpr int kMemLevel = 8;               // zlib's default, and libpng's
// A filter's type byte before each row, and the types.
constexpr size_t kFilterByte = 1;
enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr int kCandidates = 4; // the filtered forms kept: Sub, Up, Average, Paeth
// The zlib header's first byte: deflate with a 32 KiB window.
constexpr uint8_t kZlibMethod = 0x78;
constexpr size_t kZlibHeaderBytes = 2;
constexpr size_t kAdlerBytes = 4;
// The most a PNG chunk may hold.
constexpr size_t kMaxChunkBytes = 0x7fffffffu;
// Sums of magnitudes (each at most 128) are kept in 32 bits over this many
// bytes at a time.
constexpr size_t kSumBlock = size_t{1} << 24;

// The zlib header's second byte for a level: the level class zlib itself
// records, and the check bits that make the pair a multiple of 31.
uint8_t zlibFlags(int level) {
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flags = levelClass << 6;
    flags += 31 - ((kZlibMethod * 256u + flags) % 31);
    return static_cast<uint8_t>(flags);
}

// A filtered byte as libpng weighs it: its distance from zero as a signed
// byte.
inline uint32_t magnitude(uint8_t value) {
    return value < 128 ? value : 256u - value;
}

uint64_t magnitudeSum(const uint8_t* __restrict bytes, size_t count) {
    uint64_t total = 0;
    for (size_t start = 0; start < count; start += kSumBlock) {
        const size_t end = std::min(count, start + kSumBlock);
        uint32_t sum = 0;
        for (size_t i = start; i < end; ++i) {
            sum += magnitude(bytes[i]);
        }
        total += sum;
    }
    return total;
}

inline uint8_t paethPredictor(uint8_t left, uint8_t up, uint8_t upLeft) {
    const int a = left;
    const int b = up;
    const int c = upLeft;
    const int pa = abs(b - c);
    const int pb = abs(a - c);
    const int pc = abs(a + b - c - c);
    if (pa <= pb && pa <= pc) {
        return left;
    }
    return pb <= pc ? up : upLeft;
}

// The four filtered forms of `row` (n bytes, bpp a pixel) over `above`.
void filterForms(const uint8_t* __restrict row, const uint8_t* __restrict above, size_t n,
                 size_t bpp, uint8_t* __restrict sub, uint8_t* __restrict up,
                 uint8_t* __restrict average, uint8_t* __restrict paeth) {
    const size_t lead = std::min(bpp, n);
    for (size_t i = 0; i < lead; ++i) {
        sub[i] = row[i];
        average[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
        paeth[i] = static_cast<uint8_t>(row[i] - above[i]);
    }
    for (size_t i = lead; i < n; ++i) {
        sub[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
    }
    for (size_t i = 0; i < n; ++i) {
        up[i] = static_cast<uint8_t>(row[i] - above[i]);
    }
    for (size_t i = lead; i < n; ++i) {
        average[i] =
            static_cast<uint8_t>(row[i] - ((static_cast<unsigned>(row[i - bpp]) + above[i]) >> 1));
    }
    for (size_t i = lead; i < n; ++i) {
        paeth[i] =
            static_cast<uint8_t>(row[i] - paethPredictor(row[i - bpp], above[i], above[i - bpp]));
    }
}

struct PngWorker {
    z_stream stream{};
    bool streamReady = false;
    uint8_t* forms = nullptr; // kCandidates rows
    uint8_t* zeros = nullptr; // the row above the top row
    ~PngWorker() {
        if (streamReady) {
            deflateEnd(&stream);
        }
        delete[] forms;
        delete[] zeros;
    }
};

class PngCoder : public BandCoder {
public:
    PngCoder(size_t rowBytes, size_t bytesPerPixel, int level, PngStreamSink sink, void* context)
        : rowBytes_(rowBytes), bpp_(bytesPerPixel), level_(level), sink_(sink), context_(context) {}

    void* startWorker() override {
        PngWorker* worker = new (std::nothrow) PngWorker;
        if (worker == nullptr) {
            return nullptr;
        }
        worker->forms = new (std::nothrow) uint8_t[kCandidates * rowBytes_];
        worker->zeros = new (std::nothrow) uint8_t[rowBytes_]();
        worker->streamReady = worker->forms != nullptr && worker->zeros != nullptr &&
                              deflateInit2(&worker->stream, level_, Z_DEFLATED,
                                           kRawDeflateWindowBits, kMemLevel, Z_FILTERED) == Z_OK;
        if (!worker->streamReady) {
            delete worker;
            return nullptr;
        }
        return worker;
    }

    void endWorker(void* worker) override { delete static_cast<PngWorker*>(worker); }

    bool encode(void* opaque, Band* band) override {
        PngWorker* worker = static_cast<PngWorker*>(opaque);
        const size_t stride = rowBytes_ + kFilterByte;
        uint8_t* const own = band->input.data() + static_cast<size_t>(band->contextRows) * stride;
        auto slot = [&](int32_t r) { return own + static_cast<ptrdiff_t>(r) * stride; };
        // Filtered in place from the bottom up, so that the row above each one
        // is still as it came. The top context row is only the row above the
        // next one, unless it is the image's top row.
        const int32_t top = -band->contextRows;
        const int32_t firstFiltered = band->firstRow + top == 0 ? top : top + 1;
        for (int32_t r = band->rows - 1; r >= firstFiltered; --r) {
            const uint8_t* above = band->firstRow + r == 0 ? worker->zeros : slot(r - 1) + 1;
            filterRow(worker, slot(r), above);
        }
        const size_t ownBytes = static_cast<size_t>(band->rows) * stride;
        band->check = static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), own, ownBytes));
        band->checkedSize = ownBytes;

        z_stream* stream = &worker->stream;
        if (deflateReset(stream) != Z_OK) {
            band->error = "compression failed";
            return false;
        }
        const size_t before = static_cast<size_t>(-firstFiltered) * stride;
        const size_t dictionary = std::min(before, kWindowBytes);
        if (dictionary > 0 &&
            deflateSetDictionary(stream, own - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
            band->error = "compression failed";
            return false;
        }
        ByteBuffer& out = band->output;
        out.size = 0;
        const size_t bound = deflateBound(stream, ownBytes) + kZlibHeaderBytes + kAdlerBytes + 16;
        if (!out.reserve(bound)) {
            band->error = "out of memory";
            return false;
        }
        if (band->index == 0) {
            out.data()[0] = kZlibMethod;
            out.data()[1] = zlibFlags(level_);
            out.size = kZlibHeaderBytes;
        }
        return deflateBand(stream, own, ownBytes, band->last ? Z_FINISH : Z_SYNC_FLUSH, kAdlerBytes,
                           band);
    }

    bool emit(Band* band, std::string* error) override {
        adler_ = band->index == 0
                     ? band->check
                     : static_cast<uint32_t>(adler32_combine(
                           adler_, band->check, static_cast<z_off_t>(band->checkedSize)));
        ByteBuffer& out = band->output;
        if (band->last) {
            if (!out.reserve(out.size + kAdlerBytes)) {
                *error = "out of memory";
                return false;
            }
            uint8_t* end = out.data() + out.size;
            end[0] = static_cast<uint8_t>(adler_ >> 24);
            end[1] = static_cast<uint8_t>(adler_ >> 16);
            end[2] = static_cast<uint8_t>(adler_ >> 8);
            end[3] = static_cast<uint8_t>(adler_);
            out.size += kAdlerBytes;
        }
        return sink_(context_, out.data(), out.size, error);
    }

private:
    // Chooses the row's filter and leaves the filtered row in its slot, after
    // its type byte.
    void filterRow(PngWorker* worker, uint8_t* slot, const uint8_t* above) const {
        uint8_t* row = slot + kFilterByte;
        uint8_t* forms = worker->forms;
        filterForms(row, above, rowBytes_, bpp_, forms, forms + rowBytes_, forms + 2 * rowBytes_,
                    forms + 3 * rowBytes_);
        // The first of the least sums wins, None before the rest.
        uint64_t best = magnitudeSum(row, rowBytes_);
        int chosen = -1;
        for (int k = 0; k < kCandidates; ++k) {
            const uint64_t sum = magnitudeSum(forms + k * rowBytes_, rowBytes_);
            if (sum < best) {
                best = sum;
                chosen = k;
            }
        }
        if (chosen < 0) {
            slot[0] = kNone;
            return;
        }
        slot[0] = static_cast<uint8_t>(kSub + chosen);
        memcpy(row, forms + chosen * rowBytes_, rowBytes_);
    }

    const size_t rowBytes_;
    const size_t bpp_;
    const int level_;
    PngStreamSink const sink_;
    void* const context_;
    uint32_t adler_ = 1;
};

void writeIdatChunks(png_structp png, const uint8_t* data, size_t size) {
    static const png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
    do {
        const size_t piece = std::min(size, kMaxChunkBytes);
        png_write_chunk(png, kIdat, data, piece);
        data += piece;
        size -= piece;
    } while (size > 0);
}

} // namespace

std::unique_ptr<BandPipeline> pngBandPipeline(int32_t width, int32_t height, int bytesPerPixel,
                                              const PngBandSettings& settings, PngStreamSink sink,
                                              void* context, std::string* error) {
    if (width <= 0 || height <= 0 || bytesPerPixel < 1 || bytesPerPixel > 8 || settings.level < 0 ||
        settings.level > 9 || sink == nullptr) {
        *error = "bad PNG encoder settings";
        return nullptr;
    }
    BandLayout layout;
    if (!bandLayout(width, height, bytesPerPixel, kFilterByte, settings.bandBytes, 0, &layout,
                    error)) {
        return nullptr;
    }
    // The rows whose filtered bytes fill a window, and the row above them.
    layout.contextRows =
        static_cast<int32_t>((kWindowBytes + layout.stride - 1) / layout.stride + 1);
    std::unique_ptr<BandCoder> coder(new (std::nothrow) PngCoder(
        layout.rowBytes, static_cast<size_t>(bytesPerPixel), settings.level, sink, context));
    return BandPipeline::create(std::move(coder), layout, settings.threads, error);
}

bool pngWriteIdat(png_structp png, const uint8_t* data, size_t size) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    writeIdatChunks(png, data, size);
    return true;
}

bool pngWriteIend(png_structp png) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    static const png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};
    png_write_chunk(png, kIend, nullptr, 0);
    return true;
}

} // namespace ctconv
