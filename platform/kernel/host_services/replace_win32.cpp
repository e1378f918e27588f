// SPDX-License-Identifier: MIT
// The Windows system calls behind the replacement of saved files. Windows has
// no symbolic links a program meets by accident and no permission bits beyond
// read-only, so a name is its own target and a replaced file's mode is kept by
// the rename itself. Names are UTF-8 and reach the system's W calls as UTF-16.
#include "platform/kernel/host_services/replace_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "base/interface/windows_names.h"

namespace ct::kernel::replace {

namespace {

// The longest name a Windows folder takes.
constexpr size_t kNameLimit = 255;

} // namespace

bool isSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

int followLinks(const std::string& name, std::string* target) {
    *target = name;
    return 0;
}

PathInfo inspect(const std::string& path) {
    PathInfo result;
    std::wstring wide;
    if (!ct::windows::widen(path.c_str(), &wide)) {
        result.error = errno;
        return result;
    }
    struct _stat64 info;
    if (::_wstat64(wide.c_str(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        result.kind = Kind::Other;
        return result;
    }
    result.kind = Kind::Regular;
    result.permissions = static_cast<uint32_t>(info.st_mode & 0777);
    result.writable = ::_waccess(wide.c_str(), 2) == 0;
    if (!result.writable) {
        result.error = errno;
    }
    return result;
}

size_t nameLimit(const std::string&) {
    return kNameLimit;
}

int createExclusive(const std::string& path) {
    std::wstring wide;
    if (!ct::windows::widen(path.c_str(), &wide)) {
        return errno;
    }
    const int descriptor =
        ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        return errno;
    }
    ::_close(descriptor);
    return 0;
}

int renameOver(const std::string& from, const std::string& to, const PathInfo&) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!ct::windows::widen(from.c_str(), &wideFrom) || !ct::windows::widen(to.c_str(), &wideTo)) {
        return errno;
    }
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return 0;
    }
    return ct::windows::errnoOf(::GetLastError());
}

int removeFile(const std::string& path) {
    std::wstring wide;
    if (!ct::windows::widen(path.c_str(), &wide)) {
        return errno;
    }
    return ::_wunlink(wide.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

} // namespace ct::kernel::replace
