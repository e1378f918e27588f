// SPDX-License-Identifier: MIT
// PNG pixel data on several threads: rows are filtered and deflated in bands
// (hosts/ctconv/compress/bands.h) and joined into one zlib stream, the way parallel gzip tools
// do it. Each band is a raw deflate stream primed with the last 32 KiB of the
// filtered bytes before it and ended on a byte boundary by a sync flush; the
// bottom band ends the stream. The zlib header goes before the top band and
// the Adler-32 of the whole, combined from the bands' own, after the bottom
// one. A single inflate of the joined bytes gives back exactly the filtered
// rows a one-thread encoder would have made.
//
// Filters are chosen row by row the way libpng chooses them by default (of
// None, Sub, Up, Average and Paeth, the least sum of the filtered bytes taken
// as signed magnitudes), and deflate runs with libpng's settings for pixel
// data, so the file comes out the size libpng's would, give or take a few
// bytes a band.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include <png.h>

#include "hosts/ctconv/compress/bands.h"

namespace ctconv {

// Raw pixel bytes a band holds, about: bands this size keep fifteen threads
// busy on a 4000x3000 image while a band's few bytes of flush and block
// header stay a small part of it.
constexpr size_t kPngBandBytes = size_t{256} << 10;
constexpr int kPngDefaultLevel = 6;

// Where the joined stream goes, a piece at a time, in order: every piece is
// the pixel data of one IDAT chunk (or more, when it is larger than a chunk
// may be). False, with the reason, stops the encoder.
using PngStreamSink = bool (*)(void* context, const uint8_t* data, size_t size, std::string* error);

struct PngBandSettings {
    int level = kPngDefaultLevel; // zlib's 0 (stored) to 9
    int threads = 1;
    size_t bandBytes = kPngBandBytes;
};

// The PNG coder's pipeline for rows of `width` pixels of `bytesPerPixel`
// bytes (8 bits a sample), put in through row() and push(); finish() sends
// the rest of the stream to the sink. Null, with the reason, for a bad
// argument or when out of memory.
std::unique_ptr<BandPipeline> pngBandPipeline(int32_t width, int32_t height, int bytesPerPixel,
                                              const PngBandSettings& settings, PngStreamSink sink,
                                              void* context, std::string* error);

// A PngStreamSink's body for libpng: the bytes as IDAT chunks of `png`, whose
// header chunks png_write_info has written. libpng's errors come back here
// (through its jump buffer) as false; its error handler keeps the words.
bool pngWriteIdat(png_structp png, const uint8_t* data, size_t size);
// The closing IEND chunk (png_write_end cannot follow IDATs written this way).
bool pngWriteIend(png_structp png);

} // namespace ctconv
