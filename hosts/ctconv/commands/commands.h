// SPDX-License-Identifier: MIT
// The commands of ctconv, as main dispatches them.
#pragma once

#include <string>
#include <vector>

#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/commands/options.h"
#include "hosts/ctconv/commands/progress.h"

namespace ctconv {

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1; // some file could not be converted
constexpr int kExitUsage = 2;

enum class Direction { Decode, Encode };

struct BatchOptions {
    Direction direction = Direction::Decode;
    int jobs = 1;
    std::string extension; // without the dot
    std::string outDir;    // empty: each output beside its input
    std::vector<std::string> inputs;
    ProgressMode progress = ProgressMode::Auto;
    bool quiet = false; // errors only (and the summary)
    DecodeOptions decode;
    EncodeOptions encode;
    // --threads: the threads the whole batch may use, 0 for one a processor.
    // Each file converted at once gets a share, for its writer and its colour
    // conversion.
    int threads = 0;
};

// The output a batch writes for an input: the input's name without its folder
// and last extension, in outDir, with the new extension.
std::string batchOutputName(const std::string& input, const std::string& outDir,
                            const std::string& extension);

// Probes every file and prints a line for each (JSON Lines with --json); a
// file that fails is reported (on stderr in text, as an error record in JSON)
// and the others go on. Returns the exit status.
int runInfo(const Module& module, const Options& options);

// Makes every check of each file (folders walked with -r), a line each and a
// verdict (JSON Lines with --json), and a summary on stderr ("3 whole, 1 with
// warnings, 1 damaged"). Exit status 1 when any file is damaged.
int runInspect(const Module& module, const Options& options);

// Changes the header fields the options give (resolution, name, scan
// direction) in each file, through a copy beside it that replaces it only
// when whole; the pixel data is kept byte for byte. A file that does not
// probe is refused. Returns the exit status.
int runSet(const Module& module, const Options& options);
// One file of runSet: the outcome, with its notes, for the caller to report.
Failure setFile(const Module& module, const std::string& file, const Options& options);

// Converts every input on `jobs` threads through the one module; a file that
// fails is reported and the others go on, and with more than one input a
// summary line ends the run ("12 converted, 1 failed"). The output folder is
// made, with its parents, when missing and some input can be read, and taken
// away again when nothing was converted. Returns the exit status.
int runBatch(const Module& module, const BatchOptions& options);

} // namespace ctconv
