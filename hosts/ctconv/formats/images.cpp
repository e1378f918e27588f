// SPDX-License-Identifier: MIT
#include "hosts/ctconv/formats/images.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "base/format/ctfile.h"
#include "hostcore/system_files.h"
#include "hosts/ctconv/commands/files.h"
#include "hosts/ctconv/formats/formats.h"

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

bool isPng(const uint8_t* bytes, size_t count) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return count >= 8 && memcmp(bytes, kPngSignature, 8) == 0;
}

// Classic TIFF (42) and BigTIFF (43), either byte order.
bool isTiff(const uint8_t* bytes, size_t count) {
    return count >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 &&
                           (bytes[2] == 42 || bytes[2] == 43)) ||
                          (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                           (bytes[3] == 42 || bytes[3] == 43)));
}

// Any Netpbm magic: the PPM reader refuses the variants it does not read.
bool isPpm(const uint8_t* bytes, size_t count) {
    return count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

// A Scitex CT file: the type tag at its place, either letter, as the
// module's probe takes it. Tried after every other format, whose magic
// is at the start of the file.
bool isCt(const uint8_t* bytes, size_t count) {
    return count >= CT_FILE_TAG_OFFSET + 2 &&
           (bytes[CT_FILE_TAG_OFFSET] == 'C' || bytes[CT_FILE_TAG_OFFSET + 1] == 'T');
}

// The formats, in the order a file's content is tried against them and
// their names are listed in messages.
const ImageFormat kFormats[] = {
    // name, extensions, sniff, reader, writer,
    //   gray only, CMYK, compression option, image library, Scitex CT
    {"PNG",
     {"png", nullptr},
     isPng,
     &kPngReader,
     &kPngWriter,
     false,
     false,
     CompressionOption::PngLevel,
     true,
     false},
    {"TIFF",
     {"tif", "tiff", nullptr},
     isTiff,
     &kTiffReader,
     &kTiffWriter,
     false,
     true,
     CompressionOption::TiffCompression,
     true,
     false},
    {"PPM",
     {"ppm", nullptr},
     isPpm,
     &kPpmReader,
     &kPpmWriter,
     false,
     false,
     CompressionOption::None,
     false,
     false},
    // Gray output; PGM input is read by the PPM reader.
    {"PGM",
     {"pgm", nullptr},
     isPpm,
     &kPpmReader,
     &kPgmWriter,
     true,
     false,
     CompressionOption::None,
     false,
     false},
    {"Scitex CT",
     {"sct", "ct", nullptr},
     isCt,
     &kCtReader,
     nullptr,
     false,
     false,
     CompressionOption::None,
     false,
     true},
};

// The most bytes any sniff looks at: the CT type tag's end.
constexpr size_t kSniffBytes = CT_FILE_TAG_OFFSET + 2;

// Words joined with a separator.
std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        out += (i > 0 ? separator : "") + words[i];
    }
    return out;
}

// Words joined as "a, b or c".
std::string listed(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += i + 1 == words.size() ? " or " : ", ";
        }
        out += words[i];
    }
    return out;
}

} // namespace

const ImageFormat* imageFormats(size_t* count) {
    *count = sizeof kFormats / sizeof kFormats[0];
    return kFormats;
}

const char* compressionOptionName(CompressionOption option) {
    switch (option) {
    case CompressionOption::PngLevel:
        return "--png-level";
    case CompressionOption::TiffCompression:
        return "--tiff-compression";
    case CompressionOption::None:
        break;
    }
    return nullptr;
}

const ImageFormat* outputFormat(const std::string& path) {
    const std::string extension = lowerExtension(path);
    for (const ImageFormat& format : kFormats) {
        for (const char* const* name = format.extensions;
             format.writer != nullptr && *name != nullptr; ++name) {
            if (extension == *name) {
                return &format;
            }
        }
    }
    return nullptr;
}

namespace {

// The extensions of the formats that have a reader, or a writer.
std::vector<std::string> extensionsOf(bool readers) {
    std::vector<std::string> extensions;
    for (const ImageFormat& format : kFormats) {
        if ((readers ? format.reader == nullptr : format.writer == nullptr)) {
            continue;
        }
        for (const char* const* name = format.extensions; *name != nullptr; ++name) {
            extensions.push_back(*name);
        }
    }
    return extensions;
}

} // namespace

std::string outputExtensions(const char* dot) {
    std::vector<std::string> extensions;
    for (const std::string& extension : extensionsOf(false)) {
        extensions.push_back(dot + extension);
    }
    std::sort(extensions.begin(), extensions.end());
    return listed(extensions);
}

std::string unknownOutputWords() {
    return "unknown output format (use " + outputExtensions(".") + ")";
}

std::string inputExtensions(const char* separator) {
    return joined(extensionsOf(true), separator);
}

std::string outputExtensionList(const char* separator) {
    return joined(extensionsOf(false), separator);
}

std::string imageLibraryFormats() {
    std::vector<std::string> names;
    for (const ImageFormat& format : kFormats) {
        if (format.needsImageLibrary) {
            names.push_back(format.name);
        }
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

const ImageFormat* cmykOutputFormat() {
    for (const ImageFormat& format : kFormats) {
        if (format.writer != nullptr && format.holdsCmyk) {
            return &format;
        }
    }
    return nullptr;
}

bool isCtName(const std::string& path) {
    const std::string extension = lowerExtension(path);
    return extension == "sct" || extension == "ct";
}

std::string notCtNameWords() {
    return "encode writes Scitex CT files: name the output .sct or .ct";
}

namespace {

bool isWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Where a trailing "at scanline 4294967295", "for strip 3", "of tile 7" (or
// any such place naming a number) begins, or npos.
size_t trailingPlace(const std::string& text) {
    static const char* const kPlaces[] = {"scanline", "strip", "tile", "row", "line", "directory"};
    static const char* const kLinks[] = {" at ", " for ", " of ", " on ", " in "};
    for (const char* link : kLinks) {
        for (const char* place : kPlaces) {
            const std::string phrase = std::string(link) + place + " ";
            const size_t at = text.find(phrase);
            if (at != std::string::npos) {
                return at;
            }
        }
    }
    return std::string::npos;
}

} // namespace

std::string librarySentence(const std::string& message) {
    std::string text = message;
    // "TIFFReadScanline: ", "IDAT: ", "file.tif: ": the function, chunk or
    // file that speaks, as many as there are.
    for (;;) {
        const size_t colon = text.find(": ");
        if (colon == std::string::npos || colon == 0) {
            break;
        }
        bool prefix = true;
        for (size_t i = 0; i < colon && prefix; ++i) {
            prefix = isWordCharacter(text[i]) || text[i] == '.' || text[i] == '/' || text[i] == '-';
        }
        if (!prefix) {
            break;
        }
        text.erase(0, colon + 2);
    }
    // The first clause.
    const size_t end = text.find_first_of(";\n");
    if (end != std::string::npos) {
        text.erase(end);
    }
    const size_t sentence = text.find(". ");
    if (sentence != std::string::npos) {
        text.erase(sentence);
    }
    // Parenthesised details ("(0x2a00)", "(got 0, expected 24)").
    for (size_t open = text.find(" ("); open != std::string::npos; open = text.find(" (")) {
        const size_t close = text.find(')', open);
        text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    const size_t place = trailingPlace(text);
    if (place != std::string::npos) {
        text.erase(place);
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == ',')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "the library gave no reason";
    }
    // Capitalised words ("Read Error") in lower case; acronyms ("TIFF") stay.
    for (size_t start = 0; start < text.size();) {
        size_t end = start;
        while (end < text.size() && isWordCharacter(text[end])) {
            ++end;
        }
        bool capitalised = end - start > 1 && text[start] >= 'A' && text[start] <= 'Z';
        for (size_t i = start + 1; i < end && capitalised; ++i) {
            capitalised = text[i] >= 'a' && text[i] <= 'z';
        }
        if (capitalised) {
            text[start] = static_cast<char>(text[start] - 'A' + 'a');
        }
        start = end + 1;
    }
    return text;
}

std::string memoryWords(int64_t bytes, int decimals) {
    char text[48];
    const double scale = decimals <= 0 ? 1 : decimals == 1 ? 10 : 100;
    if (bytes >= (int64_t{1} << 30)) {
        snprintf(text, sizeof text, "%.*f GiB", decimals, static_cast<double>(bytes) / (1 << 30));
    } else if (static_cast<double>(bytes) * scale / (1 << 20) >= 0.5) {
        snprintf(text, sizeof text, "%.*f MiB", decimals, static_cast<double>(bytes) / (1 << 20));
    } else {
        // Too little to show in MiB at these places: the bytes themselves.
        snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    }
    return text;
}

namespace {

std::string mebibytes(int64_t bytes, int decimals = 1) {
    return memoryWords(bytes, decimals);
}

} // namespace

std::string tooLargeToHoldWords(const std::string& what, int32_t width, int32_t height,
                                int64_t bytes, int64_t maxMemory) {
    return what + " (" + std::to_string(width) + "x" + std::to_string(height) +
           ") must be held whole in " + mebibytes(bytes) + ", more than --max-memory allows (" +
           mebibytes(maxMemory) + ")";
}

std::string rowMemoryRefusal(const char* format, int64_t width, int64_t bytes, int64_t maxMemory) {
    if (bytes <= maxMemory) {
        return std::string();
    }
    // Two places, so that a row just over the limit does not read as equal to it.
    return std::string("a ") + format + " row of " + std::to_string(width) + " pixels needs " +
           mebibytes(bytes, 2) + ", more than --max-memory allows (" + mebibytes(maxMemory, 2) +
           ")";
}

bool writerOpen(ImageWriter* writer, const ImageFormat& format, int fd,
                const WriterSettings& settings) {
    writer->functions = format.writer;
    try {
        writer->state = writer->functions->open(fd, settings, &writer->error);
    } catch (const std::bad_alloc&) {
        // The writer gave back its state and closed the file as it unwound.
        writer->state = nullptr;
        writer->error = "out of memory";
    }
    return writer->state != nullptr;
}

bool writerRow(ImageWriter* writer, const uint8_t* pixels, int bytesPerPixel) {
    try {
        return writer->functions->row(writer->state, pixels, bytesPerPixel, &writer->error);
    } catch (const std::bad_alloc&) {
        // The state stays whole: writerAbort gives it back and closes the file.
        writer->error = "out of memory";
        return false;
    }
}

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

bool readerOpen(ImageReader* reader, const std::string& path, const ReaderSettings& settings) {
    if (const std::string refusal = inputRefusal(path); !refusal.empty()) {
        reader->error = refusal;
        return false;
    }
    FILE* file = ct::client::openStream(path, "rb");
    if (file == nullptr) {
        reader->error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    uint8_t magic[kSniffBytes] = {};
    const size_t count = fread(magic, 1, sizeof magic, file);
    fclose(file);
    std::vector<std::string> names;
    std::vector<const ReaderFunctions*> tried;
    for (const ImageFormat& format : kFormats) {
        if (format.reader == nullptr ||
            std::find(tried.begin(), tried.end(), format.reader) != tried.end()) {
            continue; // a reader that reads more than one format is tried once
        }
        tried.push_back(format.reader);
        if (format.sniff(magic, count)) {
            reader->functions = format.reader;
            ReaderImage image;
            try {
                reader->state = format.reader->open(path, settings, &image, &reader->error);
            } catch (const std::bad_alloc&) {
                // The reader's own state gave back what it held as it unwound.
                reader->state = nullptr;
                reader->error = "out of memory";
            }
            reader->width = image.width;
            reader->height = image.height;
            reader->note = image.note;
            reader->colour = image.colour;
            reader->samples = image.samples;
            reader->resolution = image.resolution;
            reader->facts = image.facts;
            return reader->state != nullptr;
        }
        names.push_back(format.name);
    }
    reader->error = "not a " + listed(names) + " file";
    return false;
}

bool readerRow(ImageReader* reader, uint8_t* bgr) {
    try {
        return reader->functions->row(reader->state, bgr, &reader->error);
    } catch (const std::bad_alloc&) {
        reader->error = "out of memory";
        return false;
    }
}

void readerClose(ImageReader* reader) {
    void* state = reader->state;
    reader->state = nullptr;
    if (state != nullptr) {
        reader->functions->close(state);
    }
}

} // namespace ctconv
