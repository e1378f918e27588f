#include "cli/images.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "cli/formats.h"

namespace ctconv {

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

// What the first bytes of a file say it holds.
ImageFormat sniff(const uint8_t* bytes, size_t count) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (count >= 8 && memcmp(bytes, kPngSignature, 8) == 0) {
        return ImageFormat::Png;
    }
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    if (count >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 &&
                        (bytes[2] == 42 || bytes[2] == 43)) ||
                       (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                        (bytes[3] == 42 || bytes[3] == 43)))) {
        return ImageFormat::Tiff;
    }
    if (count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') {
        return ImageFormat::Ppm; // the PPM reader refuses the variants it does not
                                 // read
    }
    return ImageFormat::Unknown;
}

} // namespace

ImageFormat formatFromExtension(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension == "png") {
        return ImageFormat::Png;
    }
    if (extension == "ppm") {
        return ImageFormat::Ppm;
    }
    if (extension == "tif" || extension == "tiff") {
        return ImageFormat::Tiff;
    }
    return ImageFormat::Unknown;
}

bool writerOpen(ImageWriter* writer, ImageFormat format, int fd, int32_t width, int32_t height,
                Resolution resolution) {
    writer->format = format;
    writer->width = width;
    writer->height = height;
    switch (format) {
    case ImageFormat::Png:
        writer->state = pngWriterOpen(fd, width, height, resolution, &writer->error);
        break;
    case ImageFormat::Tiff:
        writer->state = tiffWriterOpen(fd, width, height, resolution, &writer->error);
        break;
    case ImageFormat::Ppm:
        writer->state = ppmWriterOpen(fd, width, height, &writer->error);
        break;
    case ImageFormat::Unknown:
        close(fd);
        writer->error = "unknown output format";
        break;
    }
    return writer->state != nullptr;
}

bool writerRow(ImageWriter* writer, const uint8_t* pixels, int bytesPerPixel) {
    switch (writer->format) {
    case ImageFormat::Png:
        return pngWriterRow(writer->state, pixels, bytesPerPixel, &writer->error);
    case ImageFormat::Tiff:
        return tiffWriterRow(writer->state, pixels, bytesPerPixel, &writer->error);
    case ImageFormat::Ppm:
        return ppmWriterRow(writer->state, pixels, bytesPerPixel, &writer->error);
    case ImageFormat::Unknown:
        break;
    }
    return false;
}

bool writerFinish(ImageWriter* writer) {
    void* state = writer->state;
    writer->state = nullptr;
    switch (writer->format) {
    case ImageFormat::Png:
        return pngWriterFinish(state, &writer->error);
    case ImageFormat::Tiff:
        return tiffWriterFinish(state, &writer->error);
    case ImageFormat::Ppm:
        return ppmWriterFinish(state, &writer->error);
    case ImageFormat::Unknown:
        break;
    }
    return false;
}

void writerAbort(ImageWriter* writer) {
    void* state = writer->state;
    writer->state = nullptr;
    if (state == nullptr) {
        return;
    }
    switch (writer->format) {
    case ImageFormat::Png:
        pngWriterAbort(state);
        break;
    case ImageFormat::Tiff:
        tiffWriterAbort(state);
        break;
    case ImageFormat::Ppm:
        ppmWriterAbort(state);
        break;
    case ImageFormat::Unknown:
        break;
    }
}

bool readerOpen(ImageReader* reader, const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reader->error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    uint8_t magic[8] = {};
    const size_t count = fread(magic, 1, sizeof magic, file);
    fclose(file);
    reader->format = sniff(magic, count);
    switch (reader->format) {
    case ImageFormat::Png:
        reader->state = pngReaderOpen(path, &reader->width, &reader->height, &reader->error);
        break;
    case ImageFormat::Tiff:
        reader->state = tiffReaderOpen(path, &reader->width, &reader->height, &reader->error);
        break;
    case ImageFormat::Ppm:
        reader->state = ppmReaderOpen(path, &reader->width, &reader->height, &reader->error);
        break;
    case ImageFormat::Unknown:
        reader->error = "not a PNG, TIFF or PPM file";
        break;
    }
    return reader->state != nullptr;
}

bool readerRow(ImageReader* reader, uint8_t* bgr) {
    switch (reader->format) {
    case ImageFormat::Png:
        return pngReaderRow(reader->state, bgr, &reader->error);
    case ImageFormat::Tiff:
        return tiffReaderRow(reader->state, bgr, &reader->error);
    case ImageFormat::Ppm:
        return ppmReaderRow(reader->state, bgr, &reader->error);
    case ImageFormat::Unknown:
        break;
    }
    return false;
}

void readerClose(ImageReader* reader) {
    void* state = reader->state;
    reader->state = nullptr;
    if (state == nullptr) {
        return;
    }
    switch (reader->format) {
    case ImageFormat::Png:
        pngReaderClose(state);
        break;
    case ImageFormat::Tiff:
        tiffReaderClose(state);
        break;
    case ImageFormat::Ppm:
        ppmReaderClose(state);
        break;
    case ImageFormat::Unknown:
        break;
    }
}

namespace {
constexpr size_t kPageSize = 4096;
} // namespace

IoBlock::IoBlock(size_t size) {
    void* bytes = nullptr;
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

void rgbxToBgr(const uint8_t* __restrict source, uint8_t* __restrict bgr, int32_t width,
               int channels) {
    for (int32_t k = 0; k < width; ++k) {
        bgr[3 * k] = source[channels * k + 2];
        bgr[3 * k + 1] = source[channels * k + 1];
        bgr[3 * k + 2] = source[channels * k];
    }
}

} // namespace ctconv
