// ctconv: probes, decodes and encodes Scitex CT files through the filter
// module, as any host of the module would.
//
//   ctconv info [--json] FILE...
//   ctconv decode [--progress|--quiet] [--allow-truncated] IN.sct
//   OUT.(png|ppm|tif|tiff) ctconv encode [--progress|--quiet]
//   IN.(png|ppm|tif|tiff) OUT.sct ctconv decode|encode [options] -j N --to EXT
//   --out-dir DIR IN...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/images.h"
#include "cli/progress.h"

namespace ctconv {

namespace {

// Parses the command line, loads the filter module and hands the files to the probing, single-file
// or batch functions, then turns their outcomes into the exit status. The argument checks in run
// come before the module is loaded, so a usage error costs no load. Options may stand before,
// between or after the operands, up to a bare "--". Giving a thread count, --to or --out-dir
// switches to batch mode, which needs both of the last two; otherwise decode and encode take
// exactly one input and one output. Once loaded, the module is unloaded after the work, whether or
// not that succeeded.
const char kUsage[] = "usage: ctconv info [--json] FILE...\n"
                      "       ctconv decode [--progress|--quiet] [--allow-truncated] IN.sct "
                      "OUT.(png|ppm|tif|tiff)\n"
                      "       ctconv encode [--progress|--quiet] IN.(png|ppm|tif|tiff) OUT.sct\n"
                      "       ctconv decode|encode [--progress|--quiet] -j N --to EXT --out-dir "
                      "DIR IN...\n";

// More threads than this only queue on the module's file reads.
constexpr long kMaxJobs = 256;

// Returns the exit status so that a caller can print the message and leave in one return
// statement.
int usageError(const std::string& message) {
    fprintf(stderr, "ctconv: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so the line is always valid JSON.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // Where plain char is signed, bytes from 0x80 up would be negative and fall into the
        // control character branch.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (c >= 8 && c <= 13 && kShort[c - 8] != nullptr) {
                out += kShort[c - 8];
            } else {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The length of a well-formed UTF-8 sequence starting here, or 0.
            size_t length = 0;
            uint32_t point = 0;
            // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF. These
            // and stray continuation bytes leave the length at 0 and so count as invalid.
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
                point = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                point = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                point = c & 0x07;
            }
            // Testing the length first keeps text[i + k] inside the string when a sequence is cut
            // off at its end.
            bool valid = length > 0 && i + length <= n;
            for (size_t k = 1; valid && k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                valid = (next & 0xC0) == 0x80;
                // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and
                // then 0x20AC, the euro sign.
                point = (point << 6) | (next & 0x3F);
            }
            // The right bit pattern is not enough: values that fit a shorter sequence, surrogates
            // and values past U+10FFFF are refused. ED A0 80, for example, gives 0xD800, a
            // surrogate.
            valid = valid &&
                    !(length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) &&
                    !(length == 4 && (point < 0x10000 || point > 0x10FFFF));
            if (valid) {
                out.append(text, i, length);
                i += length;
            } else {
                out += "\\ufffd";
                // Steps over one byte, not the whole supposed sequence, so that what follows is
                // looked at afresh. E2 82 followed by a quote gives two replacement characters and
                // then an escaped quote; the quote is not swallowed.
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

// A file that cannot be probed does not stop the rest, but one failure is enough to make the final
// status a failure.
int runInfo(const Module& module, const std::vector<std::string>& files, bool json) {
    int status = kExitSuccess;
    for (const std::string& file : files) {
        Probe probe;
        const Outcome outcome = probeFile(module, file, &probe);
        if (!outcome.ok) {
            // Sends out the lines of earlier files first, so that results and errors keep the
            // order of the files when both streams go to the same place.
            fflush(stdout);
            fprintf(stderr, "ctconv: %s: %s\n", outcome.file.c_str(), outcome.message.c_str());
            status = kExitFailure;
            continue;
        }
        const FileInformation& info = probe.info;
        if (json) {
            // One object a line. jsonString supplies the quotes itself, so its %s stands without
            // any.
            printf("{\"file\":%s,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,"
                   "\"xResolution\":%d,\"yResolution\":%d,\"format\":%s}\n",
                   jsonString(file).c_str(), info.width, info.height, info.bitsPerPixel,
                   info.xResolution, info.yResolution, jsonString("Scitex CT").c_str());
        } else {
            printf("%s: %dx%d, %d bpp, %dx%d ppi\n", file.c_str(), info.width, info.height,
                   info.bitsPerPixel, info.xResolution, info.yResolution);
        }
    }
    // printf may leave its text in the buffer, so a write error can first show here.
    if (fflush(stdout) != 0) {
        fprintf(stderr, "ctconv: standard output: write failed\n");
        status = kExitFailure;
    }
    return status;
}

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool optionValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
                 std::string* value) {
    // In the two-argument form *i is moved onto the value, so that the caller's loop steps past
    // it. False means that the value is missing or that the argument is another option.
    const std::string& arg = args[*i];
    if (arg == name) {
        if (*i + 1 >= args.size()) {
            return false;
        }
        *value = args[++*i];
        return true;
    }
    // The comparison takes in the "=", so a longer name that merely begins alike does not match.
    // For "--to=png" five characters are compared and "png" remains.
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

// Recognises both forms without taking the value, so that an option lacking its value gets its own
// message and not the one for unknown options.
bool isOption(const std::string& arg, const std::string& name) {
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        return usageError("no command given");
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        fputs(kUsage, stdout);
        return kExitSuccess;
    }
    const bool info = command == "info";
    const bool decode = command == "decode";
    const bool encode = command == "encode";
    if (!info && !decode && !encode) {
        return usageError("unknown command '" + command + "'");
    }

    std::vector<std::string> args(argv + 2, argv + argc);
    std::vector<std::string> operands;
    bool json = false;
    bool batch = false;
    ProgressMode progress = ProgressMode::Auto;
    BatchOptions batchOptions;
    DecodeOptions decodeOptions;
    for (size_t i = 0; i < args.size(); ++i) {
        // Stays on the option itself even when i is moved on to its value below, so the messages
        // can still name it.
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--") {
            // After "--" even names that begin with a dash are operands.
            operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // An empty argument and a lone "-" are too short to be options and count as operands.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return kExitSuccess;
        } else if (info && arg == "--json") {
            json = true;
        } else if (!info && arg == "--progress") {
            progress = ProgressMode::Always;
        } else if (!info && (arg == "--quiet" || arg == "-q")) {
            progress = ProgressMode::Never;
        } else if (decode && arg == "--allow-truncated") {
            decodeOptions.allowTruncated = true;
        } else if (!info && (arg.compare(0, 2, "-j") == 0 || isOption(arg, "--jobs"))) {
            if (arg == "-j" || arg == "--jobs") {
                if (i + 1 >= args.size()) {
                    return usageError(arg + " needs a number of threads");
                }
                value = args[++i];
            } else {
                // sizeof counts the terminating null, so it is 7, the length of "--jobs=":
                // "--jobs=8" leaves "8".
                value = arg[1] == 'j' ? arg.substr(2) : arg.substr(sizeof "--jobs");
            }
            char* end = nullptr;
            const long jobs = strtol(value.c_str(), &end, 10);
            // strtol must stop at the end of the text, so "8x" is refused. A number too large for
            // a long comes back as LONG_MAX and fails the upper bound.
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > kMaxJobs) {
                return usageError("-j needs a number of threads from 1 to " +
                                  std::to_string(kMaxJobs) + ", not '" + value + "'");
            }
            batchOptions.jobs = static_cast<int>(jobs);
            // A thread count alone also selects batch mode, so --to and --out-dir are then
            // demanded after the loop.
            batch = true;
        } else if (!info && isOption(arg, "--to")) {
            if (!optionValue(args, &i, "--to", &value) || value.empty()) {
                return usageError("--to needs an extension");
            }
            // ".png" and "png" mean the same. A lone "." becomes empty here and is refused after
            // the loop as a missing --to.
            if (value[0] == '.') {
                value.erase(0, 1);
            }
            batchOptions.extension = value;
            batch = true;
        } else if (!info && isOption(arg, "--out-dir")) {
            if (!optionValue(args, &i, "--out-dir", &value) || value.empty()) {
                return usageError("--out-dir needs a folder");
            }
            batchOptions.outDir = value;
            batch = true;
        } else {
            return usageError("unknown option '" + arg + "' for " + command);
        }
    }

    if (info) {
        if (operands.empty()) {
            return usageError("info needs at least one file");
        }
    } else if (batch) {
        if (batchOptions.extension.empty() || batchOptions.outDir.empty()) {
            return usageError("batch mode needs both --to EXT and --out-dir DIR");
        }
        if (operands.empty()) {
            return usageError(command + " needs at least one input file");
        }
        // formatFromExtension is given a file name, so "png" is checked as "x.png". A bad
        // extension is thus refused once, before any input is opened.
        if (decode && formatFromExtension("x." + batchOptions.extension) == ImageFormat::Unknown) {
            return usageError("decode writes png, ppm, tif or tiff, not '" +
                              batchOptions.extension + "'");
        }
    } else {
        if (operands.size() != 2) {
            return usageError(command + " needs an input and an output file");
        }
        if (decode && formatFromExtension(operands[1]) == ImageFormat::Unknown) {
            return usageError(operands[1] +
                              ": unknown output format (use .png, .ppm, .tif or .tiff)");
        }
    }

    captureUmask();
    Module module;
    std::string error;
    if (!ct::client::loadModule(modulePath(), &module, &error)) {
        fprintf(stderr, "ctconv: %s\n", error.c_str());
        return kExitFailure;
    }
    int status = kExitSuccess;
    if (info) {
        status = runInfo(module, operands, json);
    } else if (batch) {
        batchOptions.direction = decode ? Direction::Decode : Direction::Encode;
        batchOptions.inputs = operands;
        batchOptions.progress = progress;
        batchOptions.decode = decodeOptions;
        status = runBatch(module, batchOptions);
    } else {
        // Lives in this block only, so it is gone before the module is unloaded.
        Progress rows(progressWanted(progress));
        const Outcome outcome =
            decode ? decodeFile(module, operands[0], operands[1], decodeOptions, &rows)
                   : encodeFile(module, operands[0], operands[1], &rows);
        if (!outcome.ok) {
            rows.message("ctconv: " + outcome.file + ": " + outcome.message);
            status = kExitFailure;
        }
    }
    // The branches above record a failure in status instead of returning, so this is reached after
    // failures too.
    ct::client::unloadModule(&module);
    return status;
}

} // namespace

} // namespace ctconv

int main(int argc, char** argv) {
    return ctconv::run(argc, argv);
}
