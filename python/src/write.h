// SPDX-License-Identifier: MIT
// Writing: the host core's saver, its rows pulled from a NumPy array, the
// interpreter lock released while the module works.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "client/module.h"

namespace ctpy {

namespace py = pybind11;

// Saves a (height, width) gray, (height, width, 3) RGB or (height, width, 4)
// RGBA uint8 array (alpha dropped) as a Scitex CT file.
void writeImage(const ct::client::Module& module, const std::string& path, const py::array& array);

} // namespace ctpy
