// SPDX-License-Identifier: MIT
// The resolution of a Scitex CT file, as every host of ours reads, shows and
// writes it.
//
// Read: from the header's physical sizes and units, in double precision (the
// module's fltInfo truncates, as its callers expect). A resolution that is not
// positive and finite in either direction is unknown: hosts say so in words,
// give null, and write none into their outputs.
//
// Written: into the physical sizes of a saved file, in inches, with digits
// the module's truncating probe reads back as the intended whole pixels per
// inch (base/format/ctformat.h, formatPhysicalSize), after the input's resolution was
// rounded to hundredths of a pixel per inch.
#pragma once

#include <stdint.h>

#include <string>

#include "hostcore/failure.h"

namespace ct::client {

struct Resolution {
    double x = 0.0; // pixels per inch, across
    double y = 0.0; // down
    // Both directions positive and finite.
    bool known() const;
};

// The resolution a whole header (CT_FILE_HEADER_SIZE bytes) gives; unknown
// when a size or a count does not parse, or a quotient is not positive and
// finite.
Resolution headerResolution(const uint8_t* header);

// A resolution given by a host's user or read from an input image (PNG pHYs,
// TIFF tags, Pillow's dpi): rounded to hundredths of a pixel per inch. Unknown
// when either value is not positive and finite, or above 1,000,000 ppi.
Resolution roundedResolution(double x, double y);

// One value as shown: at most two decimals, trailing zeros dropped, "." as
// the decimal point in every locale ("300", "96.01", "4464.84").
std::string resolutionNumber(double ppi);

// "300x300 ppi", or "resolution unknown".
std::string resolutionText(const Resolution& resolution);

// The value of an --resolution option: "X" (both directions) or "XxY", in
// pixels per inch, each above 0 and at most 1,000,000. False with the reason
// in *error.
bool parseResolutionOption(const std::string& text, Resolution* resolution, std::string* error);

// Writes the physical sizes of a width x height image at `resolution` (in
// inches, units 1) into the header of the file at `path`, leaving every other
// byte as it is. Nothing is written when the resolution is unknown (true).
// False with "write failed: ..." in *failure (about `file`).
// With units 0 the sizes are written in millimetres (units 0), with digits
// the module's probe reads back the same way.
bool writeResolution(const std::string& path, const std::string& file, int32_t width,
                     int32_t height, const Resolution& resolution, Failure* failure,
                     uint8_t units = 1);

// The 29 bytes a known resolution puts into a header at CT_FILE_UNITS_OFFSET
// onwards (units, then the separation count and mask left as `header` holds
// them, then both physical sizes). False, header untouched, when the
// resolution is unknown or a size cannot be written (a count not positive).
// With units 0, the sizes in millimetres and the units byte 0.
bool putResolution(uint8_t* header, int32_t width, int32_t height, const Resolution& resolution,
                   uint8_t units = 1);

// The physical size of `pixels` pixels at `centiPpi` hundredths of a pixel
// per inch, in millimetres: "+", then ".DDDDDDDDE+XX", the largest such value
// strictly below 25.4 x pixels / ppi, so that the module's probe (which
// multiplies by 1 / 25.4) gives back the whole pixels per inch. False, the
// field untouched, as for the inch form (base/format/ctformat.h).
bool formatPhysicalSizeMillimetres(int32_t pixels, int64_t centiPpi, char* field);

} // namespace ct::client
