// SPDX-License-Identifier: MIT
// The host core's file layer on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "hostcore/reader.h"
#include "hostcore/system_files.h"

namespace ct::client {

namespace {

// The descriptor and path lookups both build their identity here, so a name and an open file that
// are the same file compare equal field by field. The nanoseconds can reveal a rewrite that keeps
// the size and falls within the same second.
FileIdentity identityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return identity;
}

// Starts the open again when a signal interrupts it, and adds close-on-exec to every descriptor
// opened here. The mode counts only when the flags hold O_CREAT.
int openRetried(const char* path, int flags, mode_t mode = 0) {
    int descriptor;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

} // namespace

// Because stat follows links, a dangling link returns ENOENT. On failure *kind keeps its old
// value.
int pathKind(const std::string& path, PathKind* kind) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno;
    }
    *kind = S_ISREG(info.st_mode)   ? PathKind::Regular
            : S_ISDIR(info.st_mode) ? PathKind::Directory
                                    : PathKind::Other;
    return 0;
}

int descriptorKind(int descriptor, PathKind* kind, FileIdentity* identity) {
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        return errno;
    }
    if (identity != nullptr) {
        *identity = identityFrom(info);
    }
    *kind = S_ISREG(info.st_mode)   ? PathKind::Regular
            : S_ISDIR(info.st_mode) ? PathKind::Directory
                                    : PathKind::Other;
    return 0;
}

int openForReading(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the caller
    // could ask descriptorKind what it got.
    return openRetried(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
}

int openForWriting(const std::string& path, bool create) {
    // O_TRUNC empties an existing file at the open itself, before any byte is written.
    return openRetried(path.c_str(), create ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, 0666);
}

int openForUpdate(const std::string& path) {
    return openRetried(path.c_str(), O_RDWR);
}

int closeDescriptor(int descriptor) {
    // Not retried on EINTR: Linux has already released the number by then, and a second close
    // could hit a descriptor another thread has just been given.
    return ::close(descriptor) == 0 ? 0 : errno;
}

bool identityOf(int descriptor, FileIdentity* identity) {
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        return false;
    }
    *identity = identityFrom(info);
    return true;
}

bool identityOf(const std::string& path, FileIdentity* identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    *identity = identityFrom(info);
    return true;
}

int64_t descriptorSize(int descriptor) {
    struct stat info {};
    return fstat(descriptor, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

int emptyFile(int descriptor) {
    return ftruncate(descriptor, 0) == 0 ? 0 : errno;
}

// Returns the bytes read. A short count with *error untouched means the file ended, so the caller
// sets *error beforehand to tell that from a failure. Asking for 100 bytes at offset 50 of a
// 120-byte file gets 70, then 0, and returns 70.
size_t readAt(int descriptor, uint8_t* data, size_t size, int64_t offset, int* error) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(descriptor, data + got, size - got,
                                static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

bool writeAt(int descriptor, const uint8_t* data, size_t size, int64_t offset, int* error) {
    size_t put = 0;
    while (put < size) {
        const ssize_t n = pwrite(descriptor, data + put, size - put,
                                 static_cast<off_t>(offset + static_cast<int64_t>(put)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno and would loop forever, so it is reported as EIO.
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        put += static_cast<size_t>(n);
    }
    return true;
}

FILE* openStream(const std::string& path, const char* mode) {
    return fopen(path.c_str(), mode);
}

std::string temporaryFolder() {
    const char* folder = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

int makePrivateFolder(const std::string& prefix, std::string* path) {
    const std::string pattern = temporaryFolder() + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the unique ending over the X's, so it needs a mutable, zero-terminated copy.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    // mkdtemp makes the folder 0700: nothing in it is anyone else's to read.
    if (mkdtemp(folder.data()) == nullptr) {
        return errno;
    }
    *path = folder.data();
    return 0;
}

int removePath(const std::string& path) {
    // Trying unlink first removes a link to a folder itself, never the folder behind it.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return 0;
    }
    // For a folder, unlink fails with EISDIR on Linux and EPERM under POSIX.
    if (errno == EISDIR || errno == EPERM) {
        // A folder that still has entries stays, and rmdir's error is returned.
        return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    return errno;
}

} // namespace ct::client
