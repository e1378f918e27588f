// SPDX-License-Identifier: MIT
// TIFF strips deflated on several threads (hosts/ctconv/compress/bands.h): each strip is a zlib
// stream of its own, as Adobe deflate compression stores it, made on a worker
// thread and written in order with TIFFWriteRawStrip on the caller's (libtiff
// has no call that compresses a strip into a buffer). Rows are stored with
// horizontal differencing, which photographs compress much better with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include <tiffio.h>

#include "hosts/ctconv/compress/bands.h"

namespace ctconv {

// Pixel bytes a strip holds, about: small enough that a few strips for every
// thread stay a few MiB, large enough that deflate sees plenty of each.
constexpr size_t kTiffDeflateStripBytes = size_t{256} << 10;

struct TiffDeflateSettings {
    int level = 6; // zlib's 0 to 9; 6 is zlib's default, and libtiff's
    int threads = 1;
    size_t stripBytes = kTiffDeflateStripBytes;
};

// The strip coder's pipeline for `tiff`, whose image tags the caller has set:
// this sets Compression, Predictor and RowsPerStrip (the pipeline's
// bandRows()). Rows of `width` pixels of `samples` 8-bit samples go in through
// row() and push(); finish() writes the last strips, and the caller still
// closes the file, which writes the directory. Null, with the reason, for a
// bad argument or when out of memory.
std::unique_ptr<BandPipeline> tiffDeflatePipeline(TIFF* tiff, int32_t width, int32_t height,
                                                  int samples, const TiffDeflateSettings& settings,
                                                  std::string* error);

} // namespace ctconv
