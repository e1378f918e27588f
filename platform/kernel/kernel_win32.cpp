// SPDX-License-Identifier: MIT
// The kernel's Windows back end: the C runtime's low-level files, which take
// the open flags and modes as they are, and the system loader for modules.
// Names are UTF-8, as the hosts hand them over, and go to the system's W
// calls as UTF-16 (base/interface/windows_names.h).
#include "platform/kernel/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

#include "base/interface/windows_names.h"

namespace ct::kernel {

bool rawOpen(const char* name, int32_t flags, int32_t mode, RawFile* file) {
    // Neither mode bit creates a read-only file, as _open itself does; only
    // the two known bits are passed on.
    const int permission = (mode & kModeWrite) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    std::wstring wide;
    if (!ct::windows::widen(name, &wide)) {
        return false;
    }
    int descriptor;
    do {
        descriptor = ::_wopen(wide.c_str(), flags | _O_NOINHERIT, permission);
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

// The loan's contract (platform/kernel/host_services/lend.h) is that the
// host's own reads of a lent file leave the handle the module reads alone. A
// _dup of a descriptor shares its position, and the host core's positioned
// reads on Windows (ReadFile with an offset, on a handle opened for
// synchronous use) move it; so the copy is an independent handle of the same
// open file, with a position of its own: ReOpenFile, which opens the very file
// the handle holds, never the name again.
int rawDuplicate(int descriptor) {
    const HANDLE original = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (original == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const HANDLE copy = ::ReOpenFile(original, GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (copy == INVALID_HANDLE_VALUE) {
        errno = ct::windows::errnoOf(::GetLastError());
        return -1;
    }
    const int duplicate =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY | _O_BINARY);
    if (duplicate < 0) {
        ::CloseHandle(copy);
        errno = EMFILE;
        return -1;
    }
    return duplicate;
}

// Files are written as they come on Windows: nothing is set aside.
void rawReserve(int, int64_t) {}

void rawReleaseReserve(int, int64_t) {}

int rawClose(int descriptor) {
    return ::_close(descriptor) == 0 ? 0 : -1;
}

void* rawModuleOpen(const char* path) {
    std::wstring wide;
    if (!ct::windows::widen(path, &wide)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(::LoadLibraryW(wide.c_str()));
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
