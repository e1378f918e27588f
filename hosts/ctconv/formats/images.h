// SPDX-License-Identifier: MIT
// The image files ctconv reads and writes, one row at a time: PNG (libpng),
// TIFF (libtiff) and binary PPM/PGM (by hand). No reader or writer holds more
// than a row or two of the image, except a reader of an image whose rows
// cannot come one at a time in order (interlaced PNG, a TIFF stored bottom up
// or turned), which holds it whole within ReaderSettings::maxMemory. A reader
// refuses rows whose buffers would take more than that before it makes them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hostcore/module.h"
#include "hostcore/resolution.h"
#include "hosts/ctconv/commands/colour.h"
#include "hosts/ctconv/formats/facts.h"

namespace ctconv {

// Resolution in pixels per inch, exact (0 when unknown).
using Resolution = ct::client::Resolution;

enum class TiffCompression { None, Lzw, Deflate };

// How the writers that compress do it, and on how many threads.
struct Compression {
    int pngLevel = 6; // zlib's 0 (stored) to 9
    TiffCompression tiff = TiffCompression::None;
    int threads = 1; // for this one file
};

// What a writer is told about the image it writes.
struct WriterSettings {
    int32_t width = 0;
    int32_t height = 0;
    Resolution resolution; // 0 when the file gave none
    Compression compression;
    // Rows of four-byte ink pixels cyan, magenta, yellow, black (0 = no ink),
    // written as such: TIFF only.
    bool cmyk = false;
    // Rows of one gray byte a pixel, written as 8-bit gray (PNG, TIFF, PGM);
    // the PPM writer spreads them to RGB. The PGM writer takes only these.
    bool gray = false;
    // The ICC profile of the colours written (PNG iCCP, TIFF ICC tag), or
    // none. When it is the built-in sRGB, a PNG carries an sRGB chunk with
    // the rendering intent instead.
    const void* profile = nullptr;
    size_t profileSize = 0;
    bool profileIsSrgb = false;
    int32_t intent = CT_COLOUR_INTENT_PERCEPTUAL;
    // The header's name, the scan direction as an orientation (recorded
    // where the format can; the rows are as stored) and, for a TIFF, a
    // resolution per centimetre.
    ImageFacts facts;
};

// A format's writer, as functions on its own state. open takes over fd and
// closes it on failure; finish flushes and closes (false when anything could
// not be written); abort closes without finishing.
struct WriterFunctions {
    void* (*open)(int fd, const WriterSettings& settings, std::string* error);
    bool (*row)(void* state, const uint8_t* pixels, int bytesPerPixel, std::string* error);
    bool (*finish)(void* state, std::string* error);
    void (*abort)(void* state);
};

// What a reader is told.
struct ReaderSettings {
    // Bytes an image held whole may take, and the buffers of one row
    // (rowMemoryRefusal) too.
    int64_t maxMemory = int64_t{1} << 30;
    // How CMYK input (TIFF) turns into blue, green, red: the profiles it
    // chooses from (hosts/ctconv/commands/colour.h, encodeSetting); the device formula when null.
    const ColourChoice* colour = nullptr;
    // Rows as the image stores them, where it can give them so: a gray image
    // as one byte a pixel (keepGray), an 8-bit CMYK TIFF as its four inks,
    // cyan, magenta, yellow, black (keepCmyk). ReaderImage::samples says what
    // the rows hold.
    bool keepGray = false;
    bool keepCmyk = false;
    // Rows as stored whatever a TIFF's Orientation tag says, the tag given in
    // ReaderImage::facts; otherwise a TIFF's rows are turned as the tag says,
    // and its facts give none. The other readers always give the rows as
    // stored and their orientation (a PNG's eXIf, a CT file's scan direction)
    // in the facts: ReaderImage::facts.orientation is always that of the rows
    // as they come, and a caller that wants them turned turns them by it.
    bool keepOrientation = false;
    // The module, for the reader of Scitex CT input, which reads through it.
    const ct::client::Module* module = nullptr;
};

// What a reader's open tells of the image: its size, and a note for the user
// about what of the file is read ("only the first of 3 pages"), or empty.
struct ReaderImage {
    int32_t width = 0;
    int32_t height = 0;
    std::string note;
    // The image's own colours in words ("gray", "RGB", "RGBA", "gray and
    // alpha", "palette", "CMYK"), and the bytes a row pixel holds: 3 (blue,
    // green, red), or 1 (gray) or 4 (inks) where ReaderSettings asked for
    // them and the image has them.
    std::string colour;
    int samples = 3;
    // The resolution the file gives, in pixels per inch (0 when none).
    Resolution resolution;
    // Its title, the orientation of the rows as they come
    // (ReaderSettings::keepOrientation) and whether its resolution is per
    // centimetre.
    ImageFacts facts;
};

// A format's reader: open gives the image, row the next row as
// ReaderImage::samples says (blue, green, red; or gray bytes or inks as
// stored).
struct ReaderFunctions {
    void* (*open)(const std::string& path, const ReaderSettings& settings, ReaderImage* image,
                  std::string* error);
    bool (*row)(void* state, uint8_t* bgr, std::string* error);
    void (*close)(void* state);
};

// The option that tunes how a format's output is compressed, if any.
enum class CompressionOption { None, PngLevel, TiffCompression };

// One image format: a row of the table in hosts/ctconv/formats/images.cpp. A
// new format, or a new writer for one, is a change in its row alone: what
// ctconv says it reads and writes (its usage, its refusals) and which options
// apply to it come from these fields, never from the format's name.
struct ImageFormat {
    const char* name;          // in messages: "PNG"
    const char* extensions[3]; // the names it is chosen by, lower case; nullptr ends
    bool (*sniff)(const uint8_t* bytes, size_t count); // whether the first bytes are this format's
    const ReaderFunctions* reader;                     // nullptr when the format is not read
    const WriterFunctions* writer;                     // nullptr when it is not written
    bool writesGrayOnly;                               // its writer takes gray files only (PGM)
    bool holdsCmyk;                                    // its writer keeps CMYK inks (--keep-cmyk)
    CompressionOption compression;                     // the option its writer heeds
    bool needsImageLibrary; // read and written through libctconv_images.so
    bool isScitexCt;        // the module's own format: encode's input, never decode's output
};

// Every row of the table, in the order content is tried and names listed.
const ImageFormat* imageFormats(size_t* count);

// The spelling of a compression option ("--png-level"), or nullptr for None.
const char* compressionOptionName(CompressionOption option);

// The format a decode writes for an output name, chosen by its extension
// (in any case), or nullptr.
const ImageFormat* outputFormat(const std::string& path);
// The extensions decode writes, sorted, each after `dot`: "png, ppm, tif or tiff".
std::string outputExtensions(const char* dot);
// "unknown output format (use .png, .ppm, .tif or .tiff)".
std::string unknownOutputWords();
// The extensions encode reads, in table order, joined by `separator`
// ("png|tif|tiff|ppm|pgm|sct|ct"), for the usage text.
std::string inputExtensions(const char* separator);
// The extensions decode writes, in table order, joined by `separator`.
std::string outputExtensionList(const char* separator);
// The formats read and written through libctconv_images.so, for messages
// ("PNG and TIFF").
std::string imageLibraryFormats();
// The first format whose writer keeps CMYK inks, for messages ("TIFF").
const ImageFormat* cmykOutputFormat();

// Whether encode may write a file of this name: .sct or .ct, in any case.
bool isCtName(const std::string& path);
// "encode writes Scitex CT files: name the output .sct or .ct".
std::string notCtNameWords();

// libpng's and libtiff's messages as one short sentence of their own: no
// function names, no chunk names, no numbers libtiff fills in ("scanline
// 4294967295"), only the first clause.
std::string librarySentence(const std::string& message);

// An amount of memory in words: "2.5 GiB", in MiB below a GiB, with
// `decimals` places, and in bytes where those places would show nothing
// ("4000 bytes").
std::string memoryWords(int64_t bytes, int decimals);

// The held-whole refusal: "an interlaced PNG (30000x30000) must be held whole
// in 2.5 GiB, more than --max-memory allows (1.0 GiB)".
std::string tooLargeToHoldWords(const std::string& what, int32_t width, int32_t height,
                                int64_t bytes, int64_t maxMemory);

// The bytes a pixel takes in the row the encoder hands the module to fill
// (blue, green, red): part of every reader's rows.
constexpr int64_t kModuleBytesPerPixel = 3;

// The refusal of an image whose rows (every buffer a reader, its library and
// the module's row take for one row, `bytes` in all) would be more than
// --max-memory allows, made before any of them is: "a TIFF row of 100000000
// pixels needs 2.05 GiB, more than --max-memory allows (1.00 GiB)", in MiB
// below a GiB; empty
// when they fit.
std::string rowMemoryRefusal(const char* format, int64_t width, int64_t bytes, int64_t maxMemory);

// Writes 8-bit rows, top to bottom, to a file the caller opened.
struct ImageWriter {
    const WriterFunctions* functions = nullptr;
    void* state = nullptr; // the format's own
    std::string error;     // what went wrong, in words
};

// Takes over fd (closed by writerFinish or writerAbort, also on failure). A
// writer that runs out of memory, here or in writerRow, fails the file with
// "out of memory"; writerAbort then gives back what it held.
bool writerOpen(ImageWriter* writer, const ImageFormat& format, int fd,
                const WriterSettings& settings);
// One row of `width` pixels of bytesPerPixel bytes each (3 or 4), stored blue,
// green, red (and an unused fourth byte); the writer turns them to RGB as it
// copies them into its output buffer. A gray writer (WriterSettings::gray)
// takes rows of one byte a pixel.
bool writerRow(ImageWriter* writer, const uint8_t* pixels, int bytesPerPixel);
// Flushes and closes; false when anything could not be written.
bool writerFinish(ImageWriter* writer);
// Closes without finishing; the caller removes the file.
void writerAbort(ImageWriter* writer);

// Reads 8-bit rows, top to bottom, from an image recognised by its content.
struct ImageReader {
    const ReaderFunctions* functions = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    std::string note;      // what of the file is read, when not all of it
    std::string colour;    // ReaderImage::colour
    int samples = 3;       // ReaderImage::samples
    Resolution resolution; // ReaderImage::resolution
    ImageFacts facts;      // ReaderImage::facts
    void* state = nullptr;
    std::string error;
};

// Only a regular file is opened (hosts/ctconv/commands/files.h, inputRefusal). A
// reader that runs out of memory, here or in readerRow, fails the file with
// "out of memory" and gives back what it held.
bool readerOpen(ImageReader* reader, const std::string& path, const ReaderSettings& settings);
// The next row as `width` pixels of ImageReader::samples bytes: blue, green,
// red (the order the saver takes), gray spread to three channels and alpha
// dropped; or one gray byte or four inks where ReaderSettings kept them.
bool readerRow(ImageReader* reader, uint8_t* bgr);
void readerClose(ImageReader* reader);

// The turns between blue, green, red and red, green, blue, and the spread of
// gray bytes to three, are the host core's (hostcore/pixels.h).

} // namespace ctconv
