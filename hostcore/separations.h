// SPDX-License-Identifier: MIT
// The Scitex CT files the module does not handle, read and written by the
// host core itself with the same statement of the format (base/format/ctformat.h):
// one-separation (gray) files read, and gray, CMYK and padded RGB files
// written.
//
// Written files carry the header the module's saver writes, but for the
// separation count and mask (1 and 8 for gray, 4 and 15 for CMYK, as other
// writers give them) and, where the image's resolution is known, the
// physical sizes in inches. Gray samples are stored as they are, CMYK ones as
// 255 minus the ink. With `pad`, every separation line of an odd width
// carries one pad byte (0), as ImageMagick and DevIL expect; even widths are
// never padded. Rows are pulled from a source one at a time and written as
// they come, so memory does not grow with the image.
#pragma once

#include <stdint.h>

#include <string>

#include "base/interface/records.h"
#include "hostcore/failure.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hostcore/saver.h"

namespace ct::client {

// A whole header of a one-separation file, checked as the module's probe
// checks the others: the tag (either letter), units 0 or 1, one separation,
// mask 0 and a positive byte, "+" signs, pixel counts and nonzero physical
// sizes that parse. True with `info` filled as the probe fills it (8 bits a
// pixel, resolutions truncated, the module's format identifier); false leaves
// the module's own refusal standing.
bool probeGray(const uint8_t* header, FileInformation* info);

// Streams the rows of a one-separation file read from `source` into the
// sink: width bytes a row, top to bottom, the line length chosen by the
// format's rule from `dataSize`. Bytes past the end of the file come out as
// zeros (a cut file read under ReadLimits::allowTruncated).
bool readGrayRows(const ReadSource& source, const std::string& path, int32_t width, int32_t height,
                  int64_t dataSize, RowSink* sink, Failure* failure);

enum class SeparationKind {
    Gray, // rows of width bytes
    Rgb,  // rows of width pixels, blue, green, red (as RowSource gives them)
    Cmyk, // rows of width pixels of four inks, cyan, magenta, yellow, black
};

// The kind of file a save asked to keep gray or CMYK writes (RGB otherwise).
inline SeparationKind separationKind(bool keepGray, bool keepCmyk) {
    return keepGray ? SeparationKind::Gray : keepCmyk ? SeparationKind::Cmyk : SeparationKind::Rgb;
}

// What a file the host core writes itself holds: its kind and size, pad
// bytes, the physical sizes' resolution and units, the name text and the
// scan direction.
struct SeparationLayout {
    SeparationKind kind = SeparationKind::Gray;
    int32_t width = 0;
    int32_t height = 0;
    bool pad = false;
    Resolution resolution; // unknown: the module's fixed sizes, in millimetres
    // The header's name text; empty: the output's name, as the module's
    // saver records it.
    std::string name;
    uint8_t units = 1;         // of a known resolution's sizes: 1 inches, 0 millimetres
    uint8_t scanDirection = 0; // the scan direction byte
};

// The bytes of one row a source fills for a kind: 1, 3 or 4 a pixel.
int32_t sourcePixelBytes(SeparationKind kind);

// The header of the file a plan describes, with `name` in its name field.
void separationHeader(const std::string& name, const SeparationLayout& plan, uint8_t* header);

// Writes the file into the replacement the host has begun (its temporary, or
// the name itself), its rows from `source` (RowSource::row gets a buffer of
// width x sourcePixelBytes bytes). The name field holds plan.name, or the
// output's name when that is empty. Does not commit. False with *failure filled.
bool writeSeparations(Replacement* output, const SeparationLayout& plan, RowSource* source,
                      Failure* failure);

// Puts `name` into the name text of the header of the file at `path` (cut
// to the field, zero after its end), for a file written under a name other
// than the one the user gave (a host's private temporary). False with
// "write failed: ..." in *failure (about `file`).
bool writeHeaderName(const std::string& path, const std::string& file, const std::string& name,
                     Failure* failure);

// Begins the replacement of `name`, writes the file and commits it. False
// with *failure filled, a file already under the name untouched.
bool saveSeparations(const std::string& name, const SeparationLayout& plan, RowSource* source,
                     Failure* failure);

} // namespace ct::client
