// SPDX-License-Identifier: MIT
// Writing: the host core's saver, its rows pulled from a NumPy array, the
// interpreter lock released while the module works.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "hostcore/module.h"
#include "hostcore/resolution.h"

namespace ctpy {

namespace py = pybind11;

struct WriteOptions {
    ct::client::Resolution resolution; // unknown: the module's fixed sizes
    bool pad = false;                  // a pad byte after each odd-width line
    bool keepGray = false;             // (height, width) to a gray file
    bool keepCmyk = false;             // (height, width, 4) inks to a CMYK file
    std::string name;                  // the header's name text; empty: the path
    uint8_t scanDirection = 0;         // the scan direction byte (0 to 7)
    uint8_t units = 1;                 // of a known resolution's sizes: 1 inches, 0 mm
};

// Saves a (height, width) gray, (height, width, 3) RGB or (height, width, 4)
// RGBA uint8 array (alpha dropped) as a Scitex CT file, or with keepGray a
// gray array as a gray file, with keepCmyk (height, width, 4) inks as a CMYK
// file.
void writeImage(const ct::client::Module& module, const std::string& path, const py::array& array,
                const WriteOptions& options);

} // namespace ctpy
