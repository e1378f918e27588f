// SPDX-License-Identifier: MIT
// The spool file: created private, filled from the device in blocks straight
// to its descriptor, and gone when the spool is.
#include "hosts/qt/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QIODevice>

#include <vector>

namespace ct::qt {

namespace {

constexpr const char kSpoolPattern[] = "/ctfilter-qt-XXXXXX";
// Bytes moved a step: large enough that system calls do not dominate, small
// beside any image.
constexpr qint64 kBlockBytes = 1 << 20;
// How long a sequential device may keep silent before its bytes are taken as
// complete: a peer that stalls ends the read instead of hanging it (what came
// is then refused as cut short, in the reader's words).
constexpr int kWaitMilliseconds = 30000;

bool writeAll(int fd, const char* bytes, size_t count, std::string* error) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            *error = std::string("cannot write the temporary file: ") +
                     (written < 0 ? strerror(errno) : "no space");
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

Spool::~Spool() {
    clear();
}

void Spool::clear() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!linkedPath_.empty()) {
        unlink(linkedPath_.c_str());
        linkedPath_.clear();
    }
    name_.clear();
}

bool Spool::fill(QIODevice* device, const std::string& folder, std::string* error) {
    clear();
    std::vector<char> path(folder.begin(), folder.end());
    path.insert(path.end(), kSpoolPattern, kSpoolPattern + sizeof kSpoolPattern);
    // mkostemp creates the file with mode 0600; the umask can only take bits
    // away.
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error =
            std::string("cannot create a temporary file in ") + folder + ": " + strerror(errno);
        return false;
    }
    linkedPath_ = path.data();
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
    struct stat viaLink {};
    struct stat viaDescriptor {};
    if (stat(byDescriptor.c_str(), &viaLink) == 0 && fstat(fd_, &viaDescriptor) == 0 &&
        viaLink.st_ino == viaDescriptor.st_ino && viaLink.st_dev == viaDescriptor.st_dev) {
        unlink(linkedPath_.c_str());
        linkedPath_.clear();
        name_ = byDescriptor;
    } else {
        name_ = linkedPath_;
    }

    std::vector<char> block(static_cast<size_t>(kBlockBytes));
    for (;;) {
        const qint64 got = device->read(block.data(), kBlockBytes);
        if (got < 0) {
            const QString reason = device->errorString();
            *error = "cannot read the image's bytes: " +
                     (reason.isEmpty() ? std::string("read error") : reason.toStdString());
            clear();
            return false;
        }
        if (got == 0) {
            // A sequential device (a socket, a process) may have more to
            // come: wait for it, for a while. A device that cannot wait, or
            // has ended, has given everything.
            if (!device->isSequential() || !device->waitForReadyRead(kWaitMilliseconds)) {
                break;
            }
            continue;
        }
        if (!writeAll(fd_, block.data(), static_cast<size_t>(got), error)) {
            clear();
            return false;
        }
    }
    return true;
}

} // namespace ct::qt
