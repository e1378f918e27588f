// ctconv's side of the boundary with the filter module: loading it, turning
// its statuses into words, and the conversions it drives through it.
#pragma once

#include <stdint.h>

#include <string>

#include "cli/colour.h"
#include "client/module.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"

namespace ctconv {

// The module as ctconv uses it: loaded once through the kernel, its three
// operations resolved by name.
using Module = ct::client::Module;
using ct::client::statusWords;

// Where the module is looked for: $CTFILTER_MODULE when set, otherwise the
// module beside the ctconv executable.
std::string modulePath();

// The outcome of one file's conversion: on failure, the file the message is
// about (input or output) and what went wrong, in words.
struct Outcome {
    bool ok = true;
    std::string file;
    std::string message;
};
Outcome failure(const std::string& file, const std::string& message);

// What the probe reports, with what the host reads of the file itself.
struct Probe {
    FileInformation info{};
    int32_t separations = 0; // 3 (RGB) or 4 (CMYK)
    int64_t dataSize = 0;    // bytes after the header
};
// Opens the file through the kernel, probes it with fltInfo and closes it.
Outcome probeFile(const Module& module, const std::string& path, Probe* probe);

class Progress;

struct DecodeOptions {
    // Decode a file whose pixel data is shorter than its header needs; the
    // missing rows come out as the module delivers them (zeros).
    bool allowTruncated = false;
    // The colour settings CMYK files decode through; with keepCmyk they come
    // out as CMYK TIFF.
    ColourChoice colour;
};

// Decodes a Scitex CT file to PNG, PPM or TIFF (chosen by the output's
// extension). The output is written under a temporary name beside it and
// renamed on success; nothing is left under either name on failure.
Outcome decodeFile(const Module& module, const std::string& input, const std::string& output,
                   const DecodeOptions& options, Progress* rows);

struct EncodeOptions {
    // The colour settings CMYK TIFF input is converted to RGB through.
    ColourChoice colour;
};

// Encodes a PNG, PPM or TIFF file (recognised by its content) as a Scitex CT
// file. The module creates the output under exactly the given name; what a
// failed save left there is removed.
Outcome encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, Progress* rows);

// The permission bits a new file gets (0666 less the umask), read once at
// start-up before any thread runs.
void captureUmask();
unsigned newFileMode();

} // namespace ctconv
