// SPDX-License-Identifier: MIT
// Binary PPM (P6) and PGM (P5), maxval 255, read and written by hand.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "hostcore/pixels.h"
#include "hostcore/system_files.h"
#include "hosts/ctconv/formats/formats.h"
#include "hosts/ctconv/io/blockreader.h"
#include "hosts/ctconv/io/blockwriter.h"
#include "hosts/ctconv/io/ioblock.h"

namespace ctconv {

namespace {

// Output goes out in blocks of this size; rows are turned to RGB (gray ones
// spread to it) straight into the block, so no byte is copied twice. A second
// thread writes the full blocks while the next ones are filled.
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kBlocks = 3;
// The read side's stdio buffer, for the header and gray images.
constexpr size_t kReadBufferSize = size_t{1} << 20;
// RGB pixel data is read ahead by a second thread, in blocks of whole pixels
// (192 KiB), and turned as the rows are taken, straight into the row the
// module asks for.
constexpr size_t kAheadBlockSize = size_t{3} << 16;
constexpr size_t kAheadBlocks = 8;
constexpr int kMaxval = 255;

struct PpmWriter {
    PpmWriter(int fd_, int32_t width_) : fd(fd_), width(width_), out(fd_, kBlockSize, kBlocks) {}
    int fd = -1;
    int32_t width = 0;
    bool grayIn = false;  // rows of one gray byte a pixel
    bool grayOut = false; // P5 (PGM): gray rows written as they are
    BlockWriter out;
    size_t used = 0;
};

struct PpmReader {
    FILE* file = nullptr;
    int32_t width = 0;
    bool gray = false;
    bool keepGray = false;        // gray rows delivered as they are
    std::vector<uint8_t> grayRow; // a gray row read, to be spread (not kept)
    IoBlock buffer{kReadBufferSize};
    std::unique_ptr<BlockReader> ahead; // RGB pixel data
};

// Red, green, blue pixels to blue, green, red; a partial pixel at the end of
// the file is copied as it is (it never completes a row).
void turnBytes(const uint8_t* source, uint8_t* target, size_t bytes) {
    const size_t pixels = bytes / 3;
    ct::client::swapRedBlue(source, target, pixels);
    memcpy(target + 3 * pixels, source + 3 * pixels, bytes - 3 * pixels);
}

// Skips white space and comments ('#' to the end of the line) between
// header tokens.
void skipSpace(FILE* file) {
    int c = getc(file);
    while (c != EOF) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') {
                c = getc(file);
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = getc(file);
        } else {
            break;
        }
    }
    if (c != EOF) {
        ungetc(c, file);
    }
}

// A header number: decimal digits, at most INT32_MAX.
bool readNumber(FILE* file, int32_t* value) {
    skipSpace(file);
    int64_t number = 0;
    int digits = 0;
    int c = getc(file);
    while (c >= '0' && c <= '9') {
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) {
            return false;
        }
        ++digits;
        c = getc(file);
    }
    if (c != EOF) {
        ungetc(c, file);
    }
    *value = static_cast<int32_t>(number);
    return digits > 0;
}

void* netpbmWriterOpen(int fd, const WriterSettings& settings, bool pgm, std::string* error) {
    const int32_t width = settings.width;
    const int32_t height = settings.height;
    if (pgm && !settings.gray) {
        *error = "PGM output is for gray files only";
        close(fd);
        return nullptr;
    }
    PpmWriter* writer = nullptr;
    try {
        writer = new PpmWriter(fd, width);
    } catch (const std::bad_alloc&) {
        close(fd); // open takes over the descriptor, also when it fails
        throw;
    }
    writer->grayIn = settings.gray;
    writer->grayOut = pgm;
    const int length = snprintf(reinterpret_cast<char*>(writer->out.current()), 64,
                                "P%c\n%d %d\n%d\n", pgm ? '5' : '6', width, height, kMaxval);
    writer->used = static_cast<size_t>(length);
    return writer;
}

void* ppmWriterOpen(int fd, const WriterSettings& settings, std::string* error) {
    return netpbmWriterOpen(fd, settings, false, error);
}

void* pgmWriterOpen(int fd, const WriterSettings& settings, std::string* error) {
    return netpbmWriterOpen(fd, settings, true, error);
}

bool ppmWriterRow(void* state, const uint8_t* pixels, int bytesPerPixel, std::string* error) {
    PpmWriter* writer = static_cast<PpmWriter*>(state);
    if (writer->grayOut) {
        // Gray bytes as they are, across as many blocks as they take.
        size_t left = static_cast<size_t>(writer->width);
        while (left > 0) {
            size_t room = writer->out.blockSize() - writer->used;
            if (room == 0) {
                if (!writer->out.submit(writer->used, error)) {
                    return false;
                }
                writer->used = 0;
                room = writer->out.blockSize();
            }
            const size_t count = std::min(room, left);
            memcpy(writer->out.current() + writer->used, pixels, count);
            writer->used += count;
            pixels += count;
            left -= count;
        }
        return true;
    }
    // Gray bytes spread to three, or blue, green, red (and an unused fourth
    // byte) turned to red, green, blue, across as many blocks as they take.
    const size_t step = writer->grayIn ? 1 : static_cast<size_t>(bytesPerPixel);
    int32_t left = writer->width;
    while (left > 0) {
        size_t room = (writer->out.blockSize() - writer->used) / 3;
        if (room == 0) {
            if (!writer->out.submit(writer->used, error)) {
                return false;
            }
            writer->used = 0;
            room = writer->out.blockSize() / 3;
        }
        const int32_t count =
            static_cast<int32_t>(std::min<size_t>(room, static_cast<size_t>(left)));
        uint8_t* rgb = writer->out.current() + writer->used;
        if (writer->grayIn) {
            ct::client::spreadGray(pixels, rgb, static_cast<size_t>(count));
        } else if (bytesPerPixel == 4) {
            ct::client::swapRedBlueDropFourth(pixels, rgb, static_cast<size_t>(count));
        } else {
            ct::client::swapRedBlue(pixels, rgb, static_cast<size_t>(count));
        }
        writer->used += 3 * static_cast<size_t>(count);
        pixels += static_cast<size_t>(count) * step;
        left -= count;
    }
    return true;
}

bool ppmWriterFinish(void* state, std::string* error) {
    PpmWriter* writer = static_cast<PpmWriter*>(state);
    bool ok = writer->out.submit(writer->used, error) && writer->out.finish(error);
    const int fd = writer->fd;
    delete writer; // the writing thread has ended before the file is closed
    if (close(fd) != 0 && ok) {
        *error = std::string("write failed: ") + strerror(errno);
        ok = false;
    }
    return ok;
}

void ppmWriterAbort(void* state) {
    PpmWriter* writer = static_cast<PpmWriter*>(state);
    const int fd = writer->fd;
    delete writer;
    close(fd);
}

void ppmReaderClose(void* state);

// Gives a reader back, with its file and blocks, when it leaves scope
// unreleased.
struct CloseReader {
    void operator()(PpmReader* reader) const { ppmReaderClose(reader); }
};

void* ppmReaderOpen(const std::string& path, const ReaderSettings& settings, ReaderImage* image,
                    std::string* error) {
    int32_t* width = &image->width;
    int32_t* height = &image->height;
    std::unique_ptr<PpmReader, CloseReader> reader(new PpmReader);
    FILE* file = ct::client::openStream(path, "rb");
    if (file == nullptr) {
        *error = std::string("cannot open: ") + strerror(errno);
        return nullptr;
    }
    reader->file = file;
    setvbuf(file, reinterpret_cast<char*>(reader->buffer.data()), _IOFBF, reader->buffer.size());
    auto refuse = [&](const std::string& why) -> void* {
        *error = why;
        return nullptr;
    };
    char magic[2] = {};
    if (fread(magic, 1, 2, file) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) {
        return refuse("unsupported PPM variant: only binary P6 (RGB) and P5 (gray) are read");
    }
    int32_t maxval = 0;
    if (!readNumber(file, width) || !readNumber(file, height) || !readNumber(file, &maxval)) {
        return refuse("damaged PPM header");
    }
    // Exactly one white-space byte ends the header.
    const int separator = getc(file);
    if (separator != ' ' && separator != '\t' && separator != '\n' && separator != '\r') {
        return refuse("damaged PPM header");
    }
    if (maxval != kMaxval) {
        return refuse("unsupported PPM maxval " + std::to_string(maxval) + ": only 255 is read");
    }
    reader->width = *width;
    reader->gray = magic[1] == '5';
    reader->keepGray = reader->gray && settings.keepGray;
    image->colour = reader->gray ? "gray" : "RGB";
    image->samples = reader->keepGray ? 1 : 3;
    // The pixel data the header promises must all be there before the save
    // starts: a header alone must not make the module write the size it claims.
    const off_t start = ftello(file);
    struct stat info {};
    if (start < 0 || fstat(fileno(file), &info) != 0) {
        return refuse(std::string("read failed: ") + strerror(errno));
    }
    const uint64_t needed =
        static_cast<uint64_t>(*width) * static_cast<uint64_t>(*height) * (reader->gray ? 1u : 3u);
    const uint64_t held = static_cast<uint64_t>(std::max<off_t>(info.st_size - start, 0));
    if (held < needed) {
        return refuse("truncated PPM pixel data: " + std::to_string(held) + " of " +
                      std::to_string(needed) + " bytes");
    }
    // A file that holds its pixels may still be sparse: its rows (a gray row
    // read, the module's row; RGB is read ahead in blocks of a fixed size)
    // must fit before any is made.
    const int64_t rowBytes = (reader->gray ? int64_t{*width} : 0) + kModuleBytesPerPixel * *width;
    if (std::string refusal = rowMemoryRefusal("PPM", *width, rowBytes, settings.maxMemory);
        !refusal.empty()) {
        return refuse(refusal);
    }
    if (reader->gray) {
        if (!reader->keepGray) {
            reader->grayRow.resize(static_cast<size_t>(*width));
        }
    } else {
        // From here on the pixel data is read by the thread, from where the
        // header ends; the stream is not read again.
        reader->ahead = std::make_unique<BlockReader>(fileno(file), int64_t{start}, kAheadBlockSize,
                                                      kAheadBlocks, turnBytes);
    }
    return reader.release();
}

bool ppmReaderRow(void* state, uint8_t* bgr, std::string* error) {
    PpmReader* reader = static_cast<PpmReader*>(state);
    const size_t width = static_cast<size_t>(reader->width);
    if (reader->gray) {
        // Kept gray bytes go straight into the row; others are spread into it.
        uint8_t* into = reader->keepGray ? bgr : reader->grayRow.data();
        if (fread(into, 1, width, reader->file) != width) {
            *error = ferror(reader->file) ? std::string("read failed: ") + strerror(errno)
                                          : std::string("truncated PPM pixel data");
            return false;
        }
        if (!reader->keepGray) {
            ct::client::spreadGray(reader->grayRow.data(), bgr, width);
        }
        return true;
    }
    switch (reader->ahead->take(bgr, 3 * width, error)) {
    case BlockReader::Result::Ok:
        return true;
    case BlockReader::Result::Ended:
        *error = "truncated PPM pixel data";
        return false;
    case BlockReader::Result::Failed:
    default:
        return false; // the reason is in *error
    }
}

void ppmReaderClose(void* state) {
    PpmReader* reader = static_cast<PpmReader*>(state);
    reader->ahead.reset(); // the reading thread ends before the file is closed
    if (reader->file != nullptr) {
        fclose(reader->file);
    }
    delete reader;
}

} // namespace

const ReaderFunctions kPpmReader = {ppmReaderOpen, ppmReaderRow, ppmReaderClose};
const WriterFunctions kPpmWriter = {ppmWriterOpen, ppmWriterRow, ppmWriterFinish, ppmWriterAbort};
const WriterFunctions kPgmWriter = {pgmWriterOpen, ppmWriterRow, ppmWriterFinish, ppmWriterAbort};

} // namespace ctconv
