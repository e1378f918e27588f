// SPDX-License-Identifier: MIT
// How ctconv's PNG and TIFF files hold the facts of hosts/ctconv/formats/facts.h:
// the name as PNG tEXt "Title" or TIFF ImageDescription, the orientation as a
// PNG eXIf chunk or TIFF Orientation.
#pragma once

#include <png.h>
#include <tiffio.h>

#include "hosts/ctconv/formats/facts.h"

namespace ctconv {

// The facts into a PNG about to be written (before png_write_info): a Title
// text chunk in Latin-1 and an eXIf chunk holding the orientation when it is
// 2 to 8.
void pngPutFacts(png_structp png, png_infop info, const ImageFacts& facts);
// The facts of a PNG whose info was read: its Title (tEXt, zTXt or iTXt) and
// the orientation of its eXIf chunk.
void pngGetFacts(png_structp png, png_infop info, ImageFacts* facts);

// The name into a TIFF's ImageDescription (UTF-8, as the name is given) and
// the orientation into its Orientation tag (1 when none).
void tiffPutFacts(TIFF* tiff, const ImageFacts& facts);
// The ImageDescription (UTF-8; other bytes taken as Latin-1) and Orientation
// of the TIFF's current directory; the resolution unit is the reader's.
void tiffGetFacts(TIFF* tiff, ImageFacts* facts);

} // namespace ctconv
