// SPDX-License-Identifier: MIT
// ctconv's command line: parsed into one record, then validated, before any
// file is touched.
//
// Every option is one row of the table in hosts/ctconv/commands/options.cpp (its spellings,
// whether it takes a value, the commands it belongs to, and the function that
// stores it here), so adding an option is one row there and one field here.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/commands/progress.h"

namespace ctconv {

enum class Command { Help, Version, Info, Decode, Encode, Inspect, Set };

// Which commands an option belongs to: a set of these bits.
enum CommandSet : unsigned {
    kForInfo = 1u << 0,
    kForDecode = 1u << 1,
    kForEncode = 1u << 2,
    kForConversions = kForDecode | kForEncode,
    kForInspect = 1u << 3,
    kForSet = 1u << 4,
    kForAll = kForInfo | kForDecode | kForEncode | kForInspect | kForSet,
};

// ctconv set: the header fields to change (the resolution is
// Options::encode.resolution).
struct SetOptions {
    bool nameGiven = false;
    std::string name;    // UTF-8, checked to fit the field
    int orientation = 0; // TIFF/EXIF 1 to 8; 0: unchanged
};

struct Options {
    Command command = Command::Help;
    std::string commandName; // as typed, for messages
    std::vector<std::string> operands;

    bool help = false;      // -h or --help among the options
    bool json = false;      // info --json, inspect --json
    bool pixels = false;    // inspect --pixels: every row read through the module
    bool recursive = false; // inspect -r: folders walked
    SetOptions set;
    ProgressMode progress = ProgressMode::Auto;
    DecodeOptions decode;
    ColourOptions colour; // decode and encode: profiles, intent, --bpc, --keep-cmyk
    EncodeOptions encode;

    bool quiet = false;                   // --quiet: errors only
    int64_t maxMemory = int64_t{1} << 30; // --max-memory, for standard input too
    // Batch mode: on as soon as -j or --out-dir is given, or --to with any
    // operands but one input and "-" (standard output in the format --to
    // names).
    bool batch = false;
    int jobs = 1;
    std::string extension; // without the dot
    std::string outDir;

    // --threads: the threads a conversion may use in all, 0 for one a
    // processor. A batch shares them among its -j files; each file's writer
    // compresses on its share.
    int threads = 0;
    bool pngLevelGiven = false;        // --png-level
    bool tiffCompressionGiven = false; // --tiff-compression
};

// The processors this process may run on (at least 1).
int processorCount();
// The threads each file's writer gets: the budget (--threads, or one a
// processor) shared among the files a batch converts at once; at least 1.
int threadsPerFile(const Options& options);

// What parsing found: go on with the record, print the usage (asked for), or
// stop on a usage error (the message, without "ctconv: ").
struct ParseResult {
    enum Kind { Run, Help, UsageError } kind = Run;
    std::string message;
};

// Reads argv into *options. Options and operands may come in any order; "--"
// ends the options. The first fault met, in command-line order, is the one
// reported.
ParseResult parseOptions(int argc, char** argv, Options* options);

// The first fault in a parsed record that parsing alone cannot see (missing
// operands, a batch without its folder, an output format that does not
// exist), or an empty string.
std::string validateOptions(const Options& options);

// Whether an operand stands for standard input or output ("-").
bool isStandardStream(const std::string& operand);
// The name whose extension chooses the output's format: the output's own,
// or "x.EXT" for --to (a batch, or standard output).
std::string outputChoiceName(const Options& options);

// The usage text --help prints, made from the option and format tables.
std::string usageText();

// One option as the usage, the manual page and the completion name it.
struct OptionSpelling {
    std::string name;      // "--out-dir"
    std::string shortName; // "-j", or empty
    unsigned commands;     // CommandSet bits
};
std::vector<OptionSpelling> optionSpellings();
// What --version prints.
extern const char kVersionLine[];

} // namespace ctconv
