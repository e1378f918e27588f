// SPDX-License-Identifier: MIT
// The kernel's POSIX back end: the Microsoft C runtime's open flags and modes
// translated to open(2), plain descriptors, dlopen for modules.
#include "platform/kernel/backend.h"

#if !defined(CT_KERNEL_LINKED_MODULES_ONLY)
#include <dlfcn.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ct::kernel {

namespace {

int translateFlags(int32_t flags) {
    int result = O_CLOEXEC | O_NOCTTY;
    switch (flags & kOpenAccessMask) {
    case kOpenWriteOnly:
        result |= O_WRONLY;
        break;
    case kOpenReadWrite:
        result |= O_RDWR;
        break;
    default:
        result |= O_RDONLY;
        break;
    }
    if (flags & kOpenAppend) {
        result |= O_APPEND;
    }
    if (flags & kOpenCreate) {
        result |= O_CREAT;
    }
    if (flags & kOpenTruncate) {
        result |= O_TRUNC;
    }
    if (flags & kOpenExclusive) {
        result |= O_EXCL;
    }
    // Text and binary mode make no difference here.
    return result;
}

// _S_IWRITE gives a file its owner may read and write, as on Windows (where a
// writable file is always readable); anything else a read-only one.
mode_t translateMode(int32_t mode) {
    return (mode & kModeWrite) ? 0666 : 0444;
}

} // namespace

bool rawOpen(const char* name, int32_t flags, int32_t mode, RawFile* file) {
    int descriptor;
    do {
        descriptor = ::open(name, translateFlags(flags), translateMode(mode));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return false;
    }
    // A folder opens on POSIX but never on Windows; refuse it here too, rather
    // than hand out a handle every read of which fails.
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        return false;
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    if ((flags & kOpenAccessMask) == kOpenReadOnly) {
        (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
#endif
    file->descriptor = descriptor;
    file->positionsAreBytes = true;
    return true;
}

int64_t rawRead(int descriptor, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = ::read(descriptor, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t rawWrite(int descriptor, const void* buffer, size_t count) {
    ssize_t n;
    do {
        n = ::write(descriptor, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t rawSeek(int descriptor, int64_t offset, int origin) {
    static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits");
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(descriptor, static_cast<off_t>(offset), whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

int rawDuplicate(int descriptor) {
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return -1;
    }
    if (::lseek(copy, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return -1;
    }
    return copy;
}

void rawReserve(int descriptor, int64_t length) {
#if defined(__linux__)
    // Space past the end stays set aside until a truncation gives it back.
    (void)::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
#else
    (void)descriptor;
    (void)length;
#endif
}

void rawReleaseReserve(int descriptor, int64_t reserved) {
    // A truncation to the length the file has frees what lies past it.
    struct stat status;
    if (::fstat(descriptor, &status) == 0 && status.st_size < reserved) {
        (void)::ftruncate(descriptor, status.st_size);
    }
}

int rawClose(int descriptor) {
    // On Linux the descriptor is gone even when close reports EINTR; never
    // retry, it may already name another file.
    return ::close(descriptor) == 0 ? 0 : -1;
}

#if !defined(CT_KERNEL_LINKED_MODULES_ONLY)
// Where the program can map no library (WebAssembly), modules are those linked
// into it, in host_services/linked.cpp.
void* rawModuleOpen(const char* path) {
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* rawModuleSymbol(void* module, const char* name) {
    return ::dlsym(module, name);
}

void* rawModuleOrdinal(void*, uint32_t) {
    return nullptr;
}

void rawModuleClose(void* module) {
    ::dlclose(module);
}
#endif

} // namespace ct::kernel
