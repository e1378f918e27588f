// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "hostcore/system_files.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

namespace {

// What standard input is read in.
constexpr size_t kChunkBytes = size_t{1} << 16;

// Keeps calling write until the whole buffer is out, since a pipe may take only part of it: with
// 100 bytes to go and 60 taken, the next call starts at byte 60 with 40 left. On failure *error
// holds an errno number, which the caller turns into words.
bool writeAll(int fd, const uint8_t* data, size_t count, int* error) {
    while (count > 0) {
        const ssize_t written = write(fd, data, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 sets no errno, so ENOSPC stands in; going round again could loop
        // for ever.
        if (written <= 0) {
            *error = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// The copy goes through one chunk of 64 KiB, so memory use stays flat whatever the length of the
// stream. A read may return fewer bytes than asked for; only 0 means the end.
bool StandardInput::read(int64_t maxMemory, std::string* error) {
    if (!spool_.create(ct::client::temporaryFolder(), "ctconv-input", error)) {
        return false;
    }
    std::vector<uint8_t> chunk(kChunkBytes);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = std::string("cannot read: ") + strerror(errno);
            return false;
        }
        if (got == 0) {
            return true;
        }
        // Checked before the append, so the spool never holds more than the limit, and a stream of
        // exactly maxMemory bytes still passes. With a limit of 100000 and 65536 bytes spooled, a
        // further 40000 makes 105536 and is refused.
        if (spool_.size() + got > maxMemory) {
            *error = "more than --max-memory allows to copy (" + memoryWords(maxMemory, 2) +
                     "): give it as a file, or a larger --max-memory";
            return false;
        }
        if (!spool_.append(chunk.data(), static_cast<size_t>(got), error)) {
            return false;
        }
    }
}

StandardOutput::~StandardOutput() {
    if (!path_.empty()) {
        (void)ct::client::removePath(path_);
    }
    // The folder goes after the file, so that it is empty by then.
    if (!folder_.empty()) {
        (void)ct::client::removePath(folder_);
    }
}

// Comes before path() and send(), which rely on the path set here. The terminal is checked first,
// so that a refusal leaves no folder behind.
bool StandardOutput::begin(const std::string& extension, std::string* error) {
#if defined(_WIN32)
    // A console (the C runtime's isatty also counts a pipe to NUL).
    DWORD mode = 0;
    const bool terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    const bool terminal = isatty(STDOUT_FILENO) == 1;
#endif
    if (terminal) {
        *error = kTerminalOutputWords;
        return false;
    }
    if (const int why = ct::client::makePrivateFolder("ctconv-output", &folder_); why != 0) {
        *error = std::string("cannot create a temporary folder: ") + strerror(why);
        return false;
    }
    path_ = folder_ + "/output." + extension;
    return true;
}

bool StandardOutput::send(std::string* error) {
    const int fd = ct::client::openForReading(path_);
    if (fd < 0) {
        *error = std::string("cannot open the output: ") + strerror(errno);
        return false;
    }
    std::vector<uint8_t> chunk(kChunkBytes);
    int why = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            // Kept at once, because the close below may change errno.
            why = got < 0 ? errno : 0;
            break;
        }
        if (!writeAll(STDOUT_FILENO, chunk.data(), static_cast<size_t>(got), &why)) {
            ok = false;
            break;
        }
    }
    // Reached from every way out of the loop, so the descriptor is closed on failure too.
    close(fd);
    if (!ok) {
        *error = std::string("write failed: ") + strerror(why);
    }
    return ok;
}

void renameInOutcome(Failure* outcome, const std::string& from, const std::string& to) {
    // An empty prefix matches every note, and would put the new name in front of each.
    if (from.empty()) {
        return;
    }
    if (outcome->file == from) {
        outcome->file = to;
    }
    for (std::string& note : outcome->notes) {
        // Only a path at the very start of a note is replaced: "/tmp/x: bad header" becomes
        // "standard input: bad header".
        if (note.compare(0, from.size(), from) == 0) {
            note = to + note.substr(from.size());
        }
    }
}

} // namespace ctconv
