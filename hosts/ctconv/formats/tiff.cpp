// SPDX-License-Identifier: MIT
// TIFF through libtiff: 8-bit RGB, or CMYK (separated, ink 0 = none), written
// in strips; 8- or 16-bit gray or RGB, and 8-bit CMYK, read a scanline at a
// time (16-bit samples scaled to 8 bits as libpng scales them, CMYK turned to
// RGB through the colour library), in the orientation the file gives.
// Orientations that keep the rows in order (top-left, top-right) stream; the
// others (rows bottom up, or rows that are columns) are read whole first,
// within ReaderSettings::maxMemory. Only the first page of a multi-page file
// is read. libtiff's messages go to the file's own handler, never to stderr,
// and become the error's words. Strips are stored as they are, or
// compressed with LZW by libtiff, or deflated on several threads
// (hosts/ctconv/compress/tiff_strips.h); both compressions store rows with horizontal
// differencing.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "base/interface/windows_names.h"
#include "hostcore/pixels.h"
#include "hosts/ctconv/compress/tiff_strips.h"
#include "hosts/ctconv/formats/formats.h"
#include "hosts/ctconv/formats/metadata.h"

namespace ctconv {

namespace {

// Rows per strip are chosen so that a strip holds about this many bytes.
constexpr int64_t kStripBytes = int64_t{1} << 20;
// Beyond this many bytes of pixels, classic TIFF's 32-bit offsets do not
// reach: write BigTIFF.
constexpr int64_t kClassicTiffLimit = (int64_t{1} << 32) - (int64_t{1} << 24);

struct TiffState {
    TIFF* tiff = nullptr;
    int32_t width = 0;
    uint32_t row = 0;
    uint16_t channels = 0;
    size_t out = 3; // reading: the bytes of a row pixel (3, or 1 or 4 kept as stored)
    bool gray = false;
    bool cmyk = false;       // the rows are ink pixels, cyan, magenta, yellow, black
    bool minIsWhite = false; // gray stored with 0 for white: inverted as it is read
    std::vector<uint8_t> line;
    std::unique_ptr<BandPipeline> deflate; // writing deflated strips
    // Reading CMYK: the setting its pixels go through (one made from the
    // file's own profile is owned here) and a converted row.
    const CtColourSettings* colour = nullptr;
    CtColourSettings* madeColour = nullptr;
    std::vector<uint8_t> converted;
    // Reading: the stored image's size, its sample depth and orientation, and
    // the image held whole (blue, green, red) when the orientation needs it.
    uint32_t storedWidth = 0;
    uint32_t storedHeight = 0;
    uint16_t bits = 8;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    std::vector<uint8_t> stored; // one stored row as blue, green, red
    uint8_t* held = nullptr;     // storedHeight rows of 3 x storedWidth, from malloc
    uint32_t nextRow = 0;        // the next output row
    char message[256] = {};
    // The output's own descriptor, written through the procedures below so
    // that a failed write keeps the system's reason and a failed close is seen.
    int fd = -1;
    char ioError[128] = {};
};

tmsize_t writeProc(thandle_t handle, void* data, tmsize_t size) {
    TiffState* state = static_cast<TiffState*>(handle);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t written = write(state->fd, bytes + done, static_cast<size_t>(size - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            snprintf(state->ioError, sizeof state->ioError, "write failed: %s",
                     strerror(written < 0 ? errno : EIO));
            return done > 0 ? done : -1;
        }
        done += written;
    }
    return done;
}

tmsize_t readProc(thandle_t handle, void* data, tmsize_t size) {
    // libtiff reads back what it wrote when it rewrites a directory.
    TiffState* state = static_cast<TiffState*>(handle);
    const ssize_t count = read(state->fd, data, static_cast<size_t>(size));
    return count;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    TiffState* state = static_cast<TiffState*>(handle);
    return static_cast<toff_t>(lseek(state->fd, static_cast<off_t>(offset), whence));
}

int closeProc(thandle_t handle) {
    TiffState* state = static_cast<TiffState*>(handle);
    const int result = close(state->fd);
    if (result != 0 && state->ioError[0] == '\0') {
        snprintf(state->ioError, sizeof state->ioError, "write failed: %s", strerror(errno));
    }
    state->fd = -1;
    return result;
}

toff_t sizeProc(thandle_t handle) {
    TiffState* state = static_cast<TiffState*>(handle);
    struct stat info {};
    return fstat(state->fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    TiffState* state = static_cast<TiffState*>(user);
    if (state->message[0] == '\0') { // the first error says what went wrong
        vsnprintf(state->message, sizeof state->message, format, arguments);
    }
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

std::string libtiffWords(const TiffState* state) {
    if (state->ioError[0] != '\0') {
        return state->ioError;
    }
    return state->message[0] != '\0' ? librarySentence(state->message)
                                     : std::string("libtiff failed");
}

// A write failure in the system's words, or libtiff's own.
std::string writeWords(const TiffState* state) {
    return state->ioError[0] != '\0' ? std::string(state->ioError)
                                     : "cannot write TIFF: " + libtiffWords(state);
}

TIFFOpenOptions* openOptions(TiffState* state) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options != nullptr) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, state);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, state);
    }
    return options;
}

void destroy(TiffState* state) {
    state->deflate.reset(); // its threads stop before the file closes
    if (state->tiff != nullptr) {
        TIFFClose(state->tiff);
    }
    free(state->held);
    colourSettingsFree(state->madeColour);
    delete state;
}

void* tiffWriterOpen(int fd, const WriterSettings& settings, std::string* error) {
    const int32_t width = settings.width;
    const int32_t height = settings.height;
    const Resolution resolution = settings.resolution;
    TiffState* state = new (std::nothrow) TiffState;
    if (state == nullptr) {
        *error = "out of memory";
        close(fd);
        return nullptr;
    }
    state->width = width;
    state->cmyk = settings.cmyk;
    state->gray = settings.gray;
    state->channels = settings.cmyk ? 4 : settings.gray ? 1 : 3;
    const int64_t bytes = int64_t{state->channels} * width * height;
    TIFFOpenOptions* options = openOptions(state);
    state->fd = fd;
    state->tiff =
        TIFFClientOpenExt("output", bytes > kClassicTiffLimit ? "w8" : "w", state, readProc,
                          writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    if (state->tiff == nullptr) {
        *error = writeWords(state);
        if (state->fd >= 0) {
            close(state->fd);
        }
        destroy(state);
        return nullptr;
    }
    const int64_t rowsPerStrip =
        std::max<int64_t>(1, kStripBytes / (int64_t{state->channels} * width));
    const TiffCompression compression = settings.compression.tiff;
    TIFF* tiff = state->tiff;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, state->channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 state->cmyk   ? PHOTOMETRIC_SEPARATED
                 : state->gray ? PHOTOMETRIC_MINISBLACK
                               : PHOTOMETRIC_RGB);
    if (state->cmyk) {
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    }
    if (settings.profile != nullptr && settings.profileSize > 0) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings.profileSize),
                     settings.profile);
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiffPutFacts(tiff, settings.facts);
    if (resolution.known()) {
        // A file in millimetres gives its resolution per centimetre.
        const double per = settings.facts.centimetres ? 1.0 / 2.54 : 1.0;
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution.x * per);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution.y * per);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT,
                     settings.facts.centimetres ? RESUNIT_CENTIMETER : RESUNIT_INCH);
    }
    if (compression == TiffCompression::Deflate) {
        TiffDeflateSettings strips;
        strips.threads = settings.compression.threads;
        state->deflate = tiffDeflatePipeline(tiff, width, height, state->channels, strips, error);
        if (state->deflate == nullptr) {
            destroy(state);
            return nullptr;
        }
        return state;
    }
    TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                 compression == TiffCompression::Lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    if (compression == TiffCompression::Lzw) {
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 static_cast<uint32_t>(std::min<int64_t>(rowsPerStrip, std::max(height, 1))));
    try {
        state->line.resize(state->channels * static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        destroy(state); // closes the file
        return nullptr;
    }
    return state;
}

// A deflated strip that could not be written, in the system's words or
// libtiff's, or the encoder's own failure.
std::string deflateWords(const TiffState* state) {
    if (state->ioError[0] != '\0' || state->message[0] != '\0') {
        return writeWords(state);
    }
    return "cannot write TIFF: " + state->deflate->error();
}

bool tiffWriterRow(void* opaque, const uint8_t* pixels, int bytesPerPixel, std::string* error) {
    TiffState* state = static_cast<TiffState*>(opaque);
    uint8_t* row = state->line.data();
    if (state->deflate != nullptr) {
        row = state->deflate->row();
        if (row == nullptr) {
            *error = deflateWords(state);
            return false;
        }
    }
    if (state->cmyk || state->gray) {
        memcpy(row, pixels,
               state->channels * static_cast<size_t>(state->width)); // inks or gray as they come
    } else if (bytesPerPixel == 4) {
        ct::client::swapRedBlueDropFourth(pixels, row, static_cast<size_t>(state->width));
    } else {
        ct::client::swapRedBlue(pixels, row, static_cast<size_t>(state->width));
    }
    if (state->deflate != nullptr) {
        if (!state->deflate->push()) {
            *error = deflateWords(state);
            return false;
        }
        return true;
    }
    if (TIFFWriteScanline(state->tiff, state->line.data(), state->row, 0) < 0) {
        *error = writeWords(state);
        return false;
    }
    ++state->row;
    return true;
}

bool tiffWriterFinish(void* opaque, std::string* error) {
    TiffState* state = static_cast<TiffState*>(opaque);
    if (state->deflate != nullptr && !state->deflate->finish()) {
        *error = deflateWords(state);
        destroy(state);
        return false;
    }
    bool ok = TIFFFlush(state->tiff) == 1;
    TIFFClose(state->tiff);
    state->tiff = nullptr;
    ok = ok && state->ioError[0] == '\0';
    if (!ok) {
        *error = writeWords(state);
    }
    destroy(state);
    return ok;
}

void tiffWriterAbort(void* opaque) {
    destroy(static_cast<TiffState*>(opaque));
}

// Orientations whose output rows are the stored rows in order.
bool streams(uint16_t orientation) {
    return orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_TOPRIGHT;
}

// Orientations whose output rows are the stored columns.
bool transposes(uint16_t orientation) {
    return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

// 16-bit samples to 8 bits, rounded: round(v * 255 / 65535), as libpng's
// png_set_scale_16 does.
inline uint8_t scale16(uint16_t v) {
    return static_cast<uint8_t>((uint32_t{v} * 255u + 32895u) >> 16);
}

// A min-is-white scanline's gray samples (not its alpha) turned to
// min-is-black, in place.
void invertGray(uint8_t* line, size_t width, size_t stride, uint16_t bits) {
    for (size_t k = 0; k < width; ++k) {
        if (bits == 16) {
            uint16_t sample = 0;
            memcpy(&sample, line + 2 * stride * k, 2);
            sample = static_cast<uint16_t>(0xFFFF - sample);
            memcpy(line + 2 * stride * k, &sample, 2);
        } else {
            line[stride * k] = static_cast<uint8_t>(0xFF - line[stride * k]);
        }
    }
}

// The next stored scanline as blue, green, red, into state->stored.
bool readStoredRow(TiffState* state, std::string* error) {
    const size_t width = state->storedWidth;
    if (TIFFReadScanline(state->tiff, state->line.data(), state->row, 0) < 0) {
        *error = "damaged TIFF: " + libtiffWords(state);
        return false;
    }
    ++state->row;
    const size_t stride = state->channels;
    if (state->minIsWhite) {
        invertGray(state->line.data(), state->storedWidth, stride, state->bits);
    }
    uint8_t* bgr = state->stored.data();
    if (state->out == 4) {
        memcpy(bgr, state->line.data(), 4 * width); // the inks as stored
        return true;
    }
    if (state->out == 1) {
        const uint8_t* line = state->line.data();
        for (size_t k = 0; k < width; ++k) {
            if (state->bits == 16) {
                uint16_t sample = 0;
                memcpy(&sample, line + 2 * stride * k, 2);
                bgr[k] = scale16(sample);
            } else {
                bgr[k] = line[stride * k];
            }
        }
        return true;
    }
    if (state->cmyk) {
        // Cyan, magenta, yellow, black through the colour library to blue,
        // green, red, 0.
        if (colourSettingsConvert(state->colour, state->line.data(), state->converted.data(),
                                  static_cast<int32_t>(width)) != 1) {
            *error = "the colour library could not convert the CMYK pixels";
            return false;
        }
        const uint8_t* bgr0 = state->converted.data();
        for (size_t k = 0; k < width; ++k) {
            memcpy(bgr + 3 * k, bgr0 + 4 * k, 3);
        }
        return true;
    }
    if (state->bits == 16) {
        // libtiff gives the samples in the machine's byte order.
        const uint8_t* line = state->line.data();
        for (size_t k = 0; k < width; ++k) {
            uint16_t samples[3];
            for (size_t c = 0; c < 3; ++c) {
                const size_t channel = state->gray ? 0 : c;
                memcpy(&samples[c], line + 2 * (stride * k + channel), 2);
            }
            bgr[3 * k] = scale16(samples[2]);
            bgr[3 * k + 1] = scale16(samples[1]);
            bgr[3 * k + 2] = scale16(samples[0]);
        }
        return true;
    }
    const uint8_t* line = state->line.data();
    if (state->gray) {
        for (size_t k = 0; k < width; ++k) {
            const uint8_t g = line[stride * k];
            bgr[3 * k] = g;
            bgr[3 * k + 1] = g;
            bgr[3 * k + 2] = g;
        }
    } else if (state->channels == 4) {
        ct::client::swapRedBlueDropFourth(line, bgr, width); // alpha dropped
    } else {
        ct::client::swapRedBlue(line, bgr, width);
    }
    return true;
}

void mirror(uint8_t* pixels, size_t width, size_t bytes) {
    for (size_t a = 0, b = width - 1; a < b; ++a, --b) {
        for (size_t c = 0; c < bytes; ++c) {
            std::swap(pixels[bytes * a + c], pixels[bytes * b + c]);
        }
    }
}

// Gives a reader's or writer's state back, with whatever it holds, when it
// leaves scope unreleased.
struct Destroy {
    void operator()(TiffState* state) const { destroy(state); }
};
using StateGuard = std::unique_ptr<TiffState, Destroy>;

// The stored image's layout, as the directory gives it.
struct StoredLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool gray = false;
    bool minIsWhite = false;
    bool cmyk = false;
};

// Reads the layout and refuses, in words, what the reader does not read.
std::string readLayout(TIFF* tiff, StoredLayout* layout) {
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout->width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout->height) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return "damaged TIFF: a required tag is missing";
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout->bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout->samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout->orientation);
    const uint16_t bits = layout->bits;
    if (TIFFIsTiled(tiff)) {
        return "tiled TIFF is not supported";
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        return "palette TIFF is not supported (gray, RGB or CMYK only)";
    }
    if ((bits != 8 && bits != 16) || sampleFormat != SAMPLEFORMAT_UINT) {
        return std::to_string(bits) +
               "-bit TIFF is not supported (8- or 16-bit gray or RGB, 8-bit CMYK only)";
    }
    if (planar != PLANARCONFIG_CONTIG) {
        return "TIFF with separate colour planes is not supported";
    }
    uint16_t inkSet = INKSET_CMYK; // the default when the tag is absent
    TIFFGetField(tiff, TIFFTAG_INKSET, &inkSet);
    const uint16_t samples = layout->samples;
    // Gray stored either way round: min-is-white is inverted as it is read.
    layout->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    layout->gray = (photometric == PHOTOMETRIC_MINISBLACK || layout->minIsWhite) &&
                   (samples == 1 || samples == 2);
    layout->cmyk = photometric == PHOTOMETRIC_SEPARATED && samples == 4 && inkSet == INKSET_CMYK;
    const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    if (!layout->gray && !rgb && !layout->cmyk) {
        return "TIFF colour space is not supported (gray, RGB or CMYK only)";
    }
    if (layout->cmyk && bits != 8) {
        return "16-bit CMYK TIFF is not supported (8-bit CMYK only)";
    }
    if (layout->width > static_cast<uint32_t>(INT32_MAX) ||
        layout->height > static_cast<uint32_t>(INT32_MAX)) {
        return "image too large";
    }
    if (TIFFScanlineSize64(tiff) != uint64_t{layout->width} * samples * (bits / 8)) {
        return "unsupported TIFF layout";
    }
    if (layout->orientation < ORIENTATION_TOPLEFT || layout->orientation > ORIENTATION_LEFTBOT) {
        layout->orientation = ORIENTATION_TOPLEFT; // not a value the tag has: as if absent
    }
    return std::string();
}

// The setting a CMYK file's pixels go through: --cmyk-profile, else the
// profile the file embeds, else CTCONV_CMYK_PROFILE, else the device formula.
std::string chooseCmykSetting(TiffState* state, const ReaderSettings& settings) {
    uint32_t profileSize = 0;
    const uint8_t* profile = nullptr;
    std::vector<uint8_t> embedded;
    if (TIFFGetField(state->tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) &&
        profile != nullptr) {
        embedded.assign(profile, profile + profileSize);
    }
    const ColourChoice none;
    std::string why;
    state->colour = encodeSetting(settings.colour != nullptr ? *settings.colour : none, embedded,
                                  &state->madeColour, &why);
    return state->colour == nullptr ? why : std::string();
}

// Reads an image whose orientation reorders its rows whole, as the rows it
// gives (blue, green, red; or as stored: gray, or CMYK inks), into state->held.
bool readHeld(TiffState* state, int64_t heldBytes, std::string* error) {
    state->held = static_cast<uint8_t*>(malloc(heldBytes > 0 ? static_cast<size_t>(heldBytes) : 1));
    if (state->held == nullptr) {
        *error = "out of memory";
        return false;
    }
    const size_t rowBytes = state->out * state->storedWidth;
    for (uint32_t r = 0; r < state->storedHeight; ++r) {
        if (!readStoredRow(state, error)) {
            return false;
        }
        memcpy(state->held + rowBytes * r, state->stored.data(), rowBytes);
    }
    return true;
}

void* tiffReaderOpen(const std::string& path, const ReaderSettings& settings, ReaderImage* image,
                     std::string* error) {
    StateGuard state(new TiffState);
    TIFFOpenOptions* options = openOptions(state.get());
    // "m": read, not map, so that the whole file never sits in the process.
#if defined(_WIN32)
    // libtiff's Windows build opens narrow names in the ANSI code page: the
    // UTF-16 form of ours goes to its W call.
    std::wstring wide;
    state->tiff = ct::windows::widen(path.c_str(), &wide)
                      ? TIFFOpenWExt(wide.c_str(), "rm", options)
                      : nullptr;
#else
    state->tiff = TIFFOpenExt(path.c_str(), "rm", options);
#endif
    TIFFOpenOptionsFree(options);
    if (state->tiff == nullptr) {
        *error = "damaged TIFF: " + libtiffWords(state.get());
        return nullptr;
    }
    StoredLayout layout;
    if (std::string refusal = readLayout(state->tiff, &layout); !refusal.empty()) {
        *error = std::move(refusal);
        return nullptr;
    }
    const uint32_t w = layout.width;
    const uint32_t h = layout.height;
    // Rows as stored where asked for and the image has them.
    const size_t out = layout.gray && settings.keepGray   ? 1
                       : layout.cmyk && settings.keepCmyk ? 4
                                                          : 3;
    // The rows it takes, before any is made: the scanline (libtiff's strip
    // buffer holds at least as much again), the stored row as it is given
    // (blue, green, red; or gray, or CMYK inks), a CMYK row converted, and the
    // module's row.
    const int64_t scanline = int64_t{w} * layout.samples * (layout.bits / 8);
    const int64_t rowBytes = 2 * scanline + static_cast<int64_t>(out) * w +
                             (layout.cmyk ? int64_t{4} * w : 0) + kModuleBytesPerPixel * w;
    if (std::string refusal = rowMemoryRefusal("TIFF", w, rowBytes, settings.maxMemory);
        !refusal.empty()) {
        *error = std::move(refusal);
        return nullptr;
    }
    image->samples = static_cast<int>(out);
    image->colour = layout.gray   ? (layout.samples == 2 ? "gray and alpha" : "gray")
                    : layout.cmyk ? "CMYK"
                                  : (layout.samples == 4 ? "RGBA" : "RGB");
    // The resolution, in pixels per inch (a centimetre unit converted; none
    // without a unit).
    float xResolution = 0;
    float yResolution = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(state->tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(state->tiff, TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(state->tiff, TIFFTAG_YRESOLUTION, &yResolution) &&
        (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
        const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        image->resolution.x = xResolution * factor;
        image->resolution.y = yResolution * factor;
        image->facts.centimetres = unit == RESUNIT_CENTIMETER;
    }
    tiffGetFacts(state->tiff, &image->facts);
    if (settings.keepOrientation) {
        // The rows as stored; the tag is recorded instead.
        layout.orientation = ORIENTATION_TOPLEFT;
    } else {
        image->facts.orientation = 0;
    }
    // An image held whole takes `out` bytes a pixel.
    const int64_t heldBytes = static_cast<int64_t>(out) * w * h;
    if (!streams(layout.orientation) && heldBytes > settings.maxMemory) {
        *error = tooLargeToHoldWords("a TIFF whose orientation reorders its rows",
                                     static_cast<int32_t>(w), static_cast<int32_t>(h), heldBytes,
                                     settings.maxMemory);
        return nullptr;
    }
    const tdir_t pages = TIFFNumberOfDirectories(state->tiff);
    if (pages > 1) {
        image->note = "a TIFF of " + std::to_string(pages) + " pages: only the first is read";
    }
    state->storedWidth = w;
    state->storedHeight = h;
    state->bits = layout.bits;
    state->orientation = layout.orientation;
    state->channels = layout.samples;
    state->gray = layout.gray;
    state->minIsWhite = layout.gray && layout.minIsWhite;
    state->cmyk = layout.cmyk;
    state->out = out;
    if (layout.cmyk && out != 4) {
        if (std::string refusal = chooseCmykSetting(state.get(), settings); !refusal.empty()) {
            *error = std::move(refusal);
            return nullptr;
        }
        state->converted.resize(size_t{4} * w);
    }
    state->line.resize(static_cast<size_t>(scanline));
    state->stored.resize(out * w);
    const bool turned = transposes(layout.orientation);
    state->width = static_cast<int32_t>(turned ? h : w);
    image->width = state->width;
    image->height = static_cast<int32_t>(turned ? w : h);
    if (!streams(layout.orientation) && !readHeld(state.get(), heldBytes, error)) {
        return nullptr;
    }
    return state.release();
}

bool tiffReaderRow(void* opaque, uint8_t* bgr, std::string* error) {
    TiffState* state = static_cast<TiffState*>(opaque);
    const size_t w = state->storedWidth;
    const size_t h = state->storedHeight;
    if (state->held == nullptr) {
        if (!readStoredRow(state, error)) {
            return false;
        }
        memcpy(bgr, state->stored.data(), state->out * w);
        if (state->orientation == ORIENTATION_TOPRIGHT) {
            mirror(bgr, w, state->out);
        }
        return true;
    }
    // Output row y of an image held whole: which stored pixel each output
    // pixel x is, for the orientation the file gives (the tag names where the
    // stored row 0 and column 0 lie).
    const size_t outWidth = static_cast<size_t>(state->width);
    const size_t outHeight = transposes(state->orientation) ? w : h;
    if (state->nextRow >= outHeight) {
        *error = "damaged TIFF: more rows were asked for than it has";
        return false;
    }
    const size_t y = state->nextRow++;
    for (size_t x = 0; x < outWidth; ++x) {
        size_t r = 0;
        size_t c = 0;
        orientedPixel(state->orientation, w, h, x, y, &r, &c);
        memcpy(bgr + state->out * x, state->held + state->out * (r * w + c), state->out);
    }
    return true;
}

void tiffReaderClose(void* opaque) {
    destroy(static_cast<TiffState*>(opaque));
}

} // namespace

const ReaderFunctions kTiffReader = {tiffReaderOpen, tiffReaderRow, tiffReaderClose};
const WriterFunctions kTiffWriter = {tiffWriterOpen, tiffWriterRow, tiffWriterFinish,
                                     tiffWriterAbort};

} // namespace ctconv
