// SPDX-License-Identifier: MIT
// The spool file on Windows: a new file of a name no other file has
// (CREATE_NEW), marked temporary (kept in memory where the system can),
// shared for reading, writing and deletion so that the module opens it by
// name while it is written, and removed when the spool ends. Windows cannot
// reach an open file by a name of its descriptor, so the file has a name in
// the folder for as long as the spool lives (its folder's permissions, the
// user's own temporary folder's, keep it private).
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "base/interface/windows_names.h"
#include "hostcore/spool.h"

namespace ct::client {

namespace {

// Names tried before giving up, each new.
constexpr int kNameTries = 64;

std::atomic<uint32_t> g_spools{0};

std::string uniqueSuffix() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const uint64_t mixed = (static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull) ^
                           (uint64_t{GetCurrentProcessId()} << 32) ^ g_spools.fetch_add(1);
    char text[17];
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        text[i] = digits[(mixed >> (4 * (15 - i))) & 0xF];
    }
    text[16] = '\0';
    return text;
}

} // namespace

Spool::~Spool() {
    if (fd_ >= 0) {
        _close(fd_);
    }
    std::wstring wide;
    if (!linkedPath_.empty() && ct::windows::widen(linkedPath_.c_str(), &wide)) {
        DeleteFileW(wide.c_str());
    }
}

bool Spool::create(const std::string& folder, const std::string& prefix, std::string* error) {
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kNameTries && code == ERROR_FILE_EXISTS; ++attempt) {
        const std::string path = folder + "\\" + prefix + "-" + uniqueSuffix();
        std::wstring wide;
        if (!ct::windows::widen(path.c_str(), &wide)) {
            code = ERROR_INVALID_NAME;
            break;
        }
        const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            continue;
        }
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) {
            CloseHandle(handle);
            DeleteFileW(wide.c_str());
            *error = std::string("cannot create a temporary file in ") + folder + ": " +
                     strerror(EMFILE);
            return false;
        }
        linkedPath_ = path;
        name_ = path;
        return true;
    }
    *error = std::string("cannot create a temporary file in ") + folder + ": " +
             strerror(ct::windows::errnoOf(code));
    return false;
}

bool Spool::append(const void* data, size_t count, std::string* error) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const unsigned chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
        const int written = _write(fd_, bytes, chunk);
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
