// SPDX-License-Identifier: MIT
// Loading the module, the status words, and the probe.
#include "cli/commands/host.h"

#include "host/ctfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ctconv {

namespace {

constexpr const char* kModuleEnvironment = "CTFILTER_MODULE";
#if defined(_WIN32)
constexpr const char* kModuleFile = "ctfilter.dll";
#else
constexpr const char* kModuleFile = "libctfilter.so";
#endif

constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;

std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        return ".";
    }
    *slash = '\0';
    return path[0] != '\0' ? std::string(path) : std::string("/");
}

} // namespace

std::string modulePath() {
    const char* override = getenv(kModuleEnvironment);
    if (override != nullptr && override[0] != '\0') {
        return override;
    }
    const std::string folder = executableFolder();
#if defined(CT_CTCONV_INSTALLED_MODULE)
    // Installed: the module's folder, relative to the program's.
    const std::string installed = folder + "/" + CT_CTCONV_INSTALLED_MODULE;
    if (access(installed.c_str(), R_OK) == 0) {
        return installed;
    }
#endif
    // The build tree: beside the program.
    return folder + "/" + kModuleFile;
}

Outcome failure(const std::string& file, const std::string& message) {
    Outcome outcome;
    outcome.ok = false;
    outcome.file = file;
    outcome.message = message;
    return outcome;
}

void fail(Outcome* outcome, const std::string& file, const std::string& message) {
    outcome->ok = false;
    outcome->file = file;
    outcome->message = message;
}

void addNote(Outcome* outcome, const std::string& file, const std::string& note) {
    outcome->notes.push_back(file + ": " + note);
}

std::vector<std::string> outcomeLines(const Outcome& outcome) {
    std::vector<std::string> lines;
    for (const std::string& note : outcome.notes) {
        lines.push_back("ctconv: " + printable(note));
    }
    if (!outcome.ok) {
        lines.push_back("ctconv: " + printable(outcome.file + ": " + outcome.message));
    }
    return lines;
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string inputRefusal(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::string("cannot open: ") + strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::string("cannot open: ") + strerror(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return ct::client::kNotRegularFileWords;
    }
    return std::string();
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string refusalWords(const std::string& path, FilterStatus status) {
    if (status != CT_STATUS_BAD_FORMAT && status != CT_STATUS_READ_FAILED) {
        return statusWords(status);
    }
    uint8_t header[ct::client::kRefusalHeaderBytes] = {};
    size_t got = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        const ssize_t n = pread(fd, header, sizeof header, 0);
        got = n > 0 ? static_cast<size_t>(n) : 0;
        close(fd);
    }
    return ct::client::refusalWords(status, header, got);
}

Outcome probeFile(const Module& module, const std::string& path, Probe* probe) {
    if (const std::string refusal = inputRefusal(path); !refusal.empty()) {
        return failure(path, refusal);
    }
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    if (handle < 0) {
        // The kernel's open is the system's, in this process: errno tells why.
        return failure(path, std::string("cannot open: ") + strerror(errno));
    }
    InfoRequest request{};
    request.handle = handle;
    request.info = &probe->info;
    const FilterStatus status = module.info(&request);
    if (status != CT_STATUS_SUCCESS) {
        closeFile(handle);
        return failure(path, refusalWords(path, status));
    }
    // The probe has checked the separation count; the host needs it to know
    // the layout of the rows the loader delivers, and the file's length to
    // know whether the pixel data is all there.
    int8_t separations = 0;
    const bool read = seekFile(handle, CT_FILE_SEPARATION_COUNT_OFFSET, CT_SEEK_SET) >= 0 &&
                      readFile(handle, &separations, 1) == 1;
    const int64_t length = seekFile(handle, 0, CT_SEEK_END);
    closeFile(handle);
    if (!read || length < kHeaderSize) {
        return failure(path, refusalWords(path, CT_STATUS_READ_FAILED));
    }
    probe->separations = separations;
    probe->dataSize = length - kHeaderSize;
    return Outcome{};
}

} // namespace ctconv
