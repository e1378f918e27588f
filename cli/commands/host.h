// SPDX-License-Identifier: MIT
// ctconv's side of the boundary with the filter module: loading it, turning
// its statuses into words, and the conversions it drives through it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "cli/commands/colour.h"
#include "cli/formats/images.h"
#include "client/module.h"
#include "client/words.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"

namespace ctconv {

// The module as ctconv uses it: loaded once through the kernel, its three
// operations resolved by name.
using Module = ct::client::Module;
using ct::client::noPixelsWords;
using ct::client::statusWords;

// Where the module is looked for: $CTFILTER_MODULE when set, otherwise the
// installed module relative to the ctconv executable (../lib/ctfilter/ in
// the installed layout), otherwise the module beside the executable (the
// build tree).
std::string modulePath();

// The outcome of one file's conversion: on failure, the file the message is
// about (input or output) and what went wrong, in words. Notes and warnings
// come either way, each a line of its own ("FILE: note: ...").
struct Outcome {
    bool ok = true;
    std::string file;
    std::string message;
    std::vector<std::string> notes;
};
Outcome failure(const std::string& file, const std::string& message);
// Turns an outcome into a failure, keeping the notes it has gathered.
void fail(Outcome* outcome, const std::string& file, const std::string& message);
void addNote(Outcome* outcome, const std::string& file, const std::string& note);

// The lines that report an outcome on stderr, each "ctconv: ..." and made
// printable: its notes, then its failure.
std::vector<std::string> outcomeLines(const Outcome& outcome);

// Text for a terminal: every control character (and DEL) escaped as \xHH, so
// that a name can never move the cursor or change the terminal's state.
std::string printable(const std::string& text);

// Inputs are read only when they are regular files: a FIFO or a device would
// block a read or never end. Empty, or the refusal in words ("cannot open:
// No such file or directory", "not a regular file").
std::string inputRefusal(const std::string& path);

// True when both names lead to the same file (same device and inode, through
// any links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

// The module's refusal of the Scitex CT file at `path`, in words
// (client/words.h): the file's header is read again, without the kernel,
// once the module has closed it.
std::string refusalWords(const std::string& path, FilterStatus status);

// What the probe reports, with what the host reads of the file itself.
struct Probe {
    FileInformation info{};
    int32_t separations = 0; // 3 (RGB) or 4 (CMYK)
    int64_t dataSize = 0;    // bytes after the header
};
// Checks that the file is a regular one, opens it through the kernel, probes
// it with fltInfo and closes it.
Outcome probeFile(const Module& module, const std::string& path, Probe* probe);

class Progress;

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
};

// The default of --max-memory.
constexpr int64_t kDefaultMaxMemory = int64_t{1} << 30;

struct EncodeOptions {
    // The most bytes an input image that must be held whole (interlaced PNG,
    // a TIFF whose orientation swaps or flips its rows) may take; larger ones
    // are refused.
    int64_t maxMemory = kDefaultMaxMemory;
    // The colour settings CMYK TIFF input is converted to RGB through.
    ColourChoice colour;
};

// Decodes a Scitex CT file to PNG, PPM or TIFF (chosen by the output's
// extension). Like every output, the file is written under a hidden
// temporary beside it and put in place only when complete (cli/commands/output.h).
Outcome decodeFile(const Module& module, const std::string& input, const std::string& output,
                   const DecodeOptions& options, Progress* rows);

// Encodes a PNG, PPM or TIFF file (recognised by its content) as a Scitex CT
// file. The module creates the output under exactly the given name, which the
// kernel turns into a hidden temporary until the save and the input are
// whole; an input that fails stops the save at its next write.
Outcome encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, Progress* rows);

} // namespace ctconv
