// SPDX-License-Identifier: MIT
// ctconv: probes, decodes and encodes Scitex CT files through the filter
// module, as any host of the module would.
//
//   ctconv info [--json] FILE...
//   ctconv inspect [--json] [--pixels] [-r] PATH...
//   ctconv set [--resolution X[xY]] [--name TEXT] [--orientation N] FILE...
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
#include "hostcore/separations.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/commands/options.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/commands/progress.h"
#include "hosts/ctconv/commands/signals.h"
#include "hosts/ctconv/commands/streams.h"
#include "hosts/ctconv/commands/windows_start.h"

namespace ctconv {

namespace {

// The installed module, relative to the installed ctconv's folder.
constexpr const char kInstalledModule[] = CT_CTCONV_INSTALLED_MODULE;

// A usage mistake: what is wrong, in one line, and where to read more.
int usageError(const std::string& message) {
    fprintf(stderr, "ctconv: %s\nTry 'ctconv --help'.\n", printable(message).c_str());
    return kExitUsage;
}

// The lines of an outcome, as --quiet leaves them: its failure only.
void report(const Failure& outcome, bool quiet, Progress* progress) {
    Failure shown = outcome;
    if (quiet) {
        shown.notes.clear();
    }
    for (const std::string& line : outcomeLines(shown)) {
        progress->message(line);
    }
}

// The extension of the file written for standard output: --to's, and for
// encode, whose outputs are all Scitex CT files, sct when none is given.
std::string standardOutputExtension(const Options& options) {
    if (!options.extension.empty()) {
        return options.extension;
    }
    return "sct";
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
        batch.quiet = options.quiet;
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
    std::string input = options.operands[0];
    std::string output = options.operands[1];
    StandardInput standardInput;
    StandardOutput standardOutput;
    std::string error;
    if (isStandardStream(input)) {
        if (!standardInput.read(options.maxMemory, &error)) {
            fprintf(stderr, "ctconv: %s: %s\n", kStandardInputName, printable(error).c_str());
            return kExitFailure;
        }
        input = standardInput.path();
    }
    if (isStandardStream(output)) {
        if (!standardOutput.begin(standardOutputExtension(options), &error)) {
            fprintf(stderr, "ctconv: %s: %s\n", kStandardOutputName, printable(error).c_str());
            return kExitFailure;
        }
        output = standardOutput.path();
    }
    Progress progress(progressStyle(options.progress), 1);
    progress.setTotalBytes(fileBytes(input));
    const std::string shownInput =
        isStandardStream(options.operands[0]) ? kStandardInputName : options.operands[0];
    ProgressFile rows(&progress, shownInput, fileBytes(input));
    Failure outcome = decode ? decodeFile(module, input, output, decodeOptions, &rows)
                             : encodeFile(module, input, output, options.encode, &rows);
    rows.done();
    if (!outcome.failed() && isStandardStream(options.operands[1])) {
        // A CT file's name text holds the name it was saved under: none here.
        if (!decode) {
            ct::client::writeHeaderName(output, output, "", &outcome);
        }
        if (!outcome.failed() && !standardOutput.send(&error)) {
            fail(&outcome, output, error);
        }
    }
    renameInOutcome(&outcome, standardInput.path(), kStandardInputName);
    renameInOutcome(&outcome, output,
                    isStandardStream(options.operands[1]) ? kStandardOutputName : output);
    report(outcome, options.quiet, &progress);
    return !outcome.failed() ? kExitSuccess : kExitFailure;
}

int dispatch(const Module& module, const Options& options, const ColourChoice& colour) {
    switch (options.command) {
    case Command::Info:
        return runInfo(module, options);
    case Command::Inspect:
        return runInspect(module, options);
    case Command::Set:
        return runSet(module, options);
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
        fputs(usageText().c_str(), stdout);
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
    if (options.command == Command::Decode || options.command == Command::Encode ||
        options.command == Command::Set) {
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
