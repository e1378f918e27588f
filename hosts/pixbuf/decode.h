// SPDX-License-Identifier: MIT
// The loader's side of the host core: the module found and loaded once, a
// file probed and loaded into a GdkPixbuf through the core's reader, and its
// failure record turned into a GError.
#pragma once

#include <stdint.h>

#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "hostcore/failure.h"
#include "hostcore/module.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"

namespace ct::pixbuf {

// The module, found by the host core's rule (hostcore/locate.h) from this
// loader's own file, loaded on first use and kept for the life of the process
// (as gdk-pixbuf keeps its loaders). Null, with the reason in *error, when it
// cannot be loaded; every later call gives the same answer.
const ct::client::Module* sharedModule(std::string* error);

using ct::client::Failure;

// What the probe reports.
struct Probe {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0; // pixels per inch, rounded; 0 when unknown
    int32_t yResolution = 0;
    ct::client::RowShape shape; // the rows a load delivers
    int orientation = 1;        // the scan direction as a TIFF/EXIF orientation
    std::string name;           // the header's name field (UTF-8), or empty
};

// Probes the file. False, with *failure filled, when the module refuses it,
// it has no pixels or is too wide.
bool probeFile(const std::string& name, Probe* probe, Failure* failure);

// Probes the file again and loads it into a new RGB pixbuf: RGB and CMYK
// files with fltLoad (CMYK converted by the colour library), gray files by
// the host core, each sample in all three channels. Null, with *failure filled,
// on any failure: the pixel data is shorter than the header says, the
// pixbuf's memory cannot be had, the load fails or the file changed.
//
// A caller that asked for a smaller size (gdk-pixbuf's size function, as
// thumbnailers use it) gets the pixbuf at that size, the host core's preview
// (hostcore/preview.h): only it and a few rows are held. Any size
// that is not at most the image's both ways, and smaller one way, gives the
// full image (gdk-pixbuf scales it as asked).
GdkPixbuf* loadFile(const std::string& name, int32_t width, int32_t height, Failure* failure);

// The size gdk-pixbuf's size function asked, as the host core's preview
// request: exactly that size.
ct::client::PreviewRequest previewRequest(int32_t width, int32_t height);

// The preview of a stream whose every byte is in, as a new RGB pixbuf. Null,
// with *failure filled, on any failure.
GdkPixbuf* finishStream(ct::client::PreviewStream* stream, const std::string& name,
                        Failure* failure);

// The failure as gdk-pixbuf reports it: "Scitex CT image: words".
void setError(GError** error, const Failure& failure);

} // namespace ct::pixbuf
