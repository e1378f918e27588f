// SPDX-License-Identifier: MIT
// ctconv inspect: every check of each file (hosts/ctconv/commands/checks.h),
// a line each, then the file's verdict; folders walked with -r; with
// --pixels every row read through the module as well. A summary ends the
// run on stderr; the exit status is 1 when any file is damaged.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/format/ctformat.h"
#include "hostcore/reader.h"
#include "hosts/ctconv/commands/checks.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/json.h"
#include "hosts/ctconv/commands/options.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/commands/progress.h"
#include "hosts/ctconv/commands/streams.h"

namespace ctconv {

namespace {

// Rows read and dropped: --pixels proves the data whole, it keeps nothing.
class DropRows : public ct::client::RowSink {
public:
    bool begin(const ct::client::RowShape&, ct::client::Failure*) override { return true; }
    bool row(int32_t, const uint8_t*, ct::client::Failure*) override { return true; }
};

// The names a folder holds that inspect takes: .sct and .ct files, in any
// case.
bool ctName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return extension == "sct" || extension == "ct";
}

struct Target {
    std::string path;
    std::string error; // a folder that cannot be walked, or given without -r
};

// The files to inspect: operands as given; a folder's .sct and .ct files
// (with -r, through every folder below it, links to folders not followed),
// sorted by name.
std::vector<Target> targets(const Options& options) {
    std::vector<Target> out;
    for (const std::string& operand : options.operands) {
        std::error_code error;
        // Without -r a folder is told by the reader's open (one system call
        // less a file, for archives of many).
        if (!options.recursive || !std::filesystem::is_directory(operand, error)) {
            out.push_back({operand, ""});
            continue;
        }
        std::vector<std::string> found;
        std::filesystem::recursive_directory_iterator walk(
            operand, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && walk != std::filesystem::recursive_directory_iterator();
             walk.increment(error)) {
            std::error_code typeError;
            if (walk->is_regular_file(typeError) && ctName(walk->path().filename().string())) {
                found.push_back(walk->path().string());
            }
        }
        if (error) {
            out.push_back({operand, "cannot read the folder: " + error.message()});
        }
        std::sort(found.begin(), found.end());
        for (std::string& path : found) {
            out.push_back({std::move(path), ""});
        }
    }
    return out;
}

// One file's checks: the host core's reader for what it makes of the file,
// then the header's bytes. The reader is the caller's, kept from file to
// file.
Inspection inspectFile(ct::client::Reader& reader, const std::string& path, bool pixels) {
    Inspection inspection;
    ct::client::Failure failure;
    const bool opened = reader.open(path, &failure);
    if (!opened && failure.systemError == EISDIR) {
        addCheck(&inspection, "file", "a folder: give -r to inspect the files in it",
                 CheckLevel::Damaged);
        return inspection;
    }
    if (!opened && (failure.kind == ct::client::FailureKind::Open ||
                    failure.kind == ct::client::FailureKind::Memory ||
                    failure.words == ct::client::kNotRegularFileWords)) {
        addCheck(&inspection, "file", failure.words, CheckLevel::Damaged);
        return inspection;
    }
    // The bytes the reader read of the file it opened.
    size_t got = 0;
    const uint8_t* header = reader.headerBytes(&got);
    inspection =
        inspectHeader(header, got, reader.fileSize(), opened ? std::string() : failure.words);
    if (pixels && opened) {
        ct::client::ReadLimits limits;
        ct::client::Failure read;
        DropRows rows;
        if (reader.check(limits, &read) && reader.load(&rows, &read)) {
            addCheck(&inspection, "pixel data", "every row read through the module",
                     CheckLevel::Ok);
        } else {
            addCheck(&inspection, "pixel data", read.words, CheckLevel::Damaged);
        }
    }
    reader.close();
    return inspection;
}

const char* levelWord(CheckLevel level) {
    switch (level) {
    case CheckLevel::Ok:
        return "ok";
    case CheckLevel::Warning:
        return "warning";
    case CheckLevel::Damaged:
        break;
    }
    return "damaged";
}

std::string verdictWords(const Inspection& inspection) {
    if (inspection.verdict == CheckLevel::Damaged) {
        return "damaged";
    }
    if (inspection.warnings > 0) {
        return std::to_string(inspection.warnings) +
               (inspection.warnings == 1 ? " warning" : " warnings");
    }
    return "whole";
}

// Appends text made safe for a terminal; printable ASCII, what nearly every
// result is, as it is.
void appendPrintable(std::string* out, const std::string& text) {
    if (plainAscii(text)) {
        *out += text;
    } else {
        *out += printable(text);
    }
}

// `text` is the caller's, kept from file to file so that its storage is
// reused.
void printText(const std::string& file, const Inspection& inspection, std::string* text) {
    const std::string name = printable(file);
    text->clear();
    for (const Check& check : inspection.checks) {
        const char* mark = check.level == CheckLevel::Ok        ? ""
                           : check.level == CheckLevel::Warning ? " (warning)"
                                                                : " (damaged)";
        *text += name;
        *text += ": ";
        *text += check.name;
        *text += ": ";
        appendPrintable(text, check.result);
        *text += mark;
        *text += '\n';
    }
    *text += name;
    *text += ": ";
    *text += verdictWords(inspection);
    *text += '\n';
    fwrite(text->data(), 1, text->size(), stdout);
}

void printJson(const std::string& file, const Inspection& inspection) {
    const char* verdict = inspection.verdict == CheckLevel::Damaged ? "damaged"
                          : inspection.warnings > 0                 ? "warnings"
                                                                    : "whole";
    std::string line = "{\"file\":" + jsonString(file) + ",\"verdict\":" + jsonString(verdict) +
                       ",\"warnings\":" + std::to_string(inspection.warnings) + ",\"checks\":[";
    for (size_t k = 0; k < inspection.checks.size(); ++k) {
        const Check& check = inspection.checks[k];
        line += (k == 0 ? "" : ",");
        line += "{\"check\":" + jsonString(check.name) + ",\"result\":" + jsonString(check.result) +
                ",\"level\":" + jsonString(levelWord(check.level)) + "}";
    }
    line += "]}\n";
    fputs(line.c_str(), stdout);
}

// Standard input, copied to the spool first: the module opens its file by
// name. More than --max-memory allows is refused in words, as a check.
Inspection inspectStandardInput(ct::client::Reader& reader, const Options& options) {
    StandardInput input;
    std::string error;
    if (!input.read(options.maxMemory, &error)) {
        Inspection inspection;
        addCheck(&inspection, "file", error, CheckLevel::Damaged);
        return inspection;
    }
    return inspectFile(reader, input.path(), options.pixels);
}

} // namespace

int runInspect(const Module& module, const Options& options) {
    const std::vector<Target> files = targets(options);
    // A bar on the terminal when the results go to a file or a pipe.
    const bool bar =
        isatty(STDOUT_FILENO) == 0 && progressStyle(ProgressMode::Auto) == ProgressStyle::Bar;
    Progress progress(bar ? ProgressStyle::Bar : ProgressStyle::None,
                      static_cast<int64_t>(files.size()));
    int whole = 0;
    int warned = 0;
    int damaged = 0;
    std::string text;
    ct::client::Reader reader(module);
    // Off a terminal the results are written in large blocks, not a line or
    // a few lines at a time.
    static char block[64 * 1024];
    if (isatty(STDOUT_FILENO) == 0) {
        setvbuf(stdout, block, _IOFBF, sizeof block);
    }
    for (const Target& target : files) {
        ProgressFile one(bar ? &progress : nullptr, bar ? printable(target.path) : std::string(),
                         0);
        Inspection inspection;
        if (!target.error.empty()) {
            addCheck(&inspection, "file", target.error, CheckLevel::Damaged);
        } else if (isStandardStream(target.path)) {
            inspection = inspectStandardInput(reader, options);
        } else {
            inspection = inspectFile(reader, target.path, options.pixels);
        }
        if (options.json) {
            printJson(target.path, inspection);
        } else {
            printText(target.path, inspection, &text);
        }
        if (inspection.verdict == CheckLevel::Damaged) {
            ++damaged;
        } else if (inspection.warnings > 0) {
            ++warned;
        } else {
            ++whole;
        }
    }
    progress.finish();
    if (fflush(stdout) != 0) {
        fprintf(stderr, "ctconv: standard output: write failed\n");
        return kExitFailure;
    }
    fprintf(stderr, "ctconv: %d whole, %d with warnings, %d damaged\n", whole, warned, damaged);
    return damaged > 0 ? kExitFailure : kExitSuccess;
}

} // namespace ctconv
