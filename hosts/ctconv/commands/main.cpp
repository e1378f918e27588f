// SPDX-License-Identifier: MIT
// ctconv: probes, decodes and encodes Scitex CT files through the filter
// module, as any host of the module would.
//
//   ctconv info [--json] FILE...
//   ctconv decode [--progress|--quiet] [--allow-truncated] [COLOUR] IN.sct
//                 OUT.(png|ppm|pgm|tif|tiff)
//                 [--png-level 0-9] [--tiff-compression none|lzw|deflate] [--threads N]
//   ctconv encode [--progress|--quiet] [--max-memory BYTES] [COLOUR] IN.(png|ppm|pgm|tif|tiff)
//                 OUT.(sct|ct)
//   ctconv decode|encode [options] -j N --to EXT --out-dir DIR IN...
//   ctconv --version
//
// The command line is parsed into an options record (hosts/ctconv/commands/options.cpp)
// and validated; a command that writes files then has its interrupts taken by
// a thread of their own before any other starts (hosts/ctconv/commands/signals.h); only
// then is the module loaded and the command run.
#include <stdio.h>

#include <string>

#include "hostcore/locate.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/commands/options.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/commands/progress.h"
#include "hosts/ctconv/commands/signals.h"
#include "hosts/ctconv/commands/windows_start.h"

namespace ctconv {

namespace {

// The installed module, relative to the installed ctconv's folder.
constexpr const char kInstalledModule[] = CT_CTCONV_INSTALLED_MODULE;

int usageError(const std::string& message) {
    fprintf(stderr, "ctconv: %s\n%s", printable(message).c_str(), kUsage);
    return kExitUsage;
}

// decode or encode of one file, or of a batch, with the colour settings the
// options made.
int runConversion(const Module& module, const Options& given, const ColourChoice& colour) {
    Options options = given;
    options.decode.colour = colour;
    options.encode.colour = colour;
    const bool decode = options.command == Command::Decode;
    DecodeOptions decodeOptions = options.decode;
    decodeOptions.compression.threads = threadsPerFile(options);
    if (options.batch) {
        BatchOptions batch;
        batch.direction = decode ? Direction::Decode : Direction::Encode;
        batch.jobs = options.jobs;
        batch.extension = options.extension;
        batch.outDir = options.outDir;
        batch.inputs = options.operands;
        batch.progress = options.progress;
        batch.decode = decodeOptions;
        batch.encode = options.encode;
        batch.threads = options.threads;
        return runBatch(module, batch);
    }
    // One file: the whole budget for its writer and, when given, for its
    // colour conversion too.
    if (options.threads > 0) {
        colourSetThreads(options.threads);
    }
    const std::string& input = options.operands[0];
    const std::string& output = options.operands[1];
    Progress rows(progressWanted(options.progress));
    const Outcome outcome = decode ? decodeFile(module, input, output, decodeOptions, &rows)
                                   : encodeFile(module, input, output, options.encode, &rows);
    for (const std::string& line : outcomeLines(outcome)) {
        rows.message(line);
    }
    return !outcome.failed() ? kExitSuccess : kExitFailure;
}

int dispatch(const Module& module, const Options& options, const ColourChoice& colour) {
    switch (options.command) {
    case Command::Info:
        return runInfo(module, options);
    case Command::Decode:
    case Command::Encode:
        return runConversion(module, options, colour);
    case Command::Help:
    case Command::Version:
        break;
    }
    return kExitSuccess;
}

int run(int argc, char** argv) {
    Options options;
    const ParseResult parsed = parseOptions(argc, argv, &options);
    if (parsed.kind == ParseResult::UsageError) {
        return usageError(parsed.message);
    }
    if (parsed.kind == ParseResult::Help) {
        fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (options.command == Command::Version) {
        fputs(kVersionLine, stdout);
        return kExitSuccess;
    }
    if (const std::string fault = validateOptions(options); !fault.empty()) {
        return usageError(fault);
    }

    // Only the commands that write files take interrupts (to remove their
    // temporaries), before any thread of theirs starts; info writes nothing,
    // and keeps the signals' default action without the cost of a thread.
    if (options.command == Command::Decode || options.command == Command::Encode) {
        takeInterrupts();
    }

    // The profiles are read and checked before any file is touched.
    ColourRun colour;
    std::string colourError;
    if ((options.command == Command::Decode || options.command == Command::Encode) &&
        !colour.start(options.colour, &colourError)) {
        fprintf(stderr, "ctconv: %s\n", printable(colourError).c_str());
        return kExitFailure;
    }
    Module module;
    std::string error;
    if (!ct::client::loadModule(
            ct::client::findModule(ct::client::CallingBinary::Program, kInstalledModule), &module,
            &error)) {
        fprintf(stderr, "ctconv: %s\n", error.c_str());
        return kExitFailure;
    }
    const int status = dispatch(module, options, colour.choice());
    ct::client::unloadModule(&module);
    return status;
}

} // namespace

} // namespace ctconv

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    return ctconv::runWithWideArguments(argc, argv, ctconv::run);
}
#else
int main(int argc, char** argv) {
    return ctconv::run(argc, argv);
}
#endif
