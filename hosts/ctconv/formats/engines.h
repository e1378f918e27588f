// SPDX-License-Identifier: MIT
// The PNG and TIFF readers and writers, in a library of ctconv's own
// (libctconv_images.so) that ctconv loads the first time it reads or writes a
// PNG or TIFF file. A command that does neither (info, a PPM conversion)
// never loads libpng, libtiff or zlib; their start-up cost is most of what a
// one-file call would otherwise take.
#pragma once

#include <stdint.h>

#include "hosts/ctconv/formats/images.h"

namespace ctconv {

// What the library hands over: the format tables of hosts/ctconv/formats/formats.h.
// `size` is sizeof(ImageEngines) as the library was built, so that a library
// from another build is refused rather than misread.
struct ImageEngines {
    uint32_t size;
    const ReaderFunctions* pngReader;
    const WriterFunctions* pngWriter;
    const ReaderFunctions* tiffReader;
    const WriterFunctions* tiffWriter;
};

} // namespace ctconv

// The library's one export (every other symbol is hidden).
extern "C" __attribute__((visibility("default"))) const ctconv::ImageEngines*
ctconvImageEngines(void);
#define CTCONV_IMAGE_ENGINES_SYMBOL "ctconvImageEngines"
