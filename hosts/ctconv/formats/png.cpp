// SPDX-License-Identifier: MIT
// PNG through libpng. libpng reports errors by longjmp: every function that
// calls into it sets its jump point first and keeps no object with a
// destructor alive across the calls. libpng writes the chunks before the
// pixel data; the pixel data is filtered and deflated on several threads
// (hosts/ctconv/compress/png_bands.h) and written as IDAT chunks, then IEND.
//
// Reading streams a row at a time, except an interlaced (Adam7) image, whose
// rows come in seven passes over the whole image: that one is read whole at
// open, into one buffer, when it fits ReaderSettings::maxMemory. Palette
// images are mapped here rather than by libpng, so that an index beyond the
// palette is refused as damage instead of coming out black.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <png.h>

#include <memory>
#include <new>
#include <vector>

#include "hostcore/pixels.h"
#include "hostcore/system_files.h"
#include "hosts/ctconv/compress/png_bands.h"
#include "hosts/ctconv/formats/formats.h"
#include "hosts/ctconv/formats/metadata.h"

namespace ctconv {

namespace {

constexpr size_t kStdioBufferSize = size_t{1} << 20;
constexpr double kMetresPerInch = 0.0254;

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool gray = false;                     // writing: one gray byte a pixel
    std::unique_ptr<BandPipeline> encoder; // writing: the pixel data
    std::vector<uint8_t> row;
    std::vector<char> buffer;
    char message[256] = {};
    bool ioFailed = false; // message holds the system's reason
    // Writing: the colours' profile (an iCCP chunk), or the built-in sRGB
    // (an sRGB chunk with the rendering intent), or neither.
    const void* profile = nullptr;
    size_t profileSize = 0;
    bool profileIsSrgb = false;
    int intent = PNG_sRGB_INTENT_PERCEPTUAL;
    // Reading: a row as libpng delivers it (palette indexes, or blue, green,
    // red), the palette, and an interlaced image held whole.
    size_t rowBytes = 0;
    size_t samples = 3; // bytes of a delivered pixel: 3, or 1 for gray kept as it is
    bool indexed = false;
    png_colorp palette = nullptr; // libpng's, valid while png lives
    int paletteSize = 0;
    uint8_t* held = nullptr; // height rows of rowBytes, from malloc
    int32_t nextRow = 0;
};

void onError(png_structp png, png_const_charp message) {
    PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
    snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng's own I/O reports a failed write without its reason; these keep it.
void onWrite(png_structp png, png_bytep data, size_t length) {
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (fwrite(data, 1, length, state->file) != length) {
        state->ioFailed = true;
        snprintf(state->message, sizeof state->message, "write failed: %s", strerror(errno));
        png_longjmp(png, 1);
    }
}

void onFlush(png_structp png) {
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (fflush(state->file) != 0) {
        state->ioFailed = true;
        snprintf(state->message, sizeof state->message, "write failed: %s", strerror(errno));
        png_longjmp(png, 1);
    }
}

// The words for a failed write.
std::string writeWords(const PngState* state) {
    if (state->ioFailed) {
        return state->message;
    }
    return "cannot write PNG: " +
           (state->message[0] != '\0' ? std::string(state->message) : std::string("libpng failed"));
}

std::string libpngWords(const PngState* state) {
    return state->message[0] != '\0' ? librarySentence(state->message)
                                     : std::string("libpng failed");
}

// Whether libpng stopped because an allocation failed, not because of the file.
bool outOfMemory(const PngState* state) {
    return strcmp(state->message, "Out of memory") == 0 ||
           strcmp(state->message, "Insufficient memory") == 0;
}

// The words for a failed read.
std::string readWords(const PngState* state) {
    return outOfMemory(state) ? std::string("out of memory") : "damaged PNG: " + libpngWords(state);
}

void destroyWriter(PngState* state) {
    state->encoder.reset(); // its threads stop before libpng's state goes
    if (state->png != nullptr) {
        png_destroy_write_struct(&state->png, &state->info);
    }
    if (state->file != nullptr) {
        fclose(state->file);
    }
    delete state;
}

void destroyReader(PngState* state) {
    if (state->png != nullptr) {
        png_destroy_read_struct(&state->png, &state->info, nullptr);
    }
    free(state->held);
    if (state->file != nullptr) {
        fclose(state->file);
    }
    delete state;
}

// Pixels per metre for a resolution in pixels per inch; 0 when it is none
// or beyond what pHYs holds (2^31 - 1).
png_uint_32 perMetre(double ppi) {
    const double perMetre = ppi / kMetresPerInch;
    if (!(perMetre >= 0.5 && perMetre < 2147483647.0)) {
        return 0;
    }
    return static_cast<png_uint_32>(lround(perMetre));
}

// Pixels per inch for a pHYs value. A whole number of pixels per metre holds
// most resolutions only roughly (150 ppi is 5905.5): the value with the
// fewest decimals (none, one or two) that gives the same pixels per metre is
// taken, so that a 150 ppi image saved by any writer reads as 150, not
// 150.0124.
double inchesFromPerMetre(png_uint_32 perMetreValue) {
    const double exact = perMetreValue * kMetresPerInch;
    for (double scale : {1.0, 10.0, 100.0}) {
        const double candidate = round(exact * scale) / scale;
        if (perMetre(candidate) == perMetreValue) {
            return candidate;
        }
    }
    return exact;
}

bool startWriting(PngState* state, int32_t height, Resolution resolution, const ImageFacts& facts) {
    if (setjmp(png_jmpbuf(state->png))) {
        return false;
    }
    png_set_write_fn(state->png, state, onWrite, onFlush);
    png_set_user_limits(state->png, 0x7fffffffu, 0x7fffffffu);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(state->width),
                 static_cast<png_uint_32>(height), 8,
                 state->gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (perMetre(resolution.x) > 0 && perMetre(resolution.y) > 0) {
        png_set_pHYs(state->png, state->info, perMetre(resolution.x), perMetre(resolution.y),
                     PNG_RESOLUTION_METER);
    }
    if (state->profileIsSrgb) {
        png_set_sRGB_gAMA_and_cHRM(state->png, state->info, state->intent);
    } else if (state->profile != nullptr && state->profileSize > 0) {
        png_set_iCCP(state->png, state->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     static_cast<png_const_bytep>(state->profile),
                     static_cast<png_uint_32>(state->profileSize));
    }
    pngPutFacts(state->png, state->info, facts);
    png_write_info(state->png, state->info);
    return true;
}

// The encoder's output, as IDAT chunks.
bool writeIdat(void* context, const uint8_t* data, size_t size, std::string* error) {
    PngState* state = static_cast<PngState*>(context);
    if (!pngWriteIdat(state->png, data, size)) {
        *error = writeWords(state);
        return false;
    }
    return true;
}

// Reads the header and sets up the transforms that give 8-bit blue, green,
// red rows (or 8-bit palette indexes) whatever the stored colour type and
// depth; an interlaced image is then read whole.
bool startReading(PngState* state, const ReaderSettings& settings, ReaderImage* image,
                  std::string* error) {
    if (setjmp(png_jmpbuf(state->png))) {
        *error = readWords(state);
        return false;
    }
    png_init_io(state->png, state->file);
    png_set_user_limits(state->png, 0x7fffffffu, 0x7fffffffu);
    png_read_info(state->png, state->info);
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(state->png, state->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w > static_cast<png_uint_32>(INT32_MAX) || h > static_cast<png_uint_32>(INT32_MAX)) {
        *error = "image too large";
        return false;
    }
    // The rows it takes, before libpng makes its own from the header: libpng
    // holds a row and the one before it, each as wide as its widest pixel
    // while it expands and turns it (four bytes, eight from 16-bit samples);
    // then the palette indexes and the module's row.
    const int64_t libraryPixel = depth == 16 ? 8 : 4;
    const int64_t rowBytes = 2 * libraryPixel * w + (colour == PNG_COLOR_TYPE_PALETTE ? w : 0) +
                             kModuleBytesPerPixel * w;
    if (std::string refusal = rowMemoryRefusal("PNG", w, rowBytes, settings.maxMemory);
        !refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    const bool grayImage = (colour & PNG_COLOR_MASK_COLOR) == 0;
    image->colour = colour == PNG_COLOR_TYPE_PALETTE ? "palette"
                    : grayImage ? ((colour & PNG_COLOR_MASK_ALPHA) != 0 ? "gray and alpha" : "gray")
                    : (colour & PNG_COLOR_MASK_ALPHA) != 0 ? "RGBA"
                                                           : "RGB";
    const bool keepGray = grayImage && settings.keepGray;
    state->samples = keepGray ? 1 : 3;
    image->samples = static_cast<int>(state->samples);
    // pHYs in pixels per metre, as pixels per inch.
    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(state->png, state->info, &xPerUnit, &yPerUnit, &unit) != 0 &&
        unit == PNG_RESOLUTION_METER) {
        image->resolution.x = inchesFromPerMetre(xPerUnit);
        image->resolution.y = inchesFromPerMetre(yPerUnit);
    }
    // The rows come as stored whatever the eXIf orientation says; the facts
    // keep it, for the caller to turn them by it.
    pngGetFacts(state->png, state->info, &image->facts);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        state->indexed = true;
        if (png_get_PLTE(state->png, state->info, &state->palette, &state->paletteSize) == 0) {
            *error = "damaged PNG: it has no palette";
            return false;
        }
        if (depth < 8) {
            png_set_packing(state->png); // one index a byte
        }
    } else {
        if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) {
            png_set_expand_gray_1_2_4_to_8(state->png);
        }
        if (depth == 16) {
            png_set_scale_16(state->png);
        }
        // Alpha, and transparency that an expansion turns into alpha, is dropped.
        if ((colour & PNG_COLOR_MASK_ALPHA) != 0 ||
            png_get_valid(state->png, state->info, PNG_INFO_tRNS)) {
            png_set_strip_alpha(state->png);
        }
        if (grayImage && !keepGray) {
            png_set_gray_to_rgb(state->png);
        }
        if (!keepGray) {
            png_set_bgr(state->png);
        }
    }
    const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(state->png) : 1;
    png_read_update_info(state->png, state->info);
    state->rowBytes = png_get_rowbytes(state->png, state->info);
    if (state->rowBytes != static_cast<size_t>(w) * (state->indexed ? 1 : state->samples)) {
        *error = "unsupported PNG layout";
        return false;
    }
    state->width = static_cast<int32_t>(w);
    state->height = static_cast<int32_t>(h);
    image->width = state->width;
    image->height = state->height;
    if (passes == 1) {
        return true;
    }
    // Interlaced: every pass goes over the whole image, so it is read whole,
    // each pass into the same rows.
    const int64_t bytes = static_cast<int64_t>(state->rowBytes) * h;
    if (bytes > settings.maxMemory) {
        *error = tooLargeToHoldWords("an interlaced PNG", state->width, state->height, bytes,
                                     settings.maxMemory);
        return false;
    }
    state->held = static_cast<uint8_t*>(malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
    if (state->held == nullptr) {
        *error = "out of memory";
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(state->png, state->held + static_cast<size_t>(y) * state->rowBytes,
                         nullptr);
        }
    }
    return true;
}

// The next row as libpng delivers it, into `into`.
bool readRow(PngState* state, uint8_t* into) {
    if (setjmp(png_jmpbuf(state->png))) {
        return false;
    }
    png_read_row(state->png, into, nullptr);
    return true;
}

void* pngWriterOpen(int fd, const WriterSettings& settings, std::string* error) {
    const int32_t width = settings.width;
    const int32_t height = settings.height;
    const Resolution resolution = settings.resolution;
    PngState* state = new (std::nothrow) PngState;
    if (state == nullptr) {
        *error = "out of memory";
        close(fd);
        return nullptr;
    }
    state->width = width;
    state->gray = settings.gray;
    state->profile = settings.profile;
    state->profileSize = settings.profileSize;
    state->profileIsSrgb = settings.profileIsSrgb;
    state->intent = settings.intent; // the ICC intents and the sRGB chunk's share their values
    state->file = fdopen(fd, "wb");
    if (state->file == nullptr) {
        *error = std::string("cannot create: ") + strerror(errno);
        close(fd);
        destroyWriter(state);
        return nullptr;
    }
    try {
        state->buffer.resize(kStdioBufferSize);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        destroyWriter(state); // closes the file
        return nullptr;
    }
    setvbuf(state->file, state->buffer.data(), _IOFBF, state->buffer.size());
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, onError, onWarning);
    if (state->png != nullptr) {
        state->info = png_create_info_struct(state->png);
    }
    if (state->png == nullptr || state->info == nullptr) {
        *error = "out of memory";
        destroyWriter(state);
        return nullptr;
    }
    if (!startWriting(state, height, resolution, settings.facts)) {
        *error = writeWords(state);
        destroyWriter(state);
        return nullptr;
    }
    PngBandSettings bands;
    bands.level = settings.compression.pngLevel;
    bands.threads = settings.compression.threads;
    state->encoder =
        pngBandPipeline(width, height, state->gray ? 1 : 3, bands, writeIdat, state, error);
    if (state->encoder == nullptr) {
        destroyWriter(state);
        return nullptr;
    }
    return state;
}

bool pngWriterRow(void* opaque, const uint8_t* pixels, int bytesPerPixel, std::string* error) {
    PngState* state = static_cast<PngState*>(opaque);
    uint8_t* row = state->encoder->row();
    if (row == nullptr) {
        *error = state->encoder->error();
        return false;
    }
    if (state->gray) {
        memcpy(row, pixels, static_cast<size_t>(state->width));
    } else if (bytesPerPixel == 4) {
        ct::client::swapRedBlueDropFourth(pixels, row, static_cast<size_t>(state->width));
    } else {
        ct::client::swapRedBlue(pixels, row, static_cast<size_t>(state->width));
    }
    if (!state->encoder->push()) {
        *error = state->encoder->error();
        return false;
    }
    return true;
}

bool pngWriterFinish(void* opaque, std::string* error) {
    PngState* state = static_cast<PngState*>(opaque);
    bool ok = state->encoder->finish();
    if (!ok) {
        *error = state->encoder->error();
    } else if (!pngWriteIend(state->png)) {
        *error = writeWords(state);
        ok = false;
    }
    FILE* file = state->file;
    state->file = nullptr;
    if (fclose(file) != 0 && ok) {
        *error = std::string("write failed: ") + strerror(errno);
        ok = false;
    }
    destroyWriter(state);
    return ok;
}

void pngWriterAbort(void* opaque) {
    destroyWriter(static_cast<PngState*>(opaque));
}

// Gives a reader's state back, with whatever it holds, when it leaves scope
// unreleased.
struct DestroyReader {
    void operator()(PngState* state) const { destroyReader(state); }
};

void* pngReaderOpen(const std::string& path, const ReaderSettings& settings, ReaderImage* image,
                    std::string* error) {
    std::unique_ptr<PngState, DestroyReader> state(new PngState);
    state->file = ct::client::openStream(path, "rb");
    if (state->file == nullptr) {
        *error = std::string("cannot open: ") + strerror(errno);
        return nullptr;
    }
    state->buffer.resize(kStdioBufferSize);
    setvbuf(state->file, state->buffer.data(), _IOFBF, state->buffer.size());
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), onError, onWarning);
    if (state->png != nullptr) {
        state->info = png_create_info_struct(state->png);
    }
    if (state->png == nullptr || state->info == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    if (!startReading(state.get(), settings, image, error)) {
        return nullptr;
    }
    if (state->indexed && state->held == nullptr) {
        state->row.resize(state->rowBytes);
    }
    return state.release();
}

bool pngReaderRow(void* opaque, uint8_t* bgr, std::string* error) {
    PngState* state = static_cast<PngState*>(opaque);
    const uint8_t* row = bgr;
    if (state->held != nullptr) {
        if (state->nextRow >= state->height) {
            *error = "damaged PNG: more rows were asked for than it has";
            return false;
        }
        row = state->held + static_cast<size_t>(state->nextRow++) * state->rowBytes;
    } else {
        uint8_t* into = state->indexed ? state->row.data() : bgr;
        if (!readRow(state, into)) {
            *error = readWords(state);
            return false;
        }
        row = into;
    }
    const size_t width = static_cast<size_t>(state->width);
    if (!state->indexed) {
        if (row != bgr) {
            memcpy(bgr, row, state->samples * width);
        }
        return true;
    }
    for (size_t k = 0; k < width; ++k) {
        const int index = row[k];
        if (index >= state->paletteSize) {
            *error = "damaged PNG: a pixel names colour " + std::to_string(index) + " of a " +
                     std::to_string(state->paletteSize) + "-colour palette";
            return false;
        }
        const png_color& colour = state->palette[index];
        bgr[3 * k] = colour.blue;
        bgr[3 * k + 1] = colour.green;
        bgr[3 * k + 2] = colour.red;
    }
    return true;
}

void pngReaderClose(void* opaque) {
    destroyReader(static_cast<PngState*>(opaque));
}

} // namespace

const ReaderFunctions kPngReader = {pngReaderOpen, pngReaderRow, pngReaderClose};
const WriterFunctions kPngWriter = {pngWriterOpen, pngWriterRow, pngWriterFinish, pngWriterAbort};

} // namespace ctconv
