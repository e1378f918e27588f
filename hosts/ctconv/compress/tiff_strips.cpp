// SPDX-License-Identifier: MIT
#include "hosts/ctconv/compress/tiff_strips.h"

#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <new>

#include "hosts/ctconv/compress/bands.h"

namespace ctconv {

namespace {

// Turns each band of rows into one TIFF strip: encode() differences the rows and deflates them
// into the band's output, and emit() hands that output to libtiff. tiffDeflatePipeline() checks
// the settings, lays out the bands, sets the tags that describe such strips and gives the coder to
// a BandPipeline. encode() writes only to its worker and its band, while the TIFF handle is used
// in set-up and emit() alone.
constexpr int kZlibWindowBits = 15;             // a zlib stream with a 32 KiB window
constexpr int kMemLevel = 8;                    // zlib's default
constexpr uint16_t kHorizontalDifferencing = 2; // TIFF's Predictor value

// streamReady is set only once deflateInit2 has succeeded, so a half-built worker can be deleted
// without ending a stream that never began.
struct StripWorker {
    z_stream stream{};
    bool streamReady = false;
    uint8_t* line = nullptr; // a row as it came, while it is differenced
    ~StripWorker() {
        if (streamReady) {
            deflateEnd(&stream);
        }
        delete[] line;
    }
};

// Each sample less the same sample of the pixel before it, modulo 256.
void difference(const uint8_t* __restrict line, uint8_t* __restrict row, size_t n, size_t samples) {
    const size_t lead = std::min(samples, n);
    for (size_t i = lead; i < n; ++i) {
        // Reads from `line` because row[i - samples] already holds a difference. With 3 samples,
        // 10 20 30 12 19 30 becomes 10 20 30 2 255 0; the first pixel stays whole.
        row[i] = static_cast<uint8_t>(line[i] - line[i - samples]);
    }
}

class StripCoder : public BandCoder {
public:
    StripCoder(TIFF* tiff, size_t rowBytes, size_t samples, int level)
        : tiff_(tiff), rowBytes_(rowBytes), samples_(samples), level_(level) {}

    void* startWorker() override {
        StripWorker* worker = new (std::nothrow) StripWorker;
        if (worker == nullptr) {
            return nullptr;
        }
        worker->line = new (std::nothrow) uint8_t[rowBytes_];
        worker->streamReady = worker->line != nullptr &&
                              deflateInit2(&worker->stream, level_, Z_DEFLATED, kZlibWindowBits,
                                           kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!worker->streamReady) {
            delete worker;
            return nullptr;
        }
        return worker;
    }

    void endWorker(void* worker) override { delete static_cast<StripWorker*>(worker); }

    bool encode(void* opaque, Band* band) override {
        StripWorker* worker = static_cast<StripWorker*>(opaque);
        uint8_t* const rows = band->input.data();
        // Differencing starts afresh on every row and overwrites the band's input, so a band can
        // be encoded only once.
        for (int32_t r = 0; r < band->rows; ++r) {
            uint8_t* row = rows + static_cast<size_t>(r) * rowBytes_;
            memcpy(worker->line, row, rowBytes_);
            difference(worker->line, row, rowBytes_, samples_);
        }
        const size_t count = static_cast<size_t>(band->rows) * rowBytes_;
        z_stream* stream = &worker->stream;
        ByteBuffer& out = band->output;
        out.size = 0;
        // One stream serves many bands; the reset drops the last band's history, so that each
        // strip can be inflated alone.
        if (deflateReset(stream) != Z_OK) {
            band->error = "compression failed";
            return false;
        }
        if (!out.reserve(deflateBound(stream, count) + 16)) {
            band->error = "out of memory";
            return false;
        }
        return deflateBand(stream, rows, count, Z_FINISH, 0, band);
    }

    bool emit(Band* band, std::string* error) override {
        const tmsize_t size = static_cast<tmsize_t>(band->output.size);
        // The raw call stores the bytes as they are, without libtiff's own predictor or
        // compression. The band's index serves as the strip number.
        if (TIFFWriteRawStrip(tiff_, static_cast<uint32_t>(band->index), band->output.data(),
                              size) != size) {
            *error = "cannot write a TIFF strip";
            return false;
        }
        return true;
    }

private:
    TIFF* const tiff_;
    const size_t rowBytes_;
    const size_t samples_;
    const int level_;
};

} // namespace

std::unique_ptr<BandPipeline> tiffDeflatePipeline(TIFF* tiff, int32_t width, int32_t height,
                                                  int samples, const TiffDeflateSettings& settings,
                                                  std::string* error) {
    if (tiff == nullptr || width <= 0 || height <= 0 || samples < 1 || samples > 8 ||
        settings.level < 0 || settings.level > 9) {
        *error = "bad TIFF encoder settings";
        return nullptr;
    }
    BandLayout layout;
    if (!bandLayout(width, height, samples, 0, settings.stripBytes, 0, &layout, error)) {
        return nullptr;
    }
    // Compression goes first, since libtiff knows the Predictor tag only once a codec that has it
    // is chosen. RowsPerStrip must equal the band's rows, or readers would split the image
    // elsewhere. TIFFSetField is variadic, hence the cast to the exact type.
    if (TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) != 1 ||
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, kHorizontalDifferencing) != 1 ||
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(layout.bandRows)) != 1) {
        *error = "cannot set up TIFF deflate compression";
        return nullptr;
    }
    std::unique_ptr<BandCoder> coder(new (std::nothrow) StripCoder(
        tiff, layout.rowBytes, static_cast<size_t>(samples), settings.level));
    return BandPipeline::create(std::move(coder), layout, settings.threads, error);
}

} // namespace ctconv
