// TIFF through libtiff: 8-bit RGB or CMYK (separated, ink 0 = none) written in
// strips, 8-bit gray, RGB or CMYK read a scanline at a time, CMYK turned to
// RGB through the colour library. libtiff's messages go to the file's own
// handler, never to stderr, and become the error's words.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <vector>

#include "cli/formats.h"

namespace ctconv {

namespace {

// Rows per strip are chosen so that a strip holds about this many bytes.
constexpr int64_t kStripBytes = int64_t{1} << 20;
// Beyond this many bytes of pixels, classic TIFF's 32-bit offsets do not
// reach: write BigTIFF.
constexpr int64_t kClassicTiffLimit = (int64_t{1} << 32) - (int64_t{1} << 24);

// One open file, read or written. It is the opaque pointer given to callers, the handle of the I/O
// procedures and the user pointer of the message handlers. Closing the TIFF can still call back
// into it, so destroy closes first and deletes afterwards.
struct TiffState {
    TIFF* tiff = nullptr;
    int32_t width = 0;
    // The next scanline to read or write, advanced only after a success.
    uint32_t row = 0;
    // Samples per pixel as stored, so gray with one extra sample has 2.
    uint16_t channels = 0;
    bool gray = false;
    bool cmyk = false; // the rows are ink pixels, cyan, magenta, yellow, black
    // One scanline in the layout of the file.
    std::vector<uint8_t> line;
    // Reading CMYK: the profile the file embeds, the setting its pixels go
    // through and the converted row.
    std::vector<uint8_t> profile;
    // Borrowed, not owned. Null means that the colour library's device settings are used.
    const CtColourSettings* colour = nullptr;
    // Four bytes a pixel, of which the first three go to the caller.
    std::vector<uint8_t> converted;
    // The first error libtiff reported, or empty.
    char message[256] = {};
    // The output's own descriptor, written through the procedures below so
    // that a failed write keeps the system's reason and a failed close is seen.
    int fd = -1;
    // The system's reason for a failed write or close. When set, it is preferred to libtiff's
    // message.
    char ioError[128] = {};
};

tmsize_t writeProc(thandle_t handle, void* data, tmsize_t size) {
    TiffState* state = static_cast<TiffState*>(handle);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    tmsize_t done = 0;
    // write may take only part of the data, so the rest is offered again until all is out.
    while (done < size) {
        const ssize_t written = write(state->fd, bytes + done, static_cast<size_t>(size - done));
        // Interrupted by a signal before anything was written: not an error, so try again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno and could repeat for ever, so it is reported as an I/O
        // error.
        if (written <= 0) {
            snprintf(state->ioError, sizeof state->ioError, "write failed: %s",
                     strerror(written < 0 ? errno : EIO));
            // A count below the one asked for tells libtiff that the write failed.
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
    // A failed lseek gives -1, which the cast turns into the largest offset.
    return static_cast<toff_t>(lseek(state->fd, static_cast<off_t>(offset), whence));
}

int closeProc(thandle_t handle) {
    TiffState* state = static_cast<TiffState*>(handle);
    const int result = close(state->fd);
    // An earlier write error is the real cause, so a failing close does not replace it.
    if (result != 0 && state->ioError[0] == '\0') {
        snprintf(state->ioError, sizeof state->ioError, "write failed: %s", strerror(errno));
    }
    // Marks the descriptor as closed, so that tiffWriterOpen does not close it again.
    state->fd = -1;
    return result;
}

toff_t sizeProc(thandle_t handle) {
    TiffState* state = static_cast<TiffState*>(handle);
    struct stat info {};
    return fstat(state->fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

// 0 means not mapped, so libtiff goes through readProc and unmapProc has nothing to undo.
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    TiffState* state = static_cast<TiffState*>(user);
    if (state->message[0] == '\0') { // the first error says what went wrong
        char text[200];
        vsnprintf(text, sizeof text, format, arguments);
        // Reads "module: text", or the text alone when no module is named. Overlong text is cut,
        // never overrun.
        snprintf(state->message, sizeof state->message, "%s%s%s", module ? module : "",
                 module ? ": " : "", text);
    }
    // Non-zero means handled, which keeps libtiff from passing the message on to its global
    // handler.
    return 1;
}

// Warnings are dropped, and likewise reported as handled.
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

std::string libtiffWords(const TiffState* state) {
    if (state->ioError[0] != '\0') {
        return state->ioError;
    }
    return state->message[0] != '\0' ? std::string(state->message) : std::string("libtiff failed");
}

// A write failure in the system's words, or libtiff's own.
std::string writeWords(const TiffState* state) {
    // The system's words stand alone; only libtiff's own get the prefix.
    return state->ioError[0] != '\0' ? std::string(state->ioError)
                                     : "cannot write TIFF: " + libtiffWords(state);
}

// The handlers are set for one file, not for the whole library, so files converted at the same
// time keep their messages apart. The caller frees the options once the file is open.
TIFFOpenOptions* openOptions(TiffState* state) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options != nullptr) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, state);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, state);
    }
    return options;
}

// Works with or without an open TIFF. For a writer, TIFFClose may still write through the
// procedures above, which need the state.
void destroy(TiffState* state) {
    if (state->tiff != nullptr) {
        TIFFClose(state->tiff);
    }
    delete state;
}

// Takes over fd, which is closed on failure too. Null is returned with the reason in error.
void* tiffWriterOpen(int fd, const WriterSettings& settings, std::string* error) {
    const int32_t width = settings.width;
    const int32_t height = settings.height;
    const Resolution resolution = settings.resolution;
    TiffState* state = new TiffState;
    state->width = width;
    state->cmyk = settings.cmyk;
    state->channels = settings.cmyk ? 4 : 3;
    // Computed in 64 bits: 40000 by 40000 CMYK pixels are 6,400,000,000 bytes, above the limit of
    // 4,278,190,080, so BigTIFF is written.
    const int64_t bytes = int64_t{state->channels} * width * height;
    TIFFOpenOptions* options = openOptions(state);
    // Has to be set before opening, because libtiff already writes the file header then.
    state->fd = fd;
    state->tiff =
        TIFFClientOpenExt("output", bytes > kClassicTiffLimit ? "w8" : "w", state, readProc,
                          writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    if (state->tiff == nullptr) {
        *error = writeWords(state);
        // Still open unless closeProc has run, in which case fd is -1.
        if (state->fd >= 0) {
            close(state->fd);
        }
        destroy(state);
        return nullptr;
    }
    // For RGB 10000 pixels wide, 1048576 / 30000 gives 34 rows. A row longer than the whole strip
    // size would give 0, so at least 1 is used.
    const int64_t rowsPerStrip =
        std::max<int64_t>(1, kStripBytes / (int64_t{state->channels} * width));
    TIFF* tiff = state->tiff;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, state->channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, state->cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    if (state->cmyk) {
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    }
    if (settings.profile != nullptr && settings.profileSize > 0) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings.profileSize),
                     settings.profile);
    }
    // The samples of a pixel lie side by side, as in the rows handed to tiffWriterRow.
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // An image of fewer rows than a strip could hold gets one strip of its own height: 10 rows are
    // stored as 10, not 34.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 static_cast<uint32_t>(std::min<int64_t>(rowsPerStrip, std::max(height, 1))));
    // TIFF can store pixels per inch, so nothing is converted. The casts are needed because
    // TIFFSetField takes variable arguments and reads these as double.
    if (resolution.x > 0 && resolution.y > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(resolution.x));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(resolution.y));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    state->line.resize(state->channels * static_cast<size_t>(width));
    return state;
}

// For CMYK the pixels must have four bytes each, as bytesPerPixel is not looked at.
bool tiffWriterRow(void* opaque, const uint8_t* pixels, int bytesPerPixel, std::string* error) {
    TiffState* state = static_cast<TiffState*>(opaque);
    if (state->cmyk) {
        // Copied because TIFFWriteScanline takes a buffer that is not const.
        memcpy(state->line.data(), pixels, state->line.size()); // inks as they come
    } else {
        turnToRgb(pixels, state->line.data(), state->width, bytesPerPixel);
    }
    if (TIFFWriteScanline(state->tiff, state->line.data(), state->row, 0) < 0) {
        *error = writeWords(state);
        return false;
    }
    ++state->row;
    return true;
}

// Frees the state whether or not it succeeds, so the caller must not abort it afterwards.
bool tiffWriterFinish(void* opaque, std::string* error) {
    TiffState* state = static_cast<TiffState*>(opaque);
    // TIFFClose returns nothing, so the pending data is flushed first, where a failure can be
    // seen.
    bool ok = TIFFFlush(state->tiff) == 1;
    TIFFClose(state->tiff);
    // Keeps destroy from closing it again.
    state->tiff = nullptr;
    // Catches failures during the close, which writeProc and closeProc leave in ioError.
    ok = ok && state->ioError[0] == '\0';
    if (!ok) {
        *error = writeWords(state);
    }
    destroy(state);
    return ok;
}

// Closing may still write what is pending; the descriptor is closed but the incomplete output is
// left.
void tiffWriterAbort(void* opaque) {
    destroy(static_cast<TiffState*>(opaque));
}

// Here libtiff opens the path itself, so the I/O procedures and fd stay unused. The width and
// height are set only on success.
void* tiffReaderOpen(const std::string& path, int32_t* width, int32_t* height, std::string* error) {
    TiffState* state = new TiffState;
    TIFFOpenOptions* options = openOptions(state);
    // "m": read, not map, so that the whole file never sits in the process.
    state->tiff = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (state->tiff == nullptr) {
        *error = "damaged TIFF: " + libtiffWords(state);
        destroy(state);
        return nullptr;
    }
    // Frees the state and returns null, so a caller must return its result at once and not touch
    // the state again.
    auto refuse = [&](const std::string& why) -> void* {
        *error = why;
        destroy(state);
        return nullptr;
    };
    TIFF* tiff = state->tiff;
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // TIFF defines no default for these three, whereas the tags read below fall back to the
    // standard's defaults when absent.
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return refuse("damaged TIFF: a required tag is missing");
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    // The scanline calls work on strips only.
    if (TIFFIsTiled(tiff)) {
        return refuse("tiled TIFF is not supported");
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        return refuse("palette TIFF is not supported (8-bit gray, RGB or CMYK only)");
    }
    if (bits != 8 || sampleFormat != SAMPLEFORMAT_UINT) {
        return refuse(std::to_string(bits) +
                      "-bit TIFF is not supported (8-bit gray, RGB or CMYK only)");
    }
    if (planar != PLANARCONFIG_CONTIG) {
        return refuse("TIFF with separate colour planes is not supported");
    }
    uint16_t inkSet = INKSET_CMYK; // the default when the tag is absent
    TIFFGetField(tiff, TIFFTAG_INKSET, &inkSet);
    // A second gray sample or a fourth RGB one, such as alpha, is accepted here and skipped when
    // rows are read. Gray stored with 0 as white is refused.
    const bool gray = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    const bool cmyk = photometric == PHOTOMETRIC_SEPARATED && samples == 4 && inkSet == INKSET_CMYK;
    if (!gray && !rgb && !cmyk) {
        return refuse("TIFF colour space is not supported (8-bit gray, RGB or CMYK only)");
    }
    // Keeps the casts to int32_t below in range.
    if (w > static_cast<uint32_t>(INT32_MAX) || h > static_cast<uint32_t>(INT32_MAX)) {
        return refuse("image too large");
    }
    // tiffReaderRow gives TIFFReadScanline a buffer of exactly this size. A layout with another
    // scanline length, such as subsampled colour, must be refused here.
    if (TIFFScanlineSize64(tiff) != static_cast<uint64_t>(w) * samples) {
        return refuse("unsupported TIFF layout");
    }
    state->width = static_cast<int32_t>(w);
    state->channels = samples;
    state->gray = gray;
    state->cmyk = cmyk;
    if (cmyk) {
        uint32_t profileSize = 0;
        const uint8_t* profile = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile != nullptr) {
            // The bytes belong to libtiff and go away when the file is closed, so they are copied.
            // This is done for CMYK only; profiles of gray and RGB files are not looked at.
            state->profile.assign(profile, profile + profileSize);
        }
        state->converted.resize(4 * static_cast<size_t>(w));
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return state;
}

bool tiffReaderRow(void* opaque, uint8_t* bgr, std::string* error) {
    TiffState* state = static_cast<TiffState*>(opaque);
    const size_t width = static_cast<size_t>(state->width);
    // Sized at the first row and reused for the later ones.
    if (state->line.size() != width * state->channels) {
        state->line.resize(width * state->channels);
    }
    if (TIFFReadScanline(state->tiff, state->line.data(), state->row, 0) < 0) {
        *error = "damaged TIFF: " + libtiffWords(state);
        return false;
    }
    ++state->row;
    const uint8_t* line = state->line.data();
    if (state->cmyk) {
        // Without a call to tiffReaderConvertThrough the device settings apply. That call affects
        // only rows read after it, so it belongs before the first row.
        const CtColourSettings* colour =
            state->colour != nullptr ? state->colour : colourSettingsDevice();
        if (colourSettingsConvert(colour, line, state->converted.data(), state->width) != 1) {
            *error = "the colour library could not convert the CMYK pixels";
            return false;
        }
        const uint8_t* bgr0 = state->converted.data();
        // The converted pixels have four bytes and the caller's three, so the fourth is dropped.
        for (size_t k = 0; k < width; ++k) {
            bgr[3 * k] = bgr0[4 * k];
            bgr[3 * k + 1] = bgr0[4 * k + 1];
            bgr[3 * k + 2] = bgr0[4 * k + 2];
        }
    } else if (state->gray) {
        // With gray and one extra sample the stride is 2, so pixel 5 is read from byte 10 and the
        // extra sample is passed over.
        const int stride = state->channels;
        for (size_t k = 0; k < width; ++k) {
            const uint8_t g = line[stride * k];
            bgr[3 * k] = g;
            bgr[3 * k + 1] = g;
            bgr[3 * k + 2] = g;
        }
    } else {
        // The channel count is 3 or 4 here, as tiffReaderOpen admits no other RGB.
        rgbxToBgr(line, bgr, state->width, state->channels);
    }
    return true;
}

void tiffReaderClose(void* opaque) {
    destroy(static_cast<TiffState*>(opaque));
}

// The profile is overwritten in any case, and is empty when the file is not CMYK or embeds none.
bool tiffReaderCmyk(void* opaque, std::vector<uint8_t>* embeddedProfile) {
    const TiffState* state = static_cast<const TiffState*>(opaque);
    *embeddedProfile = state->profile;
    return state->cmyk;
}

// Only the pointer is kept, so the settings must stay alive until the last row has been read.
void tiffReaderConvertThrough(void* opaque, const CtColourSettings* settings) {
    static_cast<TiffState*>(opaque)->colour = settings;
}

} // namespace

const ReaderFunctions kTiffReader = {tiffReaderOpen, tiffReaderRow, tiffReaderClose, tiffReaderCmyk,
                                     tiffReaderConvertThrough};
const WriterFunctions kTiffWriter = {tiffWriterOpen, tiffWriterRow, tiffWriterFinish,
                                     tiffWriterAbort};

} // namespace ctconv
