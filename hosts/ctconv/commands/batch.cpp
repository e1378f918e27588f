// SPDX-License-Identifier: MIT
// Batch conversion: worker threads take the next input until none is left.
#include <string.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/files.h"
#include "hosts/ctconv/commands/options.h"
#include "hosts/ctconv/commands/printable.h"

namespace ctconv {

std::string batchOutputName(const std::string& input, const std::string& outDir,
                            const std::string& extension) {
    const size_t slash = input.find_last_of('/');
    std::string stem = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        stem.erase(dot);
    }
    std::string folder = outDir;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + (folder == "/" ? "" : "/") + stem + "." + extension;
}

namespace {

// The folder of a path ("." for a bare name).
std::string folderOfPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The output folder, made (with its parents) when it is not there; the
// folders made are recorded, so that a batch that converted nothing takes
// them away again. False, said on `files`, when it is something else or
// cannot be made.
bool prepareFolder(const std::string& outDir, std::vector<std::string>* made, Progress* files) {
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(outDir, error);
    if (!isFolder && std::filesystem::exists(outDir, error)) {
        files->message("ctconv: " + printable(outDir) + ": not a directory");
        return false;
    }
    if (isFolder) {
        return true;
    }
    for (std::filesystem::path missing = outDir;
         !missing.empty() && !std::filesystem::exists(missing, error);
         missing = missing.parent_path()) {
        made->push_back(missing.string());
        if (missing == missing.parent_path()) {
            break;
        }
    }
    if (!std::filesystem::create_directories(outDir, error) && error) {
        files->message("ctconv: " + printable(outDir) +
                       ": cannot create: " + strerror(error.value()));
        return false;
    }
    return true;
}

// Takes away the folders a batch made, deepest first, where they are still
// empty.
void removeMadeFolders(const std::vector<std::string>& made) {
    for (const std::string& folder : made) {
        std::error_code error;
        std::filesystem::remove(folder, error); // only an empty folder goes
    }
}

// Whether any input can be read at all: a batch whose inputs are all missing
// (a pattern that matched nothing) makes no folder.
bool anyReadable(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (inputRefusal(input).empty()) {
            return true;
        }
    }
    return false;
}

// Each input's output name. Two inputs of the same name in different folders
// would write the same output, the second silently replacing the first: the
// second is refused (marked in *refused, said on `files`). The number refused.
int nameOutputs(const BatchOptions& options, std::vector<std::string>* outputs,
                std::vector<bool>* refused, Progress* files) {
    const size_t count = options.inputs.size();
    outputs->assign(count, std::string());
    refused->assign(count, false);
    int failures = 0;
    std::map<std::string, size_t> firstUser;
    for (size_t i = 0; i < count; ++i) {
        // Beside the input without --out-dir.
        const std::string folder =
            options.outDir.empty() ? folderOfPath(options.inputs[i]) : options.outDir;
        (*outputs)[i] = batchOutputName(options.inputs[i], folder, options.extension);
        const auto [where, fresh] = firstUser.emplace((*outputs)[i], i);
        if (!fresh) {
            (*refused)[i] = true;
            ++failures;
            files->message("ctconv: " +
                           printable(options.inputs[i] + ": output " + (*outputs)[i] +
                                     " is already written from " + options.inputs[where->second]));
        }
    }
    return failures;
}

// The threads are shared among the files converted at once: each file's PNG
// or TIFF writer compresses on its share, and its colour conversion splits
// its rows among it (one file at a time keeps the colour library's own
// default unless --threads was given). The number of files converted at once.
size_t shareThreads(const BatchOptions& options, DecodeOptions* decode) {
    const size_t count = options.inputs.size();
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(options.jobs, 1)), count);
    const int budget = options.threads > 0 ? options.threads : processorCount();
    const int share = std::max(1, budget / static_cast<int>(std::max<size_t>(threads, 1)));
    *decode = options.decode;
    decode->compression.threads = share;
    if (threads > 1 || options.threads > 0) {
        colourSetThreads(share);
    }
    return threads;
}

} // namespace

int runBatch(const Module& module, const BatchOptions& options) {
    const size_t count = options.inputs.size();
    Progress files(progressStyle(options.progress), static_cast<int64_t>(count));
    std::vector<std::string> madeFolders;
    if (!options.outDir.empty() && anyReadable(options.inputs) &&
        !prepareFolder(options.outDir, &madeFolders, &files)) {
        return kExitFailure;
    }
    std::vector<std::string> outputs;
    std::vector<bool> refused;
    std::atomic<int> failures{nameOutputs(options, &outputs, &refused, &files)};
    DecodeOptions decode;
    const size_t threads = shareThreads(options, &decode);
    std::vector<int64_t> bytes(count, 0);
    int64_t totalBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = fileBytes(options.inputs[i]);
        totalBytes += bytes[i];
    }
    files.setTotalBytes(totalBytes);

    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            ProgressFile rows(&files, options.inputs[i], bytes[i]);
            if (refused[i]) {
                continue;
            }
            const Failure outcome =
                options.direction == Direction::Decode
                    ? decodeFile(module, options.inputs[i], outputs[i], decode, &rows)
                    : encodeFile(module, options.inputs[i], outputs[i], options.encode, &rows);
            if (outcome.failed()) {
                ++failures;
            }
            Failure shown = outcome;
            if (options.quiet) {
                shown.notes.clear();
            }
            for (const std::string& line : outcomeLines(shown)) {
                files.message(line);
            }
        }
    };
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    files.finish();
    const size_t failed = static_cast<size_t>(failures.load());
    if (failed == count) {
        removeMadeFolders(madeFolders);
    }
    if (count > 1) {
        files.message("ctconv: " + std::to_string(count - failed) + " converted, " +
                      std::to_string(failed) + " failed");
    }
    return failed == 0 ? kExitSuccess : kExitFailure;
}

} // namespace ctconv
