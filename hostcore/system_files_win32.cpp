// SPDX-License-Identifier: MIT
// The host core's file layer on Windows: UTF-16 names through the W calls,
// binary descriptors of the C runtime over the system's handles, identities
// from the handle, and positioned reads and writes through OVERLAPPED offsets.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/interface/windows_names.h"
#include "hostcore/reader.h"
#include "hostcore/system_files.h"

namespace ct::client {

namespace {

using ct::windows::errnoOf;
using ct::windows::widen;

// The most a single ReadFile or WriteFile is asked to move (its count is 32
// bits).
constexpr size_t kMostPerCall = size_t{1} << 30;
// FILETIME counts 100-nanosecond steps.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kNanosecondsPerTick = 100;
// Every sharing mode, so that the file can be renamed, replaced or removed
// while it is open, as on POSIX systems (the reader tells a file that changed
// by its identity).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE systemHandle(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    const uint64_t ticks =
        (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    identity.modifiedSeconds = static_cast<int64_t>(ticks / kTicksPerSecond);
    identity.modifiedNanoseconds =
        static_cast<int64_t>((ticks % kTicksPerSecond) * kNanosecondsPerTick);
    return identity;
}

bool identityOfHandle(HANDLE handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        errno = handle == INVALID_HANDLE_VALUE ? EBADF : errnoOf(GetLastError());
        return false;
    }
    *identity = identityFrom(info);
    return true;
}

// A descriptor over a handle CreateFileW opened, or -1 with errno set (the
// handle is closed then).
int descriptorOf(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return descriptor;
}

int openHandle(const std::string& path, DWORD access, DWORD disposition, int flags) {
    std::wstring wide;
    if (!widen(path.c_str(), &wide)) {
        return -1;
    }
    const HANDLE handle = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return descriptorOf(handle, flags);
}

} // namespace

int pathKind(const std::string& path, PathKind* kind) {
    std::wstring wide;
    if (!widen(path.c_str(), &wide)) {
        return errno;
    }
    ct::windows::trimForStat(&wide);
    struct _stat64 info {};
    if (_wstat64(wide.c_str(), &info) != 0) {
        return errno;
    }
    const unsigned type = info.st_mode & _S_IFMT;
    *kind = type == _S_IFREG   ? PathKind::Regular
            : type == _S_IFDIR ? PathKind::Directory
                               : PathKind::Other;
    return 0;
}

int descriptorKind(int descriptor, PathKind* kind, FileIdentity* identity) {
    const HANDLE handle = systemHandle(descriptor);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        *kind = PathKind::Other;
        return 0;
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        return errnoOf(GetLastError());
    }
    if (identity != nullptr) {
        *identity = identityFrom(info);
    }
    *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                                    : PathKind::Regular;
    return 0;
}

int openForReading(const std::string& path) {
    return openHandle(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int openForWriting(const std::string& path, bool create) {
    return openHandle(path, GENERIC_WRITE, create ? CREATE_ALWAYS : OPEN_EXISTING, _O_WRONLY);
}

int openForUpdate(const std::string& path) {
    return openHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, _O_RDWR);
}

int closeDescriptor(int descriptor) {
    return _close(descriptor) == 0 ? 0 : errno;
}

bool identityOf(int descriptor, FileIdentity* identity) {
    return identityOfHandle(systemHandle(descriptor), identity);
}

bool identityOf(const std::string& path, FileIdentity* identity) {
    std::wstring wide;
    if (!widen(path.c_str(), &wide)) {
        return false;
    }
    // No access asked for: the attributes only. Folders open with backup
    // semantics.
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return false;
    }
    const bool known = identityOfHandle(handle, identity);
    CloseHandle(handle);
    return known;
}

int64_t descriptorSize(int descriptor) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(systemHandle(descriptor), &size)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

int emptyFile(int descriptor) {
    return _chsize_s(descriptor, 0) == 0 ? 0 : errno;
}

// A positioned ReadFile on a handle opened without FILE_FLAG_OVERLAPPED moves
// that handle's position; the host core's own descriptors have no other user
// of it (the module reads a loan through a handle of its own, see
// platform/kernel/host_services/lend.h).
size_t readAt(int descriptor, uint8_t* data, size_t size, int64_t offset, int* error) {
    const HANDLE handle = systemHandle(descriptor);
    size_t got = 0;
    while (got < size) {
        const uint64_t at = static_cast<uint64_t>(offset) + got;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(size - got, kMostPerCall));
        if (!ReadFile(handle, data + got, ask, &n, &place)) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) {
                *error = errnoOf(code);
            }
            break;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

bool writeAt(int descriptor, const uint8_t* data, size_t size, int64_t offset, int* error) {
    const HANDLE handle = systemHandle(descriptor);
    size_t put = 0;
    while (put < size) {
        const uint64_t at = static_cast<uint64_t>(offset) + put;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min(size - put, kMostPerCall));
        if (!WriteFile(handle, data + put, ask, &n, &place) || n == 0) {
            *error = n == 0 && GetLastError() == ERROR_SUCCESS ? EIO : errnoOf(GetLastError());
            return false;
        }
        put += n;
    }
    return true;
}

FILE* openStream(const std::string& path, const char* mode) {
    std::wstring wide;
    std::wstring wideMode;
    if (!widen(path.c_str(), &wide) || !widen(mode, &wideMode)) {
        return nullptr;
    }
    // Not inherited by child processes, as the descriptors are.
    wideMode += L'N';
    return _wfopen(wide.c_str(), wideMode.c_str());
}

std::string temporaryFolder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), &folder[0]);
    if (length > folder.size()) {
        folder.resize(length);
        length = GetTempPathW(static_cast<DWORD>(folder.size()), &folder[0]);
    }
    if (length == 0 || length > folder.size()) {
        return ".";
    }
    folder.resize(length);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return ct::windows::narrow(folder.c_str());
}

int makePrivateFolder(const std::string& prefix, std::string* path) {
    // A folder in the user's own temporary folder takes its permissions,
    // which let no other user in. CreateDirectoryW fails on a name taken.
    static std::atomic<uint32_t> made{0};
    const std::string base = temporaryFolder() + "\\" + prefix + "-";
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 64 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        const uint64_t mixed = static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
                               (uint64_t{GetCurrentProcessId()} << 32) ^ made.fetch_add(1);
        char ending[17];
        snprintf(ending, sizeof ending, "%016llx", static_cast<unsigned long long>(mixed));
        const std::string candidate = base + ending;
        std::wstring wide;
        if (!widen(candidate.c_str(), &wide)) {
            return errno;
        }
        if (CreateDirectoryW(wide.c_str(), nullptr)) {
            *path = candidate;
            return 0;
        }
        code = GetLastError();
    }
    return errnoOf(code);
}

int removePath(const std::string& path) {
    std::wstring wide;
    if (!widen(path.c_str(), &wide)) {
        return errno;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : errnoOf(code);
    }
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? RemoveDirectoryW(wide.c_str())
                             : DeleteFileW(wide.c_str());
    return removed ? 0 : errnoOf(GetLastError());
}

} // namespace ct::client
