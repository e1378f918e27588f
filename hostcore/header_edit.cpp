// SPDX-License-Identifier: MIT
#include "header_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/format/ctformat.h"

namespace ct::client {

bool editHeader(const std::string& path, const std::string& file, size_t offset, size_t length,
                bool readFirst, const std::function<bool(uint8_t* header)>& edit,
                Failure* failure) {
    if (offset > ct::file::kHeaderSize || length > ct::file::kHeaderSize - offset) {
        return fail(failure, FailureKind::Write, file, kWriteFailedWords);
    }
    int fd;
    do {
        fd = ::open(path.c_str(), (readFirst ? O_RDWR : O_WRONLY) | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return failSystem(failure, FailureKind::Write, file, kWriteFailedWords, errno);
    }
    uint8_t header[ct::file::kHeaderSize] = {};
    uint8_t* bytes = header + offset;
    int error = 0;
    bool ok = true;
    if (readFirst) {
        ssize_t got;
        do {
            got = pread(fd, bytes, length, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        error = got < 0 ? errno : 0;
        ok = got == static_cast<ssize_t>(length);
    }
    bool changed = false;
    if (ok) {
        changed = edit(header);
    }
    if (ok && changed) {
        ssize_t put;
        do {
            put = pwrite(fd, bytes, length, static_cast<off_t>(offset));
        } while (put < 0 && errno == EINTR);
        error = put < 0 ? errno : 0;
        ok = put == static_cast<ssize_t>(length);
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        return error != 0 ? failSystem(failure, FailureKind::Write, file, kWriteFailedWords, error)
                          : fail(failure, FailureKind::Write, file, kWriteFailedWords);
    }
    return true;
}

} // namespace ct::client
