// SPDX-License-Identifier: MIT
// The plug-in's work, over the host core (hostcore/): a Scitex CT file loaded
// into a new GIMP image, a preview of one, and an image exported as one.
// Rows go into the image's buffer in bands as the module delivers them, and
// come out of it in bands as the module asks for them: the plug-in never holds
// a second copy of the image.
#pragma once

// A few of libgimpconfig's headers (the colour configuration's among them)
// declare their functions without C linkage for C++: they come first, inside
// extern "C", after the headers they include, which declare theirs properly.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gegl.h>
#include <libgimpbase/gimpbase.h>
#include <libgimpcolor/gimpcolor.h>
extern "C" {
#include <libgimpconfig/gimpconfig.h>
}

#include <libgimp/gimp.h>

#include <string>

namespace ct::gimp {

// What the plug-in's failures begin with, so that a user sees the format.
constexpr const char kWordsPrefix[] = "Scitex CT image: ";

// A loaded image (its ID), or -1 with the reason in error.
struct Loaded {
    gint32 image = -1;
    // The full image's size (a preview is smaller).
    gint32 width = 0;
    gint32 height = 0;
    std::string error;
};

// Loads the file into a new image named after it, with the exact resolution
// of its header: RGB for RGB and CMYK files, gray for gray (one-separation)
// files. CMYK files are converted through the CMYK profile of GIMP's colour
// management when one is set (perceptual, to the built-in sRGB), else by the
// device formula.
Loaded loadImage(const char* fileName);

// Loads a preview that fits in size x size pixels (never larger than the
// image), and the full image's size. The rows are reduced as they stream
// from the file: only the preview is held, never the whole image.
Loaded loadThumbnail(const char* fileName, gint32 size);

struct Export {
    bool interactive = false; // run from the user interface: GIMP may ask
    gint32 image = -1;
    gint32 drawable = -1;
    const char* fileName = nullptr;
    // One pad byte (0) after every separation line of an odd width, as
    // ImageMagick and DevIL expect; even widths are never padded.
    bool pad = false;
};

// The result of an export: saved, cancelled by the user, or failed (error).
struct Exported {
    bool cancelled = false;
    std::string error;
};

// Exports the image as an RGB file, or a gray one for a gray image, with the
// image's resolution (to a hundredth of a pixel per inch) in the header:
// GIMP's export makes a copy fit first (flattened, alpha removed, indexed
// colours made RGB) where it must; 16-bit and floating-point images are read
// as 8 bits a channel. A file already under the name is replaced only when
// the export succeeded.
Exported exportImage(const Export& request);

} // namespace ct::gimp
