// SPDX-License-Identifier: MIT
// The spool file: created private, written straight to its descriptor (so
// that the module, which opens it by name, sees every byte appended so far),
// and gone when the load ends.
#include "hostcore/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ct::client {

Spool::~Spool() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!linkedPath_.empty()) {
        unlink(linkedPath_.c_str());
    }
}

bool Spool::create(const std::string& folder, const std::string& prefix, std::string* error) {
    const std::string pattern = folder + "/" + prefix + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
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
    return true;
}

bool Spool::append(const void* data, size_t count, std::string* error) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = write(fd_, bytes, count);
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
        size_ += written;
    }
    return true;
}

} // namespace ct::client
