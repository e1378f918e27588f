// SPDX-License-Identifier: MIT
// ctconv's two conversions through the filter module, and their settings.
// The module is found and loaded by the host core (hostcore/locate.h,
// hostcore/module.h); files are read and saved through its reader and saver
// (hostcore/reader.h, hostcore/saver.h). Outcomes are in outcome.h, printable
// names in printable.h, the checks of the files given in files.h.
#pragma once

#include <stdint.h>

#include <string>

#include "hostcore/module.h"
#include "hostcore/resolution.h"
#include "hostcore/words.h"
#include "hosts/ctconv/commands/colour.h"
#include "hosts/ctconv/commands/outcome.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

// The module as ctconv uses it: loaded once through the kernel, its three
// operations resolved by name.
using Module = ct::client::Module;
using ct::client::statusWords;

class ProgressFile;

struct DecodeOptions {
    // Decode a file whose pixel data is shorter than its header needs; the
    // missing rows come out as the module delivers them (zeros), with a
    // warning naming them.
    bool allowTruncated = false;
    // How PNG and TIFF output is compressed, and the threads a file's writer
    // may use.
    Compression compression;
    // The colour settings CMYK files decode through; with keepCmyk they come
    // out as CMYK TIFF.
    ColourChoice colour;
    // --auto-orient: the pixels turned as the scan direction says, and no
    // orientation recorded in the output.
    bool autoOrient = false;
};

struct EncodeOptions {
    // The most bytes an input image that must be held whole (interlaced PNG;
    // with autoOrient, a TIFF whose orientation swaps or flips its rows, a
    // PNG or CT input turned) may take; larger ones
    // are refused. The default is the image readers' own.
    int64_t maxMemory = ReaderSettings{}.maxMemory;
    // The colour settings CMYK TIFF input is converted to RGB through.
    ColourChoice colour;
    // --resolution: written into the file whatever the input gives (unknown
    // when not given: the input's own, where it has one).
    ct::client::Resolution resolution;
    // --pad: a pad byte after every separation line of an odd width.
    bool pad = false;
    // --keep-gray: a gray (one separation) file from gray input;
    // --keep-cmyk: a CMYK file from 8-bit CMYK TIFF input.
    bool keepGray = false;
    bool keepCmyk = false;
    // --name: the header's name field (UTF-8, checked to fit); otherwise the
    // input's own title, else what the module records.
    bool nameGiven = false;
    std::string name;
    // --orientation: the scan direction byte, as a TIFF/EXIF orientation (1
    // to 8); 0: the input's own (a TIFF's Orientation tag, a PNG's eXIf).
    int orientation = 0;
    // --auto-orient: the input's rows turned as its orientation says (a
    // TIFF's Orientation tag, a PNG's eXIf, a CT input's scan direction), and
    // no scan direction recorded but --orientation's.
    bool autoOrient = false;
};

// Decodes a Scitex CT file to PNG, PPM, PGM or TIFF (chosen by the output's
// extension). Like every output, the file is written under a hidden
// temporary beside it and put in place only when complete (output.h).
Failure decodeFile(const Module& module, const std::string& input, const std::string& output,
                   const DecodeOptions& options, ProgressFile* rows);

// Encodes a PNG, PPM or TIFF file (recognised by its content) as a Scitex CT
// file. ctconv begins the replacement of the output itself (output.h), so the
// file is written under a hidden temporary until the save and the input are
// whole, through the host core's one save call (hostcore/save.h), which picks
// the module's save or its own writer. An input that fails stops the save at
// its next row.
Failure encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, ProgressFile* rows);

} // namespace ctconv
