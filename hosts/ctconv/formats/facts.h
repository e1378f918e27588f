// SPDX-License-Identifier: MIT
// What ctconv's image files carry of a CT header beside the pixels: the name
// field, the scan direction as a TIFF/EXIF orientation, and whether a TIFF's
// resolution is in centimetres (a CT file in millimetres); and the turns an
// orientation stands for, for the readers and writers that apply one to the
// pixels. How PNG and TIFF hold them is hosts/ctconv/formats/metadata.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ctconv {

struct ImageFacts {
    std::string name;         // UTF-8; empty: none
    int orientation = 0;      // TIFF/EXIF 1 to 8; 0: none recorded
    bool centimetres = false; // TIFF: resolution per centimetre (read or to write)
};

// The stored pixel (row, column) shown at (x, y) of an image of stored size
// w x h turned for viewing by a TIFF/EXIF orientation (1 to 8; others as 1).
// The viewed image is h wide and w high for orientations 5 to 8.
void orientedPixel(int orientation, size_t w, size_t h, size_t x, size_t y, size_t* row,
                   size_t* column);
// Whether an orientation swaps width and height (5 to 8).
bool orientationTransposes(int orientation);

// The EXIF block of one Orientation entry (big-endian TIFF structure), and
// the orientation an EXIF block holds (0 when it holds none).
std::string exifOrientationBlock(int orientation);
int exifOrientation(const uint8_t* exif, size_t size);

} // namespace ctconv
