// SPDX-License-Identifier: MIT
// The export of libctconv_images.so: the PNG and TIFF format tables.
#include "cli/formats/engines.h"

#include "cli/formats/formats.h"

extern "C" const ctconv::ImageEngines* ctconvImageEngines(void) {
    static const ctconv::ImageEngines engines{sizeof(ctconv::ImageEngines), &ctconv::kPngReader,
                                              &ctconv::kPngWriter, &ctconv::kTiffReader,
                                              &ctconv::kTiffWriter};
    return &engines;
}
