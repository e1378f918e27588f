// SPDX-License-Identifier: MIT
// Reading: the host core's reader, its rows landing straight in a NumPy array
// (each turned into the array's channel order as it is copied, so the image
// is never held twice), the interpreter lock released while the module works.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "hostcore/module.h"

namespace ctpy {

namespace py = pybind11;

// (width, height, separations, x resolution, y resolution) of a file.
py::tuple probeImage(const ct::client::Module& module, const std::string& path);

// The header's name (UTF-8), scan direction as a TIFF/EXIF orientation (1
// for an unknown one, with a RuntimeWarning) and units ("millimetres",
// "inches"). Raises as probeImage does.
py::tuple probeFacts(const ct::client::Module& module, const std::string& path);

struct ReadOptions {
    bool keepCmyk = false;
    bool haveCmykProfile = false;
    std::string cmykProfile;
    bool haveRgbProfile = false;
    std::string rgbProfile;
    int32_t intent = 0;
    bool bpc = false;
    bool allowTruncated = false; // read a file cut short (a warning names the missing rows)
    // A preview (hostcore/preview.h) that fits sizeWidth x sizeHeight, or
    // exactly that size with exactSize; 0: the whole image.
    int32_t sizeWidth = 0;
    int32_t sizeHeight = 0;
    bool exactSize = false;
};

// The image as a (height, width, 3) array, (height, width, 4) inks, or a
// (height, width) array of a gray file; at the preview's size when options
// ask for one.
py::array readImage(const ct::client::Module& module, const std::string& path,
                    const ReadOptions& options);

// The image into rows of four bytes a pixel that another library keeps (a
// Pillow image's): `rows` holds `height` row addresses of `width` pixels
// each. RGB pixels land as red, green, blue, 255; with options.keepCmyk (the
// rows are an image of inks), a CMYK file's inks as they are. A file of
// another kind or size than the rows is taken as changed since it was opened.
void readIntoRows(const ct::client::Module& module, const std::string& path,
                  const ReadOptions& options, uint8_t* const* rows, int32_t width, int32_t height);

} // namespace ctpy
