// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/options.h"

#include "hostcore/header_facts.h"
#include "hostcore/resolution.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <sstream>

#include "hosts/ctconv/formats/images.h"

namespace ctconv {

// Turns the command line into an Options record, checks it, and builds the usage text from the
// same tables. parseOptions picks a row of kCommands, then passes options to applyOption, which
// finds the matching row of kOptions and calls its setter. Setters judge a value as it arrives;
// faults that depend on the operands or the output format wait for validateOptions, which expects
// a record parseOptions has already filled. Faults travel back as strings, an empty one meaning
// none, and printing is left to the caller. The thread budget for one file is worked out from the
// same record.
const char kVersionLine[] = "ctconv " CTCONV_VERSION "\n";

namespace {

// More threads than this only queue on the module's file reads.
constexpr long kMaxJobs = 256;
// More compression threads than this only wait for the module's rows.
constexpr long kMaxThreads = 256;

// The first word of the command line.
struct CommandDescriptor {
    const char* name;
    Command command;
    unsigned set; // the bit its options are marked with (none for help)
};

// Searched by parseOptions for an exact match with the first argument. A command's bit is compared
// with the commands of each kOptions row, so a new command needs a bit of its own here and in the
// rows it accepts. The rows with 0 are answered before an option is looked up.
const CommandDescriptor kCommands[] = {
    {"info", Command::Info, kForInfo},
    {"decode", Command::Decode, kForDecode},
    {"encode", Command::Encode, kForEncode},
    {"inspect", Command::Inspect, kForInspect},
    {"set", Command::Set, kForSet},
    {"help", Command::Help, 0},
    {"-h", Command::Help, 0},
    {"--help", Command::Help, 0},
    {"--version", Command::Version, 0},
};

// Decides in applyOption whether the next argument is consumed and whether an empty value reaches
// the setter. A setter under Any must therefore deal with an empty string itself, as setJobs does.
enum class Value {
    None,     // a flag: only the exact spelling
    Any,      // "--name VALUE", "--name=VALUE", and for a short name "-n VALUE" and "-nVALUE"
    NonEmpty, // the same, and an empty value counts as none given
};

// One option. Its setter stores the value in the record and returns an empty
// string, or the usage error.
struct OptionDescriptor {
    const char* name;        // the long spelling, "--out-dir"
    const char* shortName;   // "-j", or nullptr
    // Read before the setter is called: with None the setter receives an empty string, which the
    // flag setters ignore.
    Value value;             //
    // An option outside its commands is reported as unknown, just like a misspelt one.
    unsigned commands;       // the commands it belongs to (CommandSet bits)
    // Must not be null unless value is None: applyOption appends it to a std::string, and a null
    // pointer there is undefined behaviour.
    const char* valueNeeded; // for "SPELLING needs ...": "a folder"
    const char* valueName;   // in the usage: "DIR"
    const char* help;        // in the usage: what it does
    // Called once for each time the option appears, in command line order, so a repeated option
    // that simply stores its value keeps the last one.
    std::string (*set)(Options* options, const std::string& value);
};

// parseOptions looks at this flag after each option and stops there, so mistakes later on the line
// are not reported once help is asked for.
std::string setHelp(Options* options, const std::string&) {
    options->help = true;
    return std::string();
}

std::string setJson(Options* options, const std::string&) {
    options->json = true;
    return std::string();
}

constexpr const char kProgressAndQuiet[] = "--progress and --quiet cannot be used together";

// The clash with --quiet is tested in both setters because either option may come first. Never
// stands for an earlier --quiet here, as Always stands for an earlier --progress in setQuiet.
std::string setProgress(Options* options, const std::string&) {
    if (options->progress == ProgressMode::Never) {
        return kProgressAndQuiet;
    }
    options->progress = ProgressMode::Always;
    return std::string();
}

std::string setQuiet(Options* options, const std::string&) {
    if (options->progress == ProgressMode::Always) {
        return kProgressAndQuiet;
    }
    // Two settings for one option: the mode silences progress and is what setProgress tests, while
    // quiet is what the commands test to drop notes.
    options->progress = ProgressMode::Never;
    options->quiet = true;
    return std::string();
}

// A byte count: digits, then K, M or G (powers of 1024), or nothing.
std::string setMaxMemory(Options* options, const std::string& value) {
    const std::string fault =
        "--max-memory needs a number of bytes (with K, M or G), not '" + value + "'";
    char* end = nullptr;
    errno = 0;
    // Stops at the first character that is not a digit, leaving end on the unit. For "64M" number
    // is 64 and end points at "M".
    const unsigned long long number = strtoull(value.c_str(), &end, 10);
    // The first character is tested because strtoull skips leading spaces and accepts a sign: "-1"
    // would otherwise wrap to a huge unsigned number. errno catches a number too large for
    // unsigned long long, which is why it is cleared before the call.
    if (value.empty() || value[0] < '0' || value[0] > '9' || errno != 0) {
        return fault;
    }
    int shift = 0;
    // The whole rest of the value has to be the unit, so "1G" passes and "1GB" is refused.
    const std::string unit = end;
    if (unit == "K" || unit == "k") {
        shift = 10;
    } else if (unit == "M" || unit == "m") {
        shift = 20;
    } else if (unit == "G" || unit == "g") {
        shift = 30;
    } else if (!unit.empty()) {
        return fault;
    }
    // Compared before shifting, since the shift itself could drop high bits unnoticed. With G the
    // limit is INT64_MAX >> 30, or 8589934591; one more would not fit an int64_t after the shift.
    // "64M" passes and becomes 64 << 20, or 67108864.
    if (number > (static_cast<unsigned long long>(INT64_MAX) >> shift)) {
        return fault;
    }
    options->encode.maxMemory = static_cast<int64_t>(number << shift);
    // The same limit is kept twice: the encode copy bounds an input image held whole, this one
    // bounds what is read from standard input.
    options->maxMemory = options->encode.maxMemory;
    return std::string();
}

std::string setAllowTruncated(Options* options, const std::string&) {
    options->decode.allowTruncated = true;
    return std::string();
}

std::string setCmykProfile(Options* options, const std::string& value) {
    options->colour.cmykProfile = value;
    return std::string();
}

std::string setRgbProfile(Options* options, const std::string& value) {
    options->colour.rgbProfile = value;
    return std::string();
}

std::string setIntent(Options* options, const std::string& value) {
    if (!intentByName(value, &options->colour.intent)) {
        return "--intent needs perceptual, relative, saturation or absolute, not '" + value + "'";
    }
    return std::string();
}

std::string setBlackPointCompensation(Options* options, const std::string&) {
    options->colour.blackPointCompensation = true;
    return std::string();
}

// --keep-cmyk and --keep-gray each keep the kind of the inputs that have it,
// so that they go together and one run converts a mixed set of files.
std::string setKeepCmyk(Options* options, const std::string&) {
    // Stored in both records because they are read apart: colourFault checks the colour copy
    // against decode's output format, and encodeFile receives the encode copy.
    options->colour.keepCmyk = true;
    options->encode.keepCmyk = true;
    return std::string();
}

std::string setKeepGray(Options* options, const std::string&) {
    options->encode.keepGray = true;
    return std::string();
}

std::string setPad(Options* options, const std::string&) {
    options->encode.pad = true;
    return std::string();
}

// Pixels per inch, X or XxY, above 0 and at most 1,000,000.
std::string setResolution(Options* options, const std::string& value) {
    std::string fault;
    // Kept in the encode record even for the set command; validateOptions looks there to see
    // whether set was given a resolution. The name and the orientation, by contrast, are stored in
    // both records.
    if (!ct::client::parseResolutionOption(value, &options->encode.resolution, &fault)) {
        return fault;
    }
    return std::string();
}

std::string setPixels(Options* options, const std::string&) {
    options->pixels = true;
    return std::string();
}

std::string setRecursive(Options* options, const std::string&) {
    options->recursive = true;
    return std::string();
}

std::string setAutoOrient(Options* options, const std::string&) {
    options->decode.autoOrient = true;
    options->encode.autoOrient = true;
    return std::string();
}

// The header's name field: Latin-1 text of at most 80 characters.
std::string setName(Options* options, const std::string& value) {
    std::string bytes;
    std::string fault;
    // Called for its verdict alone: the converted bytes are dropped and the text is stored as it
    // was typed.
    if (!ct::client::nameForField(value, &bytes, &fault)) {
        return "--name: " + fault;
    }
    options->encode.name = value;
    // A flag of its own, since an empty string in name could not tell an empty name from none
    // given. --name is a Value::Any option, so an empty value does get as far as this setter.
    options->encode.nameGiven = true;
    options->set.name = value;
    options->set.nameGiven = true;
    return std::string();
}

// A TIFF/EXIF orientation, 1 to 8.
std::string setOrientation(Options* options, const std::string& value) {
    // Exactly one character from 1 to 8, so "06" and "+6" are refused. 0 cannot be typed, which
    // leaves it free to mean that no orientation was given; validateOptions relies on that for
    // set.
    if (value.size() != 1 || value[0] < '1' || value[0] > '8') {
        return "--orientation needs a TIFF/EXIF orientation from 1 to 8, not '" + value + "'";
    }
    options->encode.orientation = value[0] - '0';
    options->set.orientation = value[0] - '0';
    return std::string();
}

std::string setJobs(Options* options, const std::string& value) {
    char* end = nullptr;
    const long jobs = strtol(value.c_str(), &end, 10);
    // An empty value has to be refused here because --jobs is a Value::Any option. *end catches
    // trailing text such as "4x", and a number too large for long comes back as LONG_MAX or
    // LONG_MIN, which the range test refuses without a look at errno.
    if (value.empty() || *end != '\0' || jobs < 1 || jobs > kMaxJobs) {
        return "-j needs a number of threads from 1 to " + std::to_string(kMaxJobs) + ", not '" +
               value + "'";
    }
    options->jobs = static_cast<int>(jobs);
    // Even -j 1 makes a batch, so operandFault will then ask for --to and take every operand as an
    // input.
    options->batch = true;
    return std::string();
}

std::string setExtension(Options* options, const std::string& value) {
    // ".png" and "png" are the same: the dot is dropped because the checks put "x." in front of
    // the extension to form a file name. The batch flag is not set here, since whether --to makes
    // a batch depends on the operands, known only at the end of parseOptions.
    options->extension = value[0] == '.' ? value.substr(1) : value;
    return std::string();
}

std::string setOutDir(Options* options, const std::string& value) {
    options->outDir = value;
    options->batch = true;
    return std::string();
}

std::string setPngLevel(Options* options, const std::string& value) {
    if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
        return "--png-level needs a level from 0 to 9, not '" + value + "'";
    }
    options->decode.compression.pngLevel = value[0] - '0';
    // Remembers that the level was typed, which the level itself cannot show: typing the default
    // is still a fault when the output does not use a level.
    options->pngLevelGiven = true;
    return std::string();
}

std::string setTiffCompression(Options* options, const std::string& value) {
    static const struct {
        const char* name;
        TiffCompression compression;
    } kNames[] = {{"none", TiffCompression::None},
                  {"lzw", TiffCompression::Lzw},
                  {"deflate", TiffCompression::Deflate}};
    // The match is exact, case included; a name not in the table falls through to the fault below.
    for (const auto& known : kNames) {
        if (value == known.name) {
            options->decode.compression.tiff = known.compression;
            options->tiffCompressionGiven = true;
            return std::string();
        }
    }
    return "--tiff-compression needs none, lzw or deflate, not '" + value + "'";
}

std::string setThreads(Options* options, const std::string& value) {
    char* end = nullptr;
    const long threads = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || threads < 1 || threads > kMaxThreads) {
        return "--threads needs a number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
               value + "'";
    }
    // At least 1 once given, so that 0 in the record can mean not given; threadsPerFile then
    // counts the processors instead.
    options->threads = static_cast<int>(threads);
    return std::string();
}

// The one list behind parsing, the usage text and optionSpellings, so a new option needs its
// setter and a row here. The order of the rows is the order in the usage, and also the order of
// the search, where the first row that matches decides.
const OptionDescriptor kOptions[] = {
    {"--help", "-h", Value::None, kForAll, nullptr, nullptr, "this text", setHelp},
    {"--json", nullptr, Value::None, kForInfo | kForInspect, nullptr, nullptr,
     "JSON Lines: one object a file, {\"file\": ..., \"error\": ...} for one that failed", setJson},
    {"--pixels", nullptr, Value::None, kForInspect, nullptr, nullptr,
     "every row read through the module too", setPixels},
    {"--recursive", "-r", Value::None, kForInspect, nullptr, nullptr,
     "folders walked for .sct and .ct files", setRecursive},
    {"--quiet", "-q", Value::None, kForAll, nullptr, nullptr,
     "errors only: no notes, warnings or progress (a batch's summary stays)", setQuiet},
    {"--progress", nullptr, Value::None, kForConversions, nullptr, nullptr,
     "progress even off a terminal, as plain lines", setProgress},
    {"--allow-truncated", nullptr, Value::None, kForDecode, nullptr, nullptr,
     "decode a file cut short (missing rows black)", setAllowTruncated},
    {"--cmyk-profile", nullptr, Value::NonEmpty, kForConversions, "a profile file", "FILE",
     "convert CMYK through this ICC profile (default: $CTCONV_CMYK_PROFILE, else the device "
     "formula; encode: before a TIFF's own)",
     setCmykProfile},
    {"--rgb-profile", nullptr, Value::NonEmpty, kForConversions, "a profile file", "FILE",
     "the RGB profile converted to (default: sRGB, built in)", setRgbProfile},
    {"--intent", nullptr, Value::NonEmpty, kForConversions,
     "perceptual, relative, saturation or absolute", "NAME",
     "perceptual (default), relative, saturation or absolute", setIntent},
    {"--bpc", nullptr, Value::None, kForConversions, nullptr, nullptr, "black-point compensation",
     setBlackPointCompensation},
    {"--keep-cmyk", nullptr, Value::None, kForConversions, nullptr, nullptr,
     "CMYK inputs stay CMYK (decode: to a format that holds inks); others are RGB", setKeepCmyk},
    {"--keep-gray", nullptr, Value::None, kForConversions, nullptr, nullptr,
     "gray inputs stay gray (decode: gray files always do); others are RGB", setKeepGray},
    {"--pad", nullptr, Value::None, kForEncode, nullptr, nullptr,
     "a pad byte after each line of an odd width (ImageMagick reads such files)", setPad},
    {"--resolution", nullptr, Value::NonEmpty, kForEncode | kForSet, "X or XxY pixels per inch",
     "X[xY]", "pixels per inch written into the file (default: the input's)", setResolution},
    {"--name", nullptr, Value::Any, kForEncode | kForSet, "a name", "TEXT",
     "the header's name field, at most 80 Latin-1 characters (default: the input's title)",
     setName},
    {"--orientation", nullptr, Value::NonEmpty, kForEncode | kForSet,
     "a TIFF/EXIF orientation from 1 to 8", "N",
     "the scan direction as a TIFF/EXIF orientation, 1 to 8 (default: the input's)",
     setOrientation},
    {"--auto-orient", nullptr, Value::None, kForConversions, nullptr, nullptr,
     "turn the pixels as the scan direction (encode: the input's orientation) says, record none",
     setAutoOrient},
    {"--max-memory", nullptr, Value::NonEmpty, kForAll, "a number of bytes", "BYTES",
     "the most an input held whole, or standard input, may take (default 1G; K, M, G)",
     setMaxMemory},
    {"--jobs", "-j", Value::Any, kForConversions, "a number of threads", "N",
     "a batch: files converted at once", setJobs},
    {"--to", nullptr, Value::NonEmpty, kForConversions, "an extension", "EXT",
     "the outputs' format: each beside its input, or in --out-dir", setExtension},
    {"--out-dir", nullptr, Value::NonEmpty, kForConversions, "a folder", "DIR",
     "the folder a batch writes to (made when missing)", setOutDir},
    {"--png-level", nullptr, Value::NonEmpty, kForDecode, "a level from 0 to 9", "0-9",
     "zlib level of PNG output (default 6)", setPngLevel},
    {"--tiff-compression", nullptr, Value::NonEmpty, kForDecode, "none, lzw or deflate", "KIND",
     "compression of TIFF output: none (default), lzw or deflate", setTiffCompression},
    {"--threads", nullptr, Value::NonEmpty, kForConversions, "a number of threads", "N",
     "threads a conversion may use in all (default: every processor)", setThreads},
};

// An option that only one output format heeds, given for another: the fault,
// or an empty string.
std::string formatOnlyFault(const Options& options, const ImageFormat* output) {
    // With no output format nothing is heeded, so either compression option would be a fault. The
    // call in validateOptions comes after operandFault has accepted decode's output, so a format
    // is found there.
    const CompressionOption heeded =
        output != nullptr ? output->compression : CompressionOption::None;
    const struct {
        bool given;
        CompressionOption option;
    } kGiven[] = {{options.pngLevelGiven, CompressionOption::PngLevel},
                  {options.tiffCompressionGiven, CompressionOption::TiffCompression}};
    size_t count = 0;
    const ImageFormat* formats = imageFormats(&count);
    for (const auto& given : kGiven) {
        // For a TIFF output with both options given, --tiff-compression is the heeded one and is
        // skipped, while --png-level is the fault returned. Faults come one at a time, in the
        // order of kGiven.
        if (!given.given || given.option == heeded) {
            continue;
        }
        std::string names;
        for (size_t i = 0; i < count; ++i) {
            // The names in the message come from the format table, limited to formats that can be
            // written, so the message follows the table when a format is added.
            if (formats[i].writer != nullptr && formats[i].compression == given.option) {
                names += (names.empty() ? "" : ", ") + std::string(formats[i].name);
            }
        }
        return std::string(compressionOptionName(given.option)) + " applies to " + names +
               " output only";
    }
    return std::string();
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare clips the range to the text's own length, so a text shorter than the prefix is
    // simply unequal and needs no length test.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// How an argument spells an option: not at all, alone (any value is the next
// argument), or with its value attached ("--to=png", "-j4").
enum class Spelling { None, Alone, Attached };

// Writes to attached only when it returns Attached. The exact spellings are tried first, so "-j"
// is Alone while "-j4" is Attached with "4".
Spelling spelling(const OptionDescriptor& option, const std::string& arg, std::string* attached) {
    if (arg == option.name || (option.shortName != nullptr && arg == option.shortName)) {
        return Spelling::Alone;
    }
    // Flags leave before the prefix tests, so "--json=1" and "-qr" match no row and end up as
    // unknown options: short flags cannot be run together.
    if (option.value == Value::None) {
        return Spelling::None;
    }
    // The equals sign is part of the prefix, which keeps an option from matching a longer one that
    // begins with its name. "--to=png" gives "png"; an attached value may be empty, as in
    // "--name=".
    const std::string longPrefix = std::string(option.name) + "=";
    if (startsWith(arg, longPrefix)) {
        *attached = arg.substr(longPrefix.size());
        return Spelling::Attached;
    }
    if (option.shortName != nullptr && startsWith(arg, option.shortName)) {
        *attached = arg.substr(std::string(option.shortName).size());
        return Spelling::Attached;
    }
    return Spelling::None;
}

// Applies the option that args[*i] names, taking its value from the next
// argument where it needs one; an empty string, or the usage error.
std::string applyOption(const std::vector<std::string>& args, size_t* i, unsigned commandSet,
                        const std::string& commandName, Options* options) {
    const std::string& arg = args[*i];
    for (const OptionDescriptor& option : kOptions) {
        std::string value;
        const Spelling how = spelling(option, arg, &value);
        if (how == Spelling::None) {
            continue;
        }
        if ((option.commands & commandSet) == 0) {
            // No later row is tried once the spelling is known, so the search ends in the same
            // message as an unknown option.
            break;
        }
        if (option.value != Value::None && how == Spelling::Alone) {
            if (*i + 1 >= args.size()) {
                return arg + " needs " + option.valueNeeded;
            }
            // Moves the caller's index on to the value, so parseOptions does not read it again as
            // an operand. The argument is taken whatever it looks like: after --name even "--" or
            // "-q" is the value. arg still refers to the option's own element.
            value = args[++*i];
        }
        // Covers both forms, "--to=" and --to followed by an empty argument, so a setter of a
        // NonEmpty option can read value[0] as a real character.
        if (option.value == Value::NonEmpty && value.empty()) {
            return std::string(option.name) + " needs " + option.valueNeeded;
        }
        return option.set(options, value);
    }
    return "unknown option '" + arg + "' for " + commandName;
}

} // namespace

namespace {

// The usage's width, and where an option's words begin.
constexpr size_t kUsageColumns = 79;
constexpr size_t kOptionColumn = 28;
// Narrower than the option column, as only a format's extensions stand before it.
constexpr size_t kFormatColumn = 14;

// A first column and its words, the words wrapped at the usage's width
// under their own column (which starts a line of its own after a first
// column too wide for it).
std::string wrapped(const std::string& first, const std::string& words, size_t column) {
    // A first column has to be shorter than the column width to share its line, which leaves at
    // least one space: 27 characters before column 28 get one space, 28 get a line break and a
    // full indent.
    std::string text = first.size() < column ? first + std::string(column - first.size(), ' ')
                                             : first + "\n" + std::string(column, ' ');
    // Where the current output line begins, so that the width is measured from there and not from
    // the start of the text, which may already hold a break.
    size_t lineStart = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    size_t placed = 0;
    std::istringstream stream(words);
    for (std::string word; stream >> word; ++placed) {
        // The sum is the line so far, a space and the word. At 70 characters a word of 8 makes 79
        // and stays; one of 9 makes 80 and moves down. The first word is never moved, as that
        // would leave a line with nothing but its indent or first column.
        if (placed > 0 && text.size() - lineStart + 1 + word.size() > kUsageColumns) {
            text += "\n";
            lineStart = text.size();
            text += std::string(column, ' ') + word;
        } else {
            text += (placed > 0 ? " " : "") + word;
        }
    }
    return text + "\n";
}

// The commands an option belongs to, as the usage marks them.
std::string commandMarks(unsigned commands) {
    // An option of every command gets no mark, which keeps the usage short.
    if ((commands & kForAll) == kForAll) {
        return "";
    }
    std::string marks;
    const struct {
        unsigned bit;
        const char* name;
    } kMarks[] = {{kForInfo, "info"},
                  {kForDecode, "decode"},
                  {kForEncode, "encode"},
                  {kForInspect, "inspect"},
                  {kForSet, "set"}};
    for (const auto& mark : kMarks) {
        if ((commands & mark.bit) != 0) {
            // The first mark brings the opening bracket and later ones a comma, so info and
            // inspect together give " (info, inspect)". The set must hold at least one of the five
            // bits for the brackets to pair.
            marks += (marks.empty() ? " (" : ", ") + std::string(mark.name);
        }
    }
    return marks + ")";
}

// One line a format: what it is read and written as, and its abilities.
std::string formatLines() {
    std::string lines;
    size_t count = 0;
    const ImageFormat* formats = imageFormats(&count);
    for (size_t i = 0; i < count; ++i) {
        const ImageFormat& format = formats[i];
        std::string extensions = "  ";
        // The extensions are an array ended by a null pointer, walked until that pointer; the
        // first one gets no space before it.
        for (const char* const* name = format.extensions; *name != nullptr; ++name) {
            extensions += (name == format.extensions ? "" : " ") + std::string(*name);
        }
        std::string uses = std::string(format.name) + ":";
        // Joins the abilities without a counter: while the text still ends in the colon after the
        // format's name nothing has been added, so a space goes in; after that, a comma.
        auto use = [&uses](const std::string& what) {
            uses += (uses.back() == ':' ? " " : ", ") + what;
        };
        if (format.reader != nullptr) {
            use(format.isScitexCt ? "encode input (a CT file written anew)" : "encode input");
        }
        if (format.writer != nullptr) {
            use(format.writesGrayOnly ? "decode output of gray files only" : "decode output");
        }
        if (format.holdsCmyk) {
            use("CMYK with --keep-cmyk");
        }
        // A null name means the format has no compression option to list.
        if (const char* option = compressionOptionName(format.compression)) {
            use(option);
        }
        lines += wrapped(extensions, uses, kFormatColumn);
    }
    return lines;
}

} // namespace

std::string usageText() {
    const std::string outputs = outputExtensionList("|");
    const std::string inputs = inputExtensions("|");
    std::string text =
        "usage: ctconv info [--json] [-q] [--max-memory BYTES] [--] FILE...\n"
        "       ctconv decode [OPTIONS] [--] IN.sct OUT.(" +
        outputs +
        ")\n"
        "       ctconv encode [OPTIONS] IN.(" +
        inputs +
        ") OUT.(sct|ct)\n"
        "       ctconv decode|encode [OPTIONS] [-j N] --to EXT [--out-dir DIR] IN...\n"
        "       ctconv inspect [--json] [--pixels] [-r] PATH...\n"
        "       ctconv set [--resolution X[xY]] [--name TEXT] [--orientation N] FILE...\n"
        "       ctconv --help | --version\n"
        "'--' ends the options of every command. '-' as FILE or IN is standard input,\n"
        "as OUT standard output (its format from --to EXT). A batch writes each output\n"
        "beside its input, or into --out-dir.\n"
        "OPTIONS:\n";
    // The spelling cell is built as it would be typed, "  -j, --jobs N" for instance, and the
    // command marks are added to the help before wrapping so that they wrap with it.
    for (const OptionDescriptor& option : kOptions) {
        std::string spelling = "  ";
        spelling += option.shortName != nullptr ? std::string(option.shortName) + ", " : "";
        spelling += option.name;
        if (option.valueName != nullptr) {
            spelling += std::string(" ") + option.valueName;
        }
        text += wrapped(spelling, option.help + commandMarks(option.commands), kOptionColumn);
    }
    text += "FORMATS (chosen by an output's extension or --to; inputs by their content):\n";
    text += formatLines();
    text += "Outputs are written under a hidden temporary beside them and renamed into\n"
            "place when complete.\n";
    return text;
}

// The option table in a form that can leave this file, without the setters. A missing short name
// becomes an empty string, since a std::string cannot be made from a null pointer.
std::vector<OptionSpelling> optionSpellings() {
    std::vector<OptionSpelling> spellings;
    for (const OptionDescriptor& option : kOptions) {
        spellings.push_back(
            {option.name, option.shortName != nullptr ? option.shortName : "", option.commands});
    }
    return spellings;
}

// Fills the record in one pass and reports the first mistake; the record may be partly filled when
// the result is a usage error. The command has to be the first argument, because it decides which
// options are accepted after it. Faults between options and operands are left to validateOptions.
ParseResult parseOptions(int argc, char** argv, Options* options) {
    ParseResult result;
    if (argc < 2) {
        result.kind = ParseResult::UsageError;
        result.message = "no command given";
        return result;
    }
    options->commandName = argv[1];
    const CommandDescriptor* command = nullptr;
    for (const CommandDescriptor& candidate : kCommands) {
        if (options->commandName == candidate.name) {
            command = &candidate;
        }
    }
    if (command == nullptr) {
        result.kind = ParseResult::UsageError;
        result.message = "unknown command '" + options->commandName + "'";
        return result;
    }
    options->command = command->command;
    if (command->command == Command::Help) {
        result.kind = ParseResult::Help;
        return result;
    }
    if (command->command == Command::Version) {
        if (argc > 2) {
            result.kind = ParseResult::UsageError;
            result.message = "--version takes nothing after it";
        }
        return result;
    }

    // argc is at least 2 here, so the range is valid, and empty when nothing follows the command.
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after it is an operand, even a name that starts with a dash. A "--" that
        // applyOption took as an option's value does not come through here.
        if (arg == "--") {
            options->operands.insert(options->operands.end(),
                                     args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // A lone "-" is an operand, the standard stream, and so is an empty argument. Options and
        // operands may be mixed in any order.
        if (arg.size() < 2 || arg[0] != '-') {
            options->operands.push_back(arg);
            continue;
        }
        const std::string error =
            applyOption(args, &i, command->set, options->commandName, options);
        if (!error.empty()) {
            result.kind = ParseResult::UsageError;
            result.message = error;
            return result;
        }
        if (options->help) {
            result.kind = ParseResult::Help;
            return result;
        }
    }
    // --to alone makes a batch (outputs beside their inputs), but for one
    // input written to standard output, whose format it names.
    const bool toStandardOutput =
        options->operands.size() == 2 && isStandardStream(options->operands[1]);
    // "decode --to png a.sct" becomes a batch of one, while "decode --to png a.sct -" stays a
    // single conversion. The flag is only ever set here: with -j or --out-dir it is already on,
    // and operandFault then refuses the "-".
    if (!options->extension.empty() && !toStandardOutput) {
        options->batch = true;
    }
    return result;
}

namespace {

// The colour options' faults: --keep-cmyk writes only to a format that holds
// inks, and decode converts to an RGB profile only from a CMYK one.
std::string colourFault(const Options& options) {
    if (options.command != Command::Decode) {
        return std::string();
    }
    const ColourOptions& colour = options.colour;
    if (colour.keepCmyk) {
        // The format is looked up through outputChoiceName, so a batch, standard output and a
        // named file are judged by the same test.
        const ImageFormat* format = outputFormat(outputChoiceName(options));
        const ImageFormat* inks = cmykOutputFormat();
        if ((format == nullptr || !format->holdsCmyk) && inks != nullptr) {
            std::string extensions;
            for (const char* const* name = inks->extensions; *name != nullptr; ++name) {
                extensions += (extensions.empty() ? "." : " or .") + std::string(*name);
            }
            // The message repeats what was typed: the extension where --to chose the format, else
            // the output's name. operands.back() needs at least one operand, which holds because
            // validateOptions runs operandFault first.
            const std::string given = options.batch || isStandardStream(options.operands.back())
                                          ? options.extension
                                          : options.operands.back();
            return "--keep-cmyk writes " + std::string(inks->name) + " only (" + extensions +
                   "), not '" + given + "'";
        }
    }
    const char* variable = getenv(kCmykProfileVariable);
    // A variable set to nothing counts as not set.
    const bool haveCmyk = !colour.cmykProfile.empty() || (variable != nullptr && *variable != '\0');
    // With --keep-cmyk an RGB profile alone is accepted, so the demand for a CMYK profile applies
    // only when CMYK is to be converted.
    if (!colour.rgbProfile.empty() && !haveCmyk && !colour.keepCmyk) {
        return std::string(
                   "--rgb-profile needs a CMYK profile to convert from (--cmyk-profile or ") +
               kCmykProfileVariable + ")";
    }
    return std::string();
}

// The faults of the operands and the output's format.
std::string operandFault(const Options& options) {
    const std::string& name = options.commandName;
    const bool decode = options.command == Command::Decode;
    // In a batch every operand is an input, so the extension alone decides the format. --to is
    // asked for first: -j and --out-dir both make a batch without naming one.
    if (options.batch) {
        if (options.extension.empty()) {
            return "a batch needs --to EXT, the outputs' format";
        }
        if (options.operands.empty()) {
            return name + " needs at least one input file";
        }
        for (const std::string& input : options.operands) {
            if (isStandardStream(input)) {
                return "standard input cannot be one of a batch's inputs";
            }
        }
        if (decode && outputFormat("x." + options.extension) == nullptr) {
            return "decode writes " + outputExtensions("") + ", not '" + options.extension + "'";
        }
        if (!decode && !isCtName("x." + options.extension)) {
            return "encode writes sct or ct, not '" + options.extension + "'";
        }
        return std::string();
    }
    // Without a batch, more than two operands usually means that --to was forgotten, so this case
    // gets words of its own before the general count test.
    if (options.operands.size() > 2) {
        return name + " of several files needs --to EXT (the outputs go beside their inputs, or " +
               "into --out-dir DIR)";
    }
    if (options.operands.size() != 2) {
        return name + " needs an input and an output file";
    }
    const std::string& output = options.operands[1];
    if (isStandardStream(output)) {
        // Decode has several formats and no file name to choose by. Encode may leave --to out,
        // since its outputs are all Scitex CT files.
        if (decode && options.extension.empty()) {
            return "standard output needs --to EXT, the format to write";
        }
        if (decode && outputFormat("x." + options.extension) == nullptr) {
            return "decode writes " + outputExtensions("") + ", not '" + options.extension + "'";
        }
        if (!decode && !options.extension.empty() && !isCtName("x." + options.extension)) {
            return "encode writes sct or ct, not '" + options.extension + "'";
        }
        return std::string();
    }
    if (decode && outputFormat(output) == nullptr) {
        return output + ": " + unknownOutputWords();
    }
    if (!decode && !isCtName(output)) {
        return output + ": " + notCtNameWords();
    }
    return std::string();
}

} // namespace

bool isStandardStream(const std::string& operand) {
    return operand == "-";
}

std::string outputChoiceName(const Options& options) {
    // Tests for operands before back(), so this can be called on a record that has not been
    // validated. A single conversion without exactly two operands has no output and gives an empty
    // string.
    if (options.batch || (!options.operands.empty() && isStandardStream(options.operands.back()))) {
        return "x." + options.extension;
    }
    return options.operands.size() == 2 ? options.operands[1] : std::string();
}

// Returns the first fault found. The order matters for the conversions: operandFault makes sure
// that there are operands and a known output format, and colourFault and formatOnlyFault build on
// both.
std::string validateOptions(const Options& options) {
    switch (options.command) {
    case Command::Help:
    case Command::Version:
        return std::string();
    case Command::Info:
        return options.operands.empty() ? "info needs at least one file" : std::string();
    case Command::Inspect:
        return options.operands.empty() ? "inspect needs at least one file or folder"
                                        : std::string();
    case Command::Set:
        // The settings are checked before the files, so a bare "set" is told what it can change.
        // Each of the three has its own sign of not being given: an unknown resolution, the name's
        // flag and orientation 0.
        if (!options.encode.resolution.known() && !options.set.nameGiven &&
            options.set.orientation == 0) {
            return "set needs --resolution, --name or --orientation";
        }
        return options.operands.empty() ? "set needs at least one file" : std::string();
    case Command::Decode:
    case Command::Encode:
        break;
    }
    if (const std::string fault = operandFault(options); !fault.empty()) {
        return fault;
    }
    if (const std::string fault = colourFault(options); !fault.empty()) {
        return fault;
    }
    return options.command == Command::Decode
               ? formatOnlyFault(options, outputFormat(outputChoiceName(options)))
               : std::string();
}

int processorCount() {
#if defined(_WIN32)
    // The processors the process may run on, as sched_getaffinity gives them
    // on Linux.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // A mask of 0 tells nothing of the processors, as when the process has threads in several
    // processor groups, so it falls through to the count over all groups. Otherwise each set bit
    // is one processor.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<int>(std::min<long>(
            __builtin_popcountll(static_cast<unsigned long long>(process)), kMaxThreads));
    }
    const DWORD online = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return online > 0 ? static_cast<int>(std::min<long>(static_cast<long>(online), kMaxThreads))
                      : 1;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process is allowed to run on, which can be fewer than the machine
    // has. The call fails when the kernel's mask is larger than the set, and the count of
    // processors online is used then.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; 1 is returned then, so the caller has a usable budget.
    return online > 0 ? static_cast<int>(std::min<long>(online, kMaxThreads)) : 1;
#endif
}

int threadsPerFile(const Options& options) {
    const int budget = options.threads > 0 ? options.threads : processorCount();
    const int files = options.batch ? std::max(options.jobs, 1) : 1;
    // The budget is shared among the files converted at once, rounded down: 16 threads over 4 jobs
    // give 4 each, 4 over 8 give 0, raised to 1. The total can thus exceed the budget when there
    // are more jobs than threads. jobs is raised to 1 above to keep the division defined.
    return std::max(1, budget / files);
}

} // namespace ctconv
