/*
 * Picks an image format and passes the work on to it through the function tables in kFormats.
 * Output files are matched by extension, input files by their first eight bytes. Opening a reader
 * or writer stores the format's functions and its opaque state in the caller's struct; the row
 * calls use both, and finish, abort or close clears the state before handing it over for the last
 * time. The rest is the page-aligned memory of IoBlock and the loops that bring rows into blue,
 * green, red order.
 */
#include "cli/images.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "cli/formats.h"

namespace ctconv {

namespace {

// A dot before the last slash belongs to a folder: "out.d/scan" has its slash at 5 and its dot at
// 3 and gives an empty string, while "a/B.TIF" gives "tif".
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        // tolower is undefined for negative values other than EOF, so bytes above 127 go through
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

bool isPng(const uint8_t* bytes, size_t count) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return count >= 8 && memcmp(bytes, kPngSignature, 8) == 0;
}

// Classic TIFF (42) and BigTIFF (43), either byte order.
bool isTiff(const uint8_t* bytes, size_t count) {
    // The version number follows the file's own byte order: 42 is stored as 42, 0 after "II" and
    // as 0, 42 after "MM".
    return count >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 &&
                           (bytes[2] == 42 || bytes[2] == 43)) ||
                          (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                           (bytes[3] == 42 || bytes[3] == 43)));
}

// Any Netpbm magic: the PPM reader refuses the variants it does not read.
bool isPpm(const uint8_t* bytes, size_t count) {
    return count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

// The formats, in the order a file's content is tried against them and
// their names are listed in messages.
const ImageFormat kFormats[] = {
    {"PNG", {"png", nullptr}, isPng, &kPngReader, &kPngWriter},
    {"TIFF", {"tif", "tiff", nullptr}, isTiff, &kTiffReader, &kTiffWriter},
    {"PPM", {"ppm", nullptr}, isPpm, &kPpmReader, &kPpmWriter},
};

// The most bytes any sniff looks at.
constexpr size_t kSniffBytes = 8;

// Words joined as "a, b or c".
std::string listed(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // With three words, the second gets ", " before it and the third " or "; with two, only "
        // or " appears.
        if (i > 0) {
            out += i + 1 == words.size() ? " or " : ", ";
        }
        out += words[i];
    }
    return out;
}

} // namespace

// Returns a pointer into the static table, which the caller must not free, or null when no
// writable format has the extension.
const ImageFormat* outputFormat(const std::string& path) {
    const std::string extension = lowerExtension(path);
    for (const ImageFormat& format : kFormats) {
        // The writer test sits in the loop condition, so a format that can only be read is passed
        // over without looking at its extensions.
        for (const char* const* name = format.extensions;
             format.writer != nullptr && *name != nullptr; ++name) {
            if (extension == *name) {
                return &format;
            }
        }
    }
    return nullptr;
}

// Puts dot before each extension and sorts them, so the order does not depend on the table: with
// "." the result is ".png, .ppm, .tif or .tiff".
std::string outputExtensions(const char* dot) {
    std::vector<std::string> extensions;
    for (const ImageFormat& format : kFormats) {
        for (const char* const* name = format.extensions;
             format.writer != nullptr && *name != nullptr; ++name) {
            extensions.push_back(dot + std::string(*name));
        }
    }
    std::sort(extensions.begin(), extensions.end());
    return listed(extensions);
}

std::string unknownOutputWords() {
    return "unknown output format (use " + outputExtensions(".") + ")";
}

// A null state from the format's open means failure. writerAbort may still be called then and does
// nothing; writerRow and writerFinish need a successful open.
bool writerOpen(ImageWriter* writer, const ImageFormat& format, int fd,
                const WriterSettings& settings) {
    writer->functions = format.writer;
    writer->width = settings.width;
    writer->height = settings.height;
    writer->state = writer->functions->open(fd, settings, &writer->error);
    return writer->state != nullptr;
}

bool writerRow(ImageWriter* writer, const uint8_t* pixels, int bytesPerPixel) {
    return writer->functions->row(writer->state, pixels, bytesPerPixel, &writer->error);
}

// The state is cleared before the format's finish runs, so a writerAbort afterwards does nothing,
// even when finish failed.
bool writerFinish(ImageWriter* writer) {
    void* state = writer->state;
    writer->state = nullptr;
    return writer->functions->finish(state, &writer->error);
}

void writerAbort(ImageWriter* writer) {
    void* state = writer->state;
    writer->state = nullptr;
    if (state != nullptr) {
        writer->functions->abort(state);
    }
}

// Reads the first bytes through a handle of its own and closes it; the chosen format then opens
// the path again from the start.
bool readerOpen(ImageReader* reader, const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reader->error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    uint8_t magic[kSniffBytes] = {};
    // A shorter file gives a smaller count, which the sniffs check before they look at the bytes.
    const size_t count = fread(magic, 1, sizeof magic, file);
    fclose(file);
    std::vector<std::string> names;
    for (const ImageFormat& format : kFormats) {
        if (format.reader == nullptr) {
            continue;
        }
        // The first match decides. If that format then fails to open the file, its error stands
        // and no later format is tried.
        if (format.sniff(magic, count)) {
            reader->functions = format.reader;
            reader->state =
                format.reader->open(path, &reader->width, &reader->height, &reader->error);
            if (reader->state != nullptr && format.reader->cmyk != nullptr) {
                reader->cmyk = format.reader->cmyk(reader->state, &reader->embeddedProfile);
            }
            return reader->state != nullptr;
        }
        names.push_back(format.name);
    }
    reader->error = "not a " + listed(names) + " file";
    return false;
}

// Has an effect only on a CMYK input whose format offers the conversion, so it must come after
// readerOpen, which sets both.
void readerConvertThrough(ImageReader* reader, const CtColourSettings* settings) {
    if (reader->cmyk && reader->functions->convertThrough != nullptr) {
        reader->functions->convertThrough(reader->state, settings);
    }
}

bool readerRow(ImageReader* reader, uint8_t* bgr) {
    return reader->functions->row(reader->state, bgr, &reader->error);
}

// Does nothing after a failed open or a second time, since the state is null by then.
void readerClose(ImageReader* reader) {
    void* state = reader->state;
    reader->state = nullptr;
    if (state != nullptr) {
        reader->functions->close(state);
    }
}

namespace {
constexpr size_t kPageSize = 4096;
} // namespace

IoBlock::IoBlock(size_t size) {
    void* bytes = nullptr;
    // posix_memalign returns its error code instead of a null pointer. The memory it gives is not
    // cleared.
    if (posix_memalign(&bytes, kPageSize, size) != 0) {
        throw std::bad_alloc();
    }
    bytes_ = static_cast<uint8_t*>(bytes);
    size_ = size;
}

IoBlock::~IoBlock() {
    free(bytes_);
}

void grayToBgr(const uint8_t* __restrict gray, uint8_t* __restrict bgr, int32_t width) {
    for (int32_t k = 0; k < width; ++k) {
        bgr[3 * k] = gray[k];
        bgr[3 * k + 1] = gray[k];
        bgr[3 * k + 2] = gray[k];
    }
}

// channels is the step between source pixels. With 4, pixel 1 reads source[4] to source[6] into
// bgr[5] down to bgr[3], and source[7] is ignored. The two rows must not overlap.
void rgbxToBgr(const uint8_t* __restrict source, uint8_t* __restrict bgr, int32_t width,
               int channels) {
    for (int32_t k = 0; k < width; ++k) {
        bgr[3 * k] = source[channels * k + 2];
        bgr[3 * k + 1] = source[channels * k + 1];
        bgr[3 * k + 2] = source[channels * k];
    }
}

} // namespace ctconv
