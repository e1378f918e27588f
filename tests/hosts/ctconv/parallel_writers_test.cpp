// SPDX-License-Identifier: MIT
// The PNG and TIFF encoders that compress bands of rows on several threads:
// what they write is read back by libpng and libtiff, and also taken apart by
// hand (chunks, one zlib inflate of the joined pixel data, the filters and the
// predictor undone here), and compared byte for byte with the rows put in.
#include <setjmp.h>
#include <stdint.h>
#include <string.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include "hosts/ctconv/compress/png_bands.h"
#include "hosts/ctconv/compress/tiff_strips.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::tempPath;

// An image of smooth colour with a little noise, like a photograph; the
// same for the same arguments.
Bytes photoLike(int32_t width, int32_t height, int channels, uint32_t seed) {
    Bytes pixels(static_cast<size_t>(width) * height * channels);
    // Unsigned arithmetic wraps, so any seed is valid; seed 0 starts the state at 1. The sequence
    // depends on nothing but the arguments, which lets a test encode the same pixels several times
    // and compare the files.
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                // The top three bits give 0 to 7, so the noise runs from -4 to 3.
                const int noise = static_cast<int>(state >> 29) - 4;
                // The ramp wraps at 256, which puts sharp edges among the smooth parts. At x = 10,
                // y = 5 the first channel is 30 + 30 + 2 = 62 and the second 60 + 20 + 2 = 82. For
                // a fourth channel the factor 3 - c is 0, so y counts there only through the x * y
                // term.
                const int smooth = (x * (c + 1) * 3 + y * (3 - c) * 2 + (x * y) / 17) & 0xff;
                // Noise can carry a value out of the byte range: 1 - 4 is held at 0 instead of
                // wrapping to 253.
                pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(smooth + noise, 0, 255));
            }
        }
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// PNG written to memory: libpng for the header chunks, the band encoder for
// the pixel data.

struct PngOut {
    Bytes bytes;
    char message[200] = {};
    // Counts the calls of idatSink, the failing one included.
    int sinkCalls = 0;
    int failSinkAt = -1; // the sink call that fails, or -1
    // Needed by idatSink, which gets this struct as its context and has no other way to the libpng
    // writer.
    png_structp png = nullptr;
};

// libpng requires that an error handler does not return. The message is copied first, cut to 199
// characters if longer, because after the jump only the struct still carries it. The jump lands at
// the setjmp last made on this png struct.
void onPngError(png_structp png, png_const_charp message) {
    PngOut* out = static_cast<PngOut*>(png_get_error_ptr(png));
    snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped here, where libpng's own handler would print them. The reader below uses
// this function too.
void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, size_t length) {
    PngOut* out = static_cast<PngOut*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}

// There is nothing to flush in memory, but the function must exist: given a null flush function,
// libpng would fall back on its own, which treats the I/O pointer as a FILE.
void onPngFlush(png_structp) {}

bool idatSink(void* context, const uint8_t* data, size_t size, std::string* error) {
    PngOut* out = static_cast<PngOut*>(context);
    // The count is compared before it goes up, so failSinkAt = 0 fails the first call and 5 the
    // sixth. The default of -1 matches no call.
    if (out->sinkCalls++ == out->failSinkAt) {
        *error = "the disk is full";
        return false;
    }
    // When the chunk cannot be written, the words come from out->message, where onPngError leaves
    // them, and go on to the encoder through `error`.
    if (!ctconv::pngWriteIdat(out->png, data, size)) {
        *error = out->message;
        return false;
    }
    return true;
}

// The outcome of one encoding. `file` is filled only when everything succeeded, and `workers`
// stays -1 if no encoder was made, which keeps that apart from an encoder with 0 workers.
struct PngRun {
    Bytes file;
    int workers = -1;
    bool ok = false;
    std::string error;
};

// The rows of `pixels` (channels 3 or 4) through the band encoder.
PngRun bandPng(const Bytes& pixels, int32_t width, int32_t height, int channels,
               const ctconv::PngBandSettings& settings, int failSinkAt = -1) {
    PngRun run;
    PngOut out;
    out.failSinkAt = failSinkAt;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, onPngError, onPngWarning);
    png_infop info = png_create_info_struct(out.png);
    // Frees the libpng structs on every return. It stands before the setjmp, so the return taken
    // after a libpng error passes through it as well.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&out.png, &info};
    // An error that libpng raises in the header calls below comes back here, with its text already
    // stored by onPngError.
    if (setjmp(png_jmpbuf(out.png))) {
        run.error = out.message;
        return run;
    }
    png_set_write_fn(out.png, &out, onPngWrite, onPngFlush);
    png_set_IHDR(out.png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // This writes the signature and the header chunks, which have to be in the output before the
    // encoder's first IDAT. From here on libpng's own row functions are not used.
    png_write_info(out.png, info);

    // Declared after the guard and therefore destroyed before it: the encoder is gone by the time
    // the png struct that its sink writes to is freed.
    std::unique_ptr<ctconv::BandPipeline> encoder =
        ctconv::pngBandPipeline(width, height, channels, settings, idatSink, &out, &run.error);
    if (encoder == nullptr) {
        return run;
    }
    run.workers = encoder->workers();
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    // Each row takes two steps: row() lends the buffer to fill, and push() hands it over. Either
    // can report a failure, a null pointer from the one and false from the other, with the words
    // in error(). With a failing sink the loop may therefore stop at a row well after the one that
    // caused it.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = encoder->row();
        if (row == nullptr) {
            run.error = encoder->error();
            return run;
        }
        memcpy(row, pixels.data() + y * rowBytes, rowBytes);
        if (!encoder->push()) {
            run.error = encoder->error();
            return run;
        }
    }
    // finish() must come before the IEND chunk, because IDAT data may still be waiting to be
    // written when the last row has been pushed.
    if (!encoder->finish()) {
        run.error = encoder->error();
        return run;
    }
    // This is a direct write through libpng and not a step of the encoder, so its error text is in
    // out.message.
    if (!ctconv::pngWriteIend(out.png)) {
        run.error = out.message;
        return run;
    }
    run.ok = true;
    run.file = out.bytes;
    return run;
}

// The same image written by libpng alone, at its defaults but the level.
Bytes libpngPng(const Bytes& pixels, int32_t width, int32_t height, int level) {
    PngOut out;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, onPngError, onPngWarning);
    png_infop info = png_create_info_struct(out.png);
    if (setjmp(png_jmpbuf(out.png))) {
        png_destroy_write_struct(&out.png, &info);
        ADD_FAILURE() << "libpng: " << out.message;
        return Bytes();
    }
    png_set_write_fn(out.png, &out, onPngWrite, onPngFlush);
    // Only the level is changed. Filter choice, strategy, window and memory level stay libpng's
    // own, which is what makes this file a reference for the encoder.
    png_set_compression_level(out.png, level);
    png_set_IHDR(out.png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(out.png, info);
    for (int32_t y = 0; y < height; ++y) {
        // The stride of 3 bytes a pixel ties this helper to RGB; four-channel pixels would be read
        // at the wrong places.
        png_write_row(out.png, pixels.data() + static_cast<size_t>(y) * width * 3);
    }
    png_write_end(out.png, info);
    png_destroy_write_struct(&out.png, &info);
    return out.bytes;
}

// ---------------------------------------------------------------------------
// Reading a PNG back.

struct PngIn {
    // Borrowed, not owned: the bytes must outlive the reading.
    const Bytes* file = nullptr;
    // The offset of the next byte to hand to libpng; it moves only after a complete read.
    size_t at = 0;
    char message[200] = {};
};

void onPngRead(png_structp png, png_bytep data, size_t length) {
    PngIn* in = static_cast<PngIn*>(png_get_io_ptr(png));
    // png_error does not return; it ends in onPngReadError and its jump. The copy below is thus
    // reached only when all the bytes are there, and a truncated file becomes an ordinary libpng
    // failure.
    if (in->at + length > in->file->size()) {
        png_error(png, "read past the end");
    }
    memcpy(data, in->file->data() + in->at, length);
    in->at += length;
}

void onPngReadError(png_structp png, png_const_charp message) {
    PngIn* in = static_cast<PngIn*>(png_get_error_ptr(png));
    snprintf(in->message, sizeof in->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's reading of the file's pixels; false with the words on failure.
bool libpngPixels(const Bytes& file, Bytes* pixels, std::string* error) {
    PngIn in;
    in.file = &file;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, onPngReadError, onPngWarning);
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    // Reached again on any libpng error below. `pixels` may by then hold some decoded rows and
    // zeros for the rest, so it means something only when the function returns true.
    if (setjmp(png_jmpbuf(png))) {
        *error = in.message;
        png_destroy_read_struct(&png, &info, &endInfo);
        return false;
    }
    png_set_read_fn(png, &in, onPngRead);
    png_read_info(png, info);
    // No transformations are asked for, so the row size and the bytes are those stored in the
    // file: 3 or 4 bytes a pixel for the images made here.
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels->assign(rowBytes * height, 0);
    for (png_uint_32 y = 0; y < height; ++y) {
        // The last argument is the display row, of use only for interlaced images.
        png_read_row(png, pixels->data() + y * rowBytes, nullptr);
    }
    png_read_end(png, endInfo); // checks the stream's end and the Adler-32
    png_destroy_read_struct(&png, &info, &endInfo);
    return true;
}

// Each byte is widened before its shift, so a first byte of 0x80 or more does not run into the
// sign bit of an int. The bytes 00 00 01 2C give 256 + 44 = 300.
uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The file's chunks checked (signature, lengths, CRCs, IHDR first, IEND last
// and empty, IDATs together) and the IDAT data joined.
testing::AssertionResult joinedIdat(const Bytes& file, Bytes* stream, int* idatCount = nullptr) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || memcmp(file.data(), kSignature, 8) != 0) {
        return testing::AssertionFailure() << "no PNG signature";
    }
    stream->clear();
    size_t at = 8;
    std::vector<std::string> names;
    // A chunk takes at least 12 bytes: length, name and CRC of four bytes each around the data. A
    // tail shorter than that ends the loop and is caught by the comparison with the file's size
    // below.
    while (at + 12 <= file.size()) {
        const uint32_t length = bigEndian32(&file[at]);
        // PNG limits a chunk length to 2^31 - 1. The second test keeps the CRC and data reads
        // below inside the file.
        if (length > 0x7fffffffu || at + 12 + length > file.size()) {
            return testing::AssertionFailure() << "chunk runs past the end at " << at;
        }
        const std::string name(reinterpret_cast<const char*>(&file[at + 4]), 4);
        // The CRC covers the name and the data but not the length field, hence `length + 4` from
        // offset 4. The stored CRC follows the data, at offset 8 + length.
        const uLong crc = crc32(crc32(0, nullptr, 0), &file[at + 4], length + 4);
        if (crc != bigEndian32(&file[at + 8 + length])) {
            return testing::AssertionFailure() << name << " chunk at " << at << ": bad CRC";
        }
        if (name == "IDAT") {
            // Fails on an IDAT whose predecessor is another chunk although an IDAT was seen
            // before, as in IHDR, IDAT, tEXt, IDAT. The first IDAT passes because none is in the
            // list yet.
            if (!names.empty() && names.back() != "IDAT" &&
                std::find(names.begin(), names.end(), "IDAT") != names.end()) {
                return testing::AssertionFailure() << "IDAT chunks not together";
            }
            // One zlib stream may be cut between chunks at any byte, so the data has to be joined
            // before it can be inflated.
            stream->insert(stream->end(), &file[at + 8], &file[at + 8] + length);
        }
        names.push_back(name);
        at += 12 + length;
    }
    if (at != file.size()) {
        return testing::AssertionFailure() << "bytes after the last chunk";
    }
    if (names.empty() || names.front() != "IHDR" || names.back() != "IEND") {
        return testing::AssertionFailure() << "IHDR not first or IEND not last";
    }
    if (idatCount != nullptr) {
        *idatCount = static_cast<int>(std::count(names.begin(), names.end(), "IDAT"));
    }
    return testing::AssertionSuccess();
}

// zlib's own inflate of a whole zlib stream, which checks the header and the
// Adler-32; every byte of `stream` must belong to it.
testing::AssertionResult inflateAll(const Bytes& stream, size_t expected, Bytes* out) {
    out->assign(expected + 1, 0); // a byte more shows a stream that is too long
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return testing::AssertionFailure() << "inflateInit failed";
    }
    // zlib declares the input pointer without const by default; inflate only reads through it.
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    // The whole input and output are offered at once, so one call must reach the end. A stream one
    // byte too long fills the spare byte and is caught by the size check; a longer one runs out of
    // room and does not return Z_STREAM_END. Truncated or damaged data fails the same check.
    const int result = inflate(&z, Z_FINISH);
    // The counts and the message are taken before inflateEnd, so the stream is released once for
    // all the outcomes below.
    const size_t made = out->size() - z.avail_out;
    const uInt left = z.avail_in;
    const std::string message = z.msg != nullptr ? z.msg : "";
    inflateEnd(&z);
    if (result != Z_STREAM_END) {
        return testing::AssertionFailure() << "inflate: " << result << " " << message;
    }
    if (left != 0) {
        return testing::AssertionFailure() << left << " bytes after the zlib stream";
    }
    if (made != expected) {
        return testing::AssertionFailure()
               << made << " bytes inflated, " << expected << " expected";
    }
    // Drops the spare byte. On the failure returns `out` keeps its larger size, which matters to a
    // caller that carries on.
    out->resize(made);
    return testing::AssertionSuccess();
}

// PNG's filters undone, written from the standard rather than from the
// encoder's code.
testing::AssertionResult unfilter(const Bytes& filtered, int32_t width, int32_t height, int bpp,
                                  Bytes* pixels) {
    // The input must hold height * (rowBytes + 1) bytes, a filter byte before each row. That is
    // not checked here; expectPngPixels makes sure of it with inflateAll.
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    pixels->assign(rowBytes * height, 0);
    const Bytes zeros(rowBytes, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = filtered.data() + y * (rowBytes + 1);
        uint8_t* row = pixels->data() + y * rowBytes;
        // The row above the first one counts as zeros. For later rows it is the already restored
        // row, not the filtered one, so rows must be undone from top to bottom.
        const uint8_t* above = y == 0 ? zeros.data() : row - rowBytes;
        const int type = in[0];
        for (size_t i = 0; i < rowBytes; ++i) {
            // The left neighbour is the same channel of the previous pixel, bpp bytes back, and is
            // already restored. The first pixel of a row has none and uses 0, as does the upper
            // left neighbour.
            const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
            const int b = above[i];
            const int c = i >= static_cast<size_t>(bpp) ? above[i - bpp] : 0;
            int predicted = 0;
            switch (type) {
            case 0:
                break;
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // The sum is made in int, up to 510, so it does not wrap before it is halved; an
                // odd sum rounds down.
                predicted = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = abs(p - a);
                const int pb = abs(p - b);
                const int pc = abs(p - c);
                // Ties go to a, then b, then c, and the order is part of the format. With a = 12,
                // b = 6, c = 10, p is 8 and the distances are 4, 2 and 2, so b is taken and 6
                // predicted, not 10.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                return testing::AssertionFailure() << "row " << y << ": filter type " << type;
            }
            // The addition is modulo 256: a stored 250 with a prediction of 10 gives 4.
            row[i] = static_cast<uint8_t>(in[1 + i] + predicted);
        }
    }
    return testing::AssertionSuccess();
}

// Both readings of a band-encoded PNG give back `pixels`.
void expectPngPixels(const Bytes& file, const Bytes& pixels, int32_t width, int32_t height,
                     int channels) {
    // The ASSERTs return from this helper only, so a caller's loop goes on to its next case. The
    // pixels are compared inside EXPECT_TRUE because EXPECT_EQ would try to print both arrays.
    Bytes stream;
    ASSERT_TRUE(joinedIdat(file, &stream));
    Bytes filtered;
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    // Each filtered row is one byte longer than its pixels, for the filter type.
    ASSERT_TRUE(inflateAll(stream, (rowBytes + 1) * height, &filtered));
    Bytes unfiltered;
    ASSERT_TRUE(unfilter(filtered, width, height, channels, &unfiltered));
    EXPECT_TRUE(unfiltered == pixels) << "inflated and unfiltered by hand";
    Bytes read;
    std::string error;
    ASSERT_TRUE(libpngPixels(file, &read, &error)) << error;
    EXPECT_TRUE(read == pixels) << "read by libpng";
}

// One image size with the band size to cut it by. The PNG and the TIFF tests share the list, the
// latter using bandBytes as the strip size.
struct Shape {
    int32_t width;
    int32_t height;
    size_t bandBytes; // small bands make many of them on a small image
};

// Widths whose rows do not divide the band size, heights that leave a short
// bottom band, rows narrower than a deflate window (many context rows) and
// wider than one, and a band of a single row.
const Shape kShapes[] = {
    {1, 57, 10},     {7, 33, 100},    {33, 29, 500}, {100, 41, 1000},
    {257, 19, 4096}, {3001, 7, 9000}, {12000, 5, 1}, {61, 200, 2048},
};

// Goes through 8 shapes, 10 levels and 6 thread counts, 480 files in all. The thread counts go
// well beyond the bands of the smaller cases, and level 0 covers stored, uncompressed data.
TEST(PngBands, EveryLevelAndThreadCountGivesBackThePixels) {
    const int kThreads[] = {1, 2, 3, 5, 8, 64};
    for (const Shape& shape : kShapes) {
        const Bytes pixels = photoLike(shape.width, shape.height, 3, shape.width);
        for (int level = 0; level <= 9; ++level) {
            for (int threads : kThreads) {
                // Failures inside expectPngPixels are reported at its own lines; the trace adds
                // which combination was running.
                SCOPED_TRACE(testing::Message()
                             << shape.width << "x" << shape.height << ", bands of "
                             << shape.bandBytes << " bytes, level " << level << ", " << threads
                             << " threads");
                ctconv::PngBandSettings settings;
                settings.level = level;
                settings.threads = threads;
                settings.bandBytes = shape.bandBytes;
                const PngRun run = bandPng(pixels, shape.width, shape.height, 3, settings);
                ASSERT_TRUE(run.ok) << run.error;
                expectPngPixels(run.file, pixels, shape.width, shape.height, 3);
            }
        }
    }
}

// With alpha the distance to the left neighbour is 4 bytes instead of 3, so filtering takes a
// different step from the RGB cases.
TEST(PngBands, FourChannelRowsToo) {
    const Bytes pixels = photoLike(45, 60, 4, 3);
    ctconv::PngBandSettings settings;
    settings.threads = 4;
    settings.bandBytes = 700;
    const PngRun run = bandPng(pixels, 45, 60, 4, settings);
    ASSERT_TRUE(run.ok) << run.error;
    expectPngPixels(run.file, pixels, 45, 60, 4);
}

// Bands may be finished in any order by the workers; equal bytes show that neither that order nor
// the number of threads reaches the file. The single-threaded file is the reference at each level.
TEST(PngBands, TheFileIsTheSameWhateverTheThreads) {
    const Bytes pixels = photoLike(301, 97, 3, 11);
    for (int level : {0, 1, 6, 9}) {
        ctconv::PngBandSettings settings;
        settings.level = level;
        settings.bandBytes = 3000;
        settings.threads = 1;
        const PngRun one = bandPng(pixels, 301, 97, 3, settings);
        ASSERT_TRUE(one.ok) << one.error;
        for (int threads : {2, 3, 7, 16}) {
            settings.threads = threads;
            const PngRun many = bandPng(pixels, 301, 97, 3, settings);
            ASSERT_TRUE(many.ok) << many.error;
            EXPECT_TRUE(many.file == one.file)
                << "level " << level << ", " << threads << " threads";
        }
    }
}

TEST(PngBands, WorkersNeverOutnumberTheBands) {
    // 3 rows a band, 10 rows: four bands.
    const Bytes pixels = photoLike(20, 10, 3, 5);
    // One thread means no workers at all. Otherwise the count is the smaller of threads and bands:
    // 2 threads give 2 workers, while 5 and 100 both give 4. The fourth band holds the one row
    // left over from 3 * 3.
    const struct {
        int threads;
        int workers;
    } kCases[] = {{1, 0}, {2, 2}, {4, 4}, {5, 4}, {100, 4}};
    for (const auto& c : kCases) {
        ctconv::PngBandSettings settings;
        settings.threads = c.threads;
        settings.bandBytes = 180;
        const PngRun run = bandPng(pixels, 20, 10, 3, settings);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_EQ(run.workers, c.workers) << c.threads << " threads";
        expectPngPixels(run.file, pixels, 20, 10, 3);
    }
}

// One band is one deflate stream from start to finish: exactly the stream
// zlib makes of the same filtered rows with libpng's settings.
TEST(PngBands, ASingleBandIsZlibsOwnStream) {
    const int32_t width = 90;
    const int32_t height = 70;
    const Bytes pixels = photoLike(width, height, 3, 21);
    for (int level = 0; level <= 9; ++level) {
        // bandBytes keeps its default here. The image has 90 * 3 * 70 = 18,900 bytes, and the
        // checks for 0 workers and a single IDAT confirm that it was coded as one band despite the
        // 8 threads.
        ctconv::PngBandSettings settings;
        settings.level = level;
        settings.threads = 8;
        const PngRun run = bandPng(pixels, width, height, 3, settings);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_EQ(run.workers, 0);
        Bytes stream;
        int idats = 0;
        ASSERT_TRUE(joinedIdat(run.file, &stream, &idats));
        EXPECT_EQ(idats, 1);
        Bytes filtered;
        // The filtered rows are taken from the encoder's own output, 271 * 70 = 18,970 bytes. The
        // comparison below is thus about compression alone and does not depend on which filters
        // were chosen.
        ASSERT_TRUE(inflateAll(stream, size_t{width * 3 + 1} * height, &filtered));

        z_stream z{};
        // Window bits 15, memory level 8 and the Z_FILTERED strategy all shape the output, so each
        // must agree with the encoder's for the streams to be equal.
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED), Z_OK);
        // The bound is large enough for a single deflate call with Z_FINISH to complete; the
        // buffer is cut to the real length afterwards.
        Bytes expected(deflateBound(&z, filtered.size()));
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        z.next_out = expected.data();
        z.avail_out = static_cast<uInt>(expected.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        expected.resize(z.total_out);
        deflateEnd(&z);
        EXPECT_TRUE(stream == expected) << "level " << level;
    }
}

// libpng's default filter choice row by row, and a file its size.
TEST(PngBands, FiltersAndSizeAsLibpngMakesThem) {
    const int32_t width = 640;
    const int32_t height = 480;
    const Bytes pixels = photoLike(width, height, 3, 99);
    for (int level : {1, 6, 9}) {
        const Bytes reference = libpngPng(pixels, width, height, level);
        ctconv::PngBandSettings settings;
        settings.level = level;
        settings.threads = 4;
        settings.bandBytes = 64 << 10; // 14 bands
        const PngRun run = bandPng(pixels, width, height, 3, settings);
        ASSERT_TRUE(run.ok) << run.error;

        Bytes ours;
        Bytes theirs;
        ASSERT_TRUE(joinedIdat(run.file, &ours));
        ASSERT_TRUE(joinedIdat(reference, &theirs));
        Bytes ourRows;
        Bytes theirRows;
        const size_t filteredSize = size_t{width * 3 + 1} * height;
        ASSERT_TRUE(inflateAll(ours, filteredSize, &ourRows));
        ASSERT_TRUE(inflateAll(theirs, filteredSize, &theirRows));
        // The filter bytes are part of these rows, so equality means the same filter for every
        // row, including the first row of a band, which must be filtered against the last row of
        // the band before.
        EXPECT_TRUE(ourRows == theirRows) << "level " << level << ": filtered rows differ";
        // The bands may cost up to 2 percent over one continuous stream. Only growth is limited; a
        // smaller file passes.
        const double ratio = double(run.file.size()) / double(reference.size());
        EXPECT_LT(ratio, 1.02) << "level " << level << ": " << run.file.size() << " bytes against "
                               << reference.size();
    }
}

// The sink's words must arrive unchanged whichever of row(), push() and finish() reports the
// failure. With 3 threads this also shows that the encoder can be stopped and destroyed while
// bands remain to be coded.
TEST(PngBands, AFailingSinkStopsTheEncoder) {
    const Bytes pixels = photoLike(50, 80, 3, 8);
    for (int threads : {1, 3}) {
        for (int failAt : {0, 1, 5}) {
            ctconv::PngBandSettings settings;
            settings.threads = threads;
            settings.bandBytes = 300; // 2 rows a band, 40 bands
            const PngRun run = bandPng(pixels, 50, 80, 3, settings, failAt);
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.error, "the disk is full") << threads << " threads, call " << failAt;
        }
    }
}

TEST(PngBands, RowsMissingOrTooManyAreRefused) {
    std::string error;
    // A lambda without captures converts to the plain function pointer the encoder takes. It
    // ignores its context, so nullptr can be passed for that.
    const auto sink = [](void*, const uint8_t*, size_t, std::string*) { return true; };
    for (int threads : {1, 4}) {
        ctconv::PngBandSettings settings;
        settings.threads = threads;
        settings.bandBytes = 30;
        auto encoder = ctconv::pngBandPipeline(10, 6, 3, settings, sink, nullptr, &error);
        ASSERT_NE(encoder, nullptr) << error;
        // The contents of the rows are irrelevant here; only their number is tested.
        for (int y = 0; y < 5; ++y) {
            ASSERT_NE(encoder->row(), nullptr);
            ASSERT_TRUE(encoder->push());
        }
        EXPECT_FALSE(encoder->finish());
        EXPECT_EQ(encoder->error(), "the image ended after 5 of 6 rows");

        // The assignment destroys the previous encoder, whose finish() has just failed, so its
        // cleanup in that state is exercised too.
        encoder = ctconv::pngBandPipeline(10, 2, 3, settings, sink, nullptr, &error);
        ASSERT_NE(encoder, nullptr) << error;
        for (int y = 0; y < 2; ++y) {
            ASSERT_NE(encoder->row(), nullptr);
            ASSERT_TRUE(encoder->push());
        }
        // The third row is refused when its buffer is asked for, before anything could be written
        // into it.
        EXPECT_EQ(encoder->row(), nullptr);
        EXPECT_EQ(encoder->error(), "more rows than the image has");
    }
    const struct {
        int32_t width;
        int32_t height;
        int level;
    } kBad[] = {{0, 5, 6}, {5, 0, 6}, {-1, 5, 6}, {5, 5, -1}, {5, 5, 10}};
    // The levels lie just outside 0 to 9. zlib itself takes -1 as its default level, but the
    // encoder refuses it.
    for (const auto& bad : kBad) {
        ctconv::PngBandSettings settings;
        settings.level = bad.level;
        EXPECT_EQ(
            ctconv::pngBandPipeline(bad.width, bad.height, 3, settings, sink, nullptr, &error),
            nullptr);
        EXPECT_EQ(error, "bad PNG encoder settings");
    }
}

// ---------------------------------------------------------------------------
// TIFF.

struct TiffRun {
    bool ok = false;
    std::string error;
    // Keeps its -1, and rowsPerStrip its 0, when no writer could be made.
    int workers = -1;
    int32_t rowsPerStrip = 0;
};

TiffRun deflateTiff(const std::string& path, const Bytes& pixels, int32_t width, int32_t height,
                    int samples, const ctconv::TiffDeflateSettings& settings) {
    TiffRun run;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        run.error = "cannot create";
        return run;
    }
    // Compression, predictor and rows per strip are not set here, yet rawStripPixels checks them
    // in the file, so they are up to tiffDeflatePipeline. The layout tags must be in place before
    // it is called.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB accounts for three samples; TIFF wants the fourth declared as an extra one, here alpha
    // not multiplied into the colours.
    if (samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    {
        // The inner block ends the writer's life before TIFFClose, since the writer was given the
        // open handle.
        auto writer =
            ctconv::tiffDeflatePipeline(tiff, width, height, samples, settings, &run.error);
        if (writer != nullptr) {
            run.workers = writer->workers();
            run.rowsPerStrip = writer->bandRows();
            const size_t rowBytes = static_cast<size_t>(width) * samples;
            bool ok = true;
            // The first failure clears `ok` and ends the loop, and finish() is then skipped by the
            // && below. The text is fetched while the writer still exists.
            for (int32_t y = 0; ok && y < height; ++y) {
                uint8_t* row = writer->row();
                ok = row != nullptr;
                if (ok) {
                    memcpy(row, pixels.data() + y * rowBytes, rowBytes);
                    ok = writer->push();
                }
            }
            run.ok = ok && writer->finish();
            if (!run.ok) {
                run.error = writer->error();
            }
        }
    }
    // Closing writes the directory, so the file can be read back only after this function has
    // returned.
    TIFFClose(tiff);
    return run;
}

// libtiff's reading, scanline by scanline, of a TIFF of `samples` a pixel.
Bytes libtiffPixels(const std::string& path, int samples) {
    const ct::test::StoredImage stored = ct::test::readTiff(path);
    // An EXPECT, because a function that returns a value cannot use ASSERT. The pixels are
    // returned in any case and compared by the caller.
    EXPECT_EQ(stored.samples, samples);
    return stored.pixels;
}

// The raw strips inflated by zlib and the differencing undone here.
Bytes rawStripPixels(const std::string& path, int32_t width, int32_t height, int samples) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return Bytes();
    }
    uint16_t compression = 0;
    uint16_t predictor = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Adobe's deflate code is expected, not the older COMPRESSION_DEFLATE, for which libtiff has a
    // separate tag value.
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    const size_t rowBytes = static_cast<size_t>(width) * samples;
    Bytes pixels;
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    // Rounds up to count a short last strip: 10 rows in strips of 3 give (10 + 2) / 3 = 4.
    EXPECT_EQ(strips, (static_cast<uint32_t>(height) + rowsPerStrip - 1) / rowsPerStrip);
    for (uint32_t s = 0; s < strips; ++s) {
        // The last strip holds what is left: with 10 rows in strips of 3, the fourth has 10 - 9 =
        // 1.
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, height - s * rowsPerStrip);
        // The size is that of the compressed bytes, and the raw read leaves them undecoded, so
        // libtiff's inflate and predictor code have no part in this check. Every strip must be a
        // complete zlib stream by itself.
        Bytes raw(static_cast<size_t>(TIFFRawStripSize(tiff, s)));
        EXPECT_EQ(TIFFReadRawStrip(tiff, s, raw.data(), static_cast<tmsize_t>(raw.size())),
                  static_cast<tmsize_t>(raw.size()));
        Bytes strip;
        EXPECT_TRUE(inflateAll(raw, rowBytes * rows, &strip)) << "strip " << s;
        // After a failed inflate the buffer still has its spare byte; cutting it keeps the rows of
        // later strips in place, as the EXPECT above does not stop the loop.
        strip.resize(rowBytes * rows);
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = strip.data() + r * rowBytes;
            // Each sample was stored as the difference from the same sample one pixel back, modulo
            // 256. Going left to right adds to restored values: 250 followed by a difference of 10
            // gives 4. The first pixel is stored as it is, and every row starts afresh.
            for (size_t i = samples; i < rowBytes; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
            }
        }
        pixels.insert(pixels.end(), strip.begin(), strip.end());
    }
    TIFFClose(tiff);
    return pixels;
}

TEST(TiffStrips, EveryLevelAndThreadCountGivesBackThePixels) {
    // One path serves all the cases; opening it with "w" replaces the file each time.
    const std::string path = tempPath("strips.tif");
    const int kThreads[] = {1, 2, 3, 7, 64};
    for (const Shape& shape : kShapes) {
        // One sample covers gray, where the predictor works on neighbouring bytes, and four adds
        // the extra sample.
        for (int samples : {1, 3, 4}) {
            const Bytes pixels = photoLike(shape.width, shape.height, samples, shape.height);
            for (int level = 0; level <= 9; ++level) {
                for (int threads : kThreads) {
                    SCOPED_TRACE(testing::Message()
                                 << shape.width << "x" << shape.height << "x" << samples
                                 << ", strips of " << shape.bandBytes << " bytes, level " << level
                                 << ", " << threads << " threads");
                    ctconv::TiffDeflateSettings settings;
                    settings.level = level;
                    settings.threads = threads;
                    settings.stripBytes = shape.bandBytes;
                    const TiffRun run =
                        deflateTiff(path, pixels, shape.width, shape.height, samples, settings);
                    ASSERT_TRUE(run.ok) << run.error;
                    EXPECT_TRUE(libtiffPixels(path, samples) == pixels) << "read by libtiff";
                    EXPECT_TRUE(rawStripPixels(path, shape.width, shape.height, samples) == pixels)
                        << "inflated by hand";
                }
            }
        }
    }
}

TEST(TiffStrips, StripsAndWorkersFollowTheImage) {
    const std::string path = tempPath("layout.tif");
    const struct {
        int32_t width;
        int32_t height;
        size_t stripBytes;
        int threads;
        int32_t rowsPerStrip;
        int workers;
    } kCases[] = {
        {10, 10, 30, 3, 1, 3},       // a row a strip
        {10, 10, 65, 16, 2, 5},      // more threads than strips
        {10, 10, 1 << 20, 8, 10, 0}, // one strip: coded on the caller's thread
        {1000, 3, 10, 2, 1, 2},      // rows wider than a strip
    };
    // At 3 bytes a pixel the first three cases have 30-byte rows. A strip takes the whole rows
    // that fit, at least one and at most the image: 65 / 30 gives 2, so 5 strips, and 16 threads
    // come down to 5 workers. The 3000-byte rows exceed their 10-byte strips, which leaves one row
    // in each of 3 strips for 2 workers.
    for (const auto& c : kCases) {
        const Bytes pixels = photoLike(c.width, c.height, 3, 1);
        ctconv::TiffDeflateSettings settings;
        settings.threads = c.threads;
        settings.stripBytes = c.stripBytes;
        const TiffRun run = deflateTiff(path, pixels, c.width, c.height, 3, settings);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_EQ(run.rowsPerStrip, c.rowsPerStrip);
        EXPECT_EQ(run.workers, c.workers);
        EXPECT_TRUE(libtiffPixels(path, 3) == pixels);
    }
}

} // namespace
