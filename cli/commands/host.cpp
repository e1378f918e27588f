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

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[i] (no
// overlong forms, surrogates or code points past U+10FFFF), or 0.
size_t utf8Length(const std::string& text, size_t i) {
    const auto at = [&](size_t k) -> unsigned {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const auto continues = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return at(k) >= low && at(k) <= high;
    };
    const unsigned lead = at(i);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continues(i + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) && continues(i + 3) ? 4 : 0;
    }
    return 0;
}

void appendEscaped(std::string* out, unsigned char byte) {
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    *out += escaped;
}

} // namespace

std::string printable(const std::string& text) {
    // C0 controls and DEL; C1 controls (U+0080 to U+009F, which some
    // terminals obey as 8-bit escapes), both written in UTF-8 and as bare
    // bytes 0x80 to 0x9F outside a UTF-8 sequence. A C1 control written in
    // UTF-8 is escaped byte by byte ("\xC2\x9B"), so that the two spellings
    // stay apart. Every other byte is kept as it is.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                appendEscaped(&out, byte);
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        const size_t length = utf8Length(text, i);
        if (length == 0) {
            if (byte <= 0x9F) {
                appendEscaped(&out, byte);
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        for (size_t k = i; k < i + length; ++k) {
            if (c1) {
                appendEscaped(&out, static_cast<unsigned char>(text[k]));
            } else {
                out += text[k];
            }
        }
        i += length;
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
