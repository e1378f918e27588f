// SPDX-License-Identifier: MIT
#include "header_edit.h"

#include <errno.h>

#include "base/format/ctformat.h"
#include "hostcore/reader.h"
#include "hostcore/system_files.h"

namespace ct::client {

// Checks the range, opens the file, reads the range when asked, lets `edit` change it in memory,
// then writes it back and closes. `edit` sees a whole header, but only changes inside [offset,
// offset + length) reach the file.
bool editHeader(const std::string& path, const std::string& file, size_t offset, size_t length,
                bool readFirst, const std::function<bool(uint8_t* header)>& edit,
                Failure* failure) {
    // Testing offset first keeps the subtraction from wrapping, which offset + length could do.
    if (offset > ct::file::kHeaderSize || length > ct::file::kHeaderSize - offset) {
        return fail(failure, FailureKind::Write, file, kWriteFailedWords);
    }
    const int fd = readFirst ? openForUpdate(path) : openForWriting(path, false);
    if (fd < 0) {
        return failSystem(failure, FailureKind::Write, file, kWriteFailedWords, errno);
    }
    uint8_t header[ct::file::kHeaderSize] = {};
    uint8_t* bytes = header + offset;
    int error = 0;
    bool ok = true;
    if (readFirst) {
        ok = readAt(fd, bytes, length, static_cast<int64_t>(offset), &error) == length;
    }
    bool changed = false;
    if (ok) {
        changed = edit(header);
    }
    if (ok && changed) {
        ok = writeAt(fd, bytes, length, static_cast<int64_t>(offset), &error);
    }
    // The descriptor is closed whether or not the earlier steps worked, but a close error counts
    // only when they did, so the first reason is the one reported.
    if (const int closed = closeDescriptor(fd); closed != 0 && ok) {
        error = closed;
        ok = false;
    }
    if (!ok) {
        return error != 0 ? failSystem(failure, FailureKind::Write, file, kWriteFailedWords, error)
                          : fail(failure, FailureKind::Write, file, kWriteFailedWords);
    }
    return true;
}

} // namespace ct::client
