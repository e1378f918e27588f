// SPDX-License-Identifier: MIT
// The loader's side of the boundary with the filter module: finding and
// loading the module once, probing a file and loading it into a GdkPixbuf
// through the module's operations, as every host of the module does.
#pragma once

#include <stdint.h>

#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "client/module.h"

namespace ct::pixbuf {

// Where the module is looked for: $CTFILTER_MODULE when set; otherwise the
// installed module, found relative to this loader's own file; otherwise the
// module of the build tree this loader was built in.
std::string modulePath();

// The module, loaded on first use and kept for the life of the process (as
// gdk-pixbuf keeps its loaders). Null, with the reason in *error, when it
// cannot be loaded; every later call gives the same answer.
const ct::client::Module* sharedModule(std::string* error);

// A failure, as gdk-pixbuf reports it.
struct Failure {
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    std::string message;
};

// What the probe reports, with what the loader reads of the file itself.
struct Probe {
    int32_t width = 0;
    int32_t height = 0;
    int32_t separations = 0; // 3 (RGB) or 4 (CMYK)
    int32_t xResolution = 0; // pixels per inch
    int32_t yResolution = 0;
};

// Opens the file through the kernel and probes it with fltInfo. False, with
// *failure filled, when the module refuses it or it has no pixels.
bool probeFile(const std::string& name, Probe* probe, Failure* failure);

// Loads the probed file, whose length is fileSize, with fltLoad into a new
// RGB pixbuf (CMYK files converted by the colour library). Null, with
// *failure filled, on any failure: the pixel data is shorter than the header
// says, the pixbuf's memory cannot be had, or the load fails.
GdkPixbuf* loadFile(const std::string& name, const Probe& probe, int64_t fileSize,
                    Failure* failure);

} // namespace ct::pixbuf
