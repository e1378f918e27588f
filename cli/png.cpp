// PNG through libpng. libpng reports errors by longjmp: every function that
// calls into it sets its jump point first and keeps no object with a
// destructor alive across the calls.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <png.h>

#include <vector>

#include "cli/formats.h"

namespace ctconv {

namespace {

// Writes and reads PNG a row at a time behind the two function tables at the end, through which
// the rest of the program reaches this code. Opening makes a PngState and returns it as an opaque
// pointer; the row calls pass it back, and finish, abort or close deletes it. The functions from
// startWriting to readRow set the jump points. When libpng or a write fails, a callback leaves the
// words in the state and jumps, the function that set the point returns false, and an error string
// is made from those words.
constexpr size_t kStdioBufferSize = size_t{1} << 20;
// The pHYs chunk counts pixels per metre, while the program's resolutions are per inch.
constexpr double kMetresPerInch = 0.0254;

// libpng's callbacks get this state back both as the error pointer and as the I/O pointer, so it
// must outlive the png structure.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    int32_t width = 0;
    // One row of red, green, blue for the writer; the reader decodes straight into its caller's
    // buffer.
    std::vector<uint8_t> row;
    // Lent to stdio by setvbuf, so the file must be closed before the state is deleted.
    std::vector<char> buffer;
    // Empty as long as no failure has been reported.
    char message[256] = {};
    bool ioFailed = false; // message holds the system's reason
    // Writing: the colours' profile (an iCCP chunk), or the built-in sRGB
    // (an sRGB chunk with the rendering intent), or neither.
    const void* profile = nullptr;
    // The profile is borrowed from the settings and read only while the writer is being opened.
    size_t profileSize = 0;
    bool profileIsSrgb = false;
    int intent = PNG_sRGB_INTENT_PERCEPTUAL;
};

// libpng requires that an error handler does not return, hence the jump, which lands at the setjmp
// set last. The text is copied first, cut to 255 characters if longer.
void onError(png_structp png, png_const_charp message) {
    PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
    snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, and the file goes on being read or written.
void onWarning(png_structp, png_const_charp) {}

// libpng's own I/O reports a failed write without its reason; these keep it.
void onWrite(png_structp png, png_bytep data, size_t length) {
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    // Jumps directly and not by way of png_error, which would call onError and replace the
    // system's reason.
    if (fwrite(data, 1, length, state->file) != length) {
        state->ioFailed = true;
        snprintf(state->message, sizeof state->message, "write failed: %s", strerror(errno));
        png_longjmp(png, 1);
    }
}

void onFlush(png_structp png) {
    PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
    // Rows that fwrite accepted may still sit in the stdio buffer, so their failure can show here.
    if (fflush(state->file) != 0) {
        state->ioFailed = true;
        snprintf(state->message, sizeof state->message, "write failed: %s", strerror(errno));
        png_longjmp(png, 1);
    }
}

// The words for a failed write.
std::string writeWords(const PngState* state) {
    // The message already begins with "write failed", so it gets no PNG prefix.
    if (state->ioFailed) {
        return state->message;
    }
    return "cannot write PNG: " +
           (state->message[0] != '\0' ? std::string(state->message) : std::string("libpng failed"));
}

std::string libpngWords(const PngState* state) {
    return state->message[0] != '\0' ? std::string(state->message) : std::string("libpng failed");
}

// Works at any stage of opening, since each part is checked for null. The result of fclose is
// ignored here, which is why pngWriterFinish closes the file itself.
void destroyWriter(PngState* state) {
    if (state->png != nullptr) {
        png_destroy_write_struct(&state->png, &state->info);
    }
    if (state->file != nullptr) {
        fclose(state->file);
    }
    delete state;
}

// A read structure needs its own destroy function. The last argument is for a second info
// structure, and none is made.
void destroyReader(PngState* state) {
    if (state->png != nullptr) {
        png_destroy_read_struct(&state->png, &state->info, nullptr);
    }
    if (state->file != nullptr) {
        fclose(state->file);
    }
    delete state;
}

// Pixels per metre for a resolution in pixels per inch.
png_uint_32 perMetre(int32_t ppi) {
    // Rounded to the nearest: 300 ppi is 11811.02 and gives 11811, 72 ppi is 2834.65 and gives
    // 2835.
    return static_cast<png_uint_32>(lround(static_cast<double>(ppi) / kMetresPerInch));
}

bool startWriting(PngState* state, int32_t height, Resolution resolution) {
    // setjmp gives 0 when set and non-zero after a jump. The point belongs to this call's frame,
    // so each function sets its own: jumping into one that has returned is undefined.
    if (setjmp(png_jmpbuf(state->png))) {
        return false;
    }
    png_set_write_fn(state->png, state, onWrite, onFlush);
    // libpng otherwise refuses more than a million pixels a side. Raised to PNG's own maximum, and
    // before the header is set, because that is checked against the limits.
    png_set_user_limits(state->png, 0x7fffffffu, 0x7fffffffu);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(state->width),
                 static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Without a known resolution in both directions the chunk is left out.
    if (resolution.x > 0 && resolution.y > 0) {
        png_set_pHYs(state->png, state->info, perMetre(resolution.x), perMetre(resolution.y),
                     PNG_RESOLUTION_METER);
    }
    // The sRGB flag wins even when profile bytes are given too, so a file carries one description
    // of its colours. The call also adds gAMA and cHRM for programs that ignore sRGB.
    if (state->profileIsSrgb) {
        png_set_sRGB_gAMA_and_cHRM(state->png, state->info, state->intent);
    } else if (state->profile != nullptr && state->profileSize > 0) {
        png_set_iCCP(state->png, state->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     static_cast<png_const_bytep>(state->profile),
                     static_cast<png_uint_32>(state->profileSize));
    }
    // Writes the chunks that come before the pixels, so everything set above has to be set by now.
    png_write_info(state->png, state->info);
    return true;
}

bool writeRow(PngState* state) {
    if (setjmp(png_jmpbuf(state->png))) {
        return false;
    }
    png_write_row(state->png, state->row.data());
    return true;
}

bool endWriting(PngState* state) {
    if (setjmp(png_jmpbuf(state->png))) {
        return false;
    }
    // Writes the end of the PNG, but bytes may still wait in the stdio buffer, so success is
    // settled only by fclose in pngWriterFinish.
    png_write_end(state->png, state->info);
    return true;
}

// Reads the header and sets up the transforms that give 8-bit blue, green,
// red rows whatever the stored colour type and depth.
bool startReading(PngState* state, int32_t* width, int32_t* height, std::string* error) {
    // A failure in any libpng call below, a wrong signature included, comes back here.
    if (setjmp(png_jmpbuf(state->png))) {
        *error = "damaged PNG: " + libpngWords(state);
        return false;
    }
    png_init_io(state->png, state->file);
    // Must come before png_read_info, which checks the image's size against the limits.
    png_set_user_limits(state->png, 0x7fffffffu, 0x7fffffffu);
    png_read_info(state->png, state->info);
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(state->png, state->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE) {
        *error = "interlaced PNG is not supported (it cannot be read a row at a time)";
        return false;
    }
    if (w > static_cast<png_uint_32>(INT32_MAX) || h > static_cast<png_uint_32>(INT32_MAX)) {
        *error = "image too large";
        return false;
    }
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(state->png);
    }
    // The palette type has the colour bit set as well, so only gray images come here. Samples are
    // spread over the full range: 1-bit gray becomes 0 or 255.
    if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(state->png);
    }
    // Scales with rounding where simply dropping the low byte would cut: 0x00FF becomes 1, not 0.
    if (depth == 16) {
        png_set_scale_16(state->png);
    }
    // Alpha, and transparency that an expansion turns into alpha, is dropped.
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0 ||
        png_get_valid(state->png, state->info, PNG_INFO_tRNS)) {
        png_set_strip_alpha(state->png);
    }
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(state->png);
    }
    png_set_bgr(state->png);
    // Brings info up to date with the transforms chosen above, so that png_get_rowbytes gives the
    // size of a converted row.
    png_read_update_info(state->png, state->info);
    // png_read_row writes this many bytes into the caller's buffer, so anything but three a pixel
    // would not match it.
    if (png_get_rowbytes(state->png, state->info) != static_cast<size_t>(w) * 3) {
        *error = "unsupported PNG layout";
        return false;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    state->width = *width;
    return true;
}

bool readRow(PngState* state, uint8_t* bgr) {
    if (setjmp(png_jmpbuf(state->png))) {
        return false;
    }
    png_read_row(state->png, bgr, nullptr);
    return true;
}

// Takes over fd: it is closed on each failing path as well. Null is returned with the reason in
// error.
void* pngWriterOpen(int fd, const WriterSettings& settings, std::string* error) {
    const int32_t width = settings.width;
    const int32_t height = settings.height;
    const Resolution resolution = settings.resolution;
    PngState* state = new PngState;
    state->width = width;
    state->profile = settings.profile;
    state->profileSize = settings.profileSize;
    state->profileIsSrgb = settings.profileIsSrgb;
    state->intent = settings.intent; // the ICC intents and the sRGB chunk's share their values
    state->file = fdopen(fd, "wb");
    if (state->file == nullptr) {
        *error = std::string("cannot create: ") + strerror(errno);
        // A failed fdopen leaves the descriptor open, and destroyWriter closes only a FILE. The
        // reason is taken first because close may change errno.
        close(fd);
        destroyWriter(state);
        return nullptr;
    }
    state->buffer.resize(kStdioBufferSize);
    // setvbuf has to come before any other operation on the stream.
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
    // Multiplied as size_t, because three times a large width does not fit in 32 bits.
    state->row.resize(3 * static_cast<size_t>(width));
    if (!startWriting(state, height, resolution)) {
        *error = writeWords(state);
        destroyWriter(state);
        return nullptr;
    }
    return state;
}

// A failure leaves the state alive, so it must still be released through finish or abort.
bool pngWriterRow(void* opaque, const uint8_t* pixels, int bytesPerPixel, std::string* error) {
    PngState* state = static_cast<PngState*>(opaque);
    turnToRgb(pixels, state->row.data(), state->width, bytesPerPixel);
    if (!writeRow(state)) {
        *error = writeWords(state);
        return false;
    }
    return true;
}

// Frees the state whether or not it succeeds, so the caller must not use or abort it afterwards.
bool pngWriterFinish(void* opaque, std::string* error) {
    PngState* state = static_cast<PngState*>(opaque);
    bool ok = endWriting(state);
    if (!ok) {
        *error = writeWords(state);
    }
    FILE* file = state->file;
    // Cleared so that destroyWriter does not close the file a second time.
    state->file = nullptr;
    // fclose writes out the last of the buffer, so a full disk may show only now. It stands first
    // in the condition so that the file is closed in any case; an earlier reason is kept.
    if (fclose(file) != 0 && ok) {
        *error = std::string("write failed: ") + strerror(errno);
        ok = false;
    }
    destroyWriter(state);
    return ok;
}

// Closing still writes out what is buffered, so an incomplete file is left at the descriptor.
void pngWriterAbort(void* opaque) {
    destroyWriter(static_cast<PngState*>(opaque));
}

// The width and height are set only on success.
void* pngReaderOpen(const std::string& path, int32_t* width, int32_t* height, std::string* error) {
    PngState* state = new PngState;
    state->file = fopen(path.c_str(), "rb");
    if (state->file == nullptr) {
        *error = std::string("cannot open: ") + strerror(errno);
        destroyReader(state);
        return nullptr;
    }
    state->buffer.resize(kStdioBufferSize);
    setvbuf(state->file, state->buffer.data(), _IOFBF, state->buffer.size());
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, onError, onWarning);
    if (state->png != nullptr) {
        state->info = png_create_info_struct(state->png);
    }
    if (state->png == nullptr || state->info == nullptr) {
        *error = "out of memory";
        destroyReader(state);
        return nullptr;
    }
    if (!startReading(state, width, height, error)) {
        destroyReader(state);
        return nullptr;
    }
    return state;
}

bool pngReaderRow(void* opaque, uint8_t* bgr, std::string* error) {
    PngState* state = static_cast<PngState*>(opaque);
    if (!readRow(state, bgr)) {
        *error = "damaged PNG: " + libpngWords(state);
        return false;
    }
    return true;
}

void pngReaderClose(void* opaque) {
    destroyReader(static_cast<PngState*>(opaque));
}

} // namespace

// The two null entries are the CMYK functions that the TIFF reader fills in; PNG has no CMYK.
const ReaderFunctions kPngReader = {pngReaderOpen, pngReaderRow, pngReaderClose, nullptr, nullptr};
const WriterFunctions kPngWriter = {pngWriterOpen, pngWriterRow, pngWriterFinish, pngWriterAbort};

} // namespace ctconv
