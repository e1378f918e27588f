// SPDX-License-Identifier: MIT
// The kernel's Windows back end: the C runtime's low-level files, which take
// the open flags and modes as they are, and the system loader for modules.
#include "platform/kernel/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

namespace ct::kernel {

bool rawOpen(const char* name, int32_t flags, int32_t mode, RawFile* file) {
    // Neither mode bit creates a read-only file, as _open itself does; only
    // the two known bits are passed on.
    const int permission = (mode & kModeWrite) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    int descriptor;
    do {
        descriptor = ::_open(name, flags | _O_NOINHERIT, permission);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return false;
    }
    file->descriptor = descriptor;
    // Without _O_BINARY or _O_TEXT the runtime's default mode (_fmode, the one
    // _open itself consults) applies: text unless the program changed it.
    const bool binary =
        (flags & kOpenBinary) != 0 || ((flags & kOpenText) == 0 && (_fmode & _O_BINARY) != 0);
    file->positionsAreBytes = binary;
    return true;
}

int64_t rawRead(int descriptor, void* buffer, size_t count) {
    const unsigned chunk =
        count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(count);
    return ::_read(descriptor, buffer, chunk);
}

int64_t rawWrite(int descriptor, const void* buffer, size_t count) {
    const unsigned chunk =
        count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(count);
    return ::_write(descriptor, buffer, chunk);
}

int64_t rawSeek(int descriptor, int64_t offset, int origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const __int64 result = ::_lseeki64(descriptor, offset, whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

int rawDuplicate(int descriptor) {
    const int copy = ::_dup(descriptor);
    if (copy < 0) {
        return -1;
    }
    if (::_lseeki64(copy, 0, SEEK_SET) != 0) {
        ::_close(copy);
        return -1;
    }
    return copy;
}

// Files are written as they come on Windows: nothing is set aside.
void rawReserve(int, int64_t) {}

void rawReleaseReserve(int, int64_t) {}

int rawClose(int descriptor) {
    return ::_close(descriptor) == 0 ? 0 : -1;
}

void* rawModuleOpen(const char* path) {
    return reinterpret_cast<void*>(::LoadLibraryA(path));
}

void* rawModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void* rawModuleOrdinal(void* module, uint32_t ordinal) {
    if (ordinal == 0 || ordinal > 0xFFFF) {
        return nullptr; // not an ordinal: GetProcAddress would read it as a name
    }
    return reinterpret_cast<void*>(
        ::GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal)));
}

void rawModuleClose(void* module) {
    ::FreeLibrary(static_cast<HMODULE>(module));
}

} // namespace ct::kernel
