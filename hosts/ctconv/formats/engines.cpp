// SPDX-License-Identifier: MIT
// The export of libctconv_images.so: the PNG and TIFF format tables.
#include "hosts/ctconv/formats/engines.h"

#include "hosts/ctconv/formats/formats.h"

extern "C" const ctconv::ImageEngines* ctconvImageEngines(void) {
    static const ctconv::ImageEngines engines{sizeof(ctconv::ImageEngines), &ctconv::kPngReader,
                                              &ctconv::kPngWriter, &ctconv::kTiffReader,
                                              &ctconv::kTiffWriter};
    return &engines;
}
