// SPDX-License-Identifier: MIT
// What the kernel and the host core share on Windows: file names are UTF-8
// inside every library, as on Linux, and become UTF-16 at each call of the
// system's W functions; the system's error codes become the errno values the
// rest of the code words ("cannot open: No such file or directory").
// Header-only; empty elsewhere.
#pragma once

#if defined(_WIN32)

#include <errno.h>
#include <string.h>
#include <windows.h>

#include <string>

namespace ct::windows {

// The UTF-16 form of a UTF-8 name. False, with errno EILSEQ, for bytes that
// are not UTF-8 (nothing is guessed at), or ENOMEM.
inline bool widen(const char* utf8, std::wstring* wide) {
    wide->clear();
    if (utf8 == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (utf8[0] == '\0') {
        return true;
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (units <= 0) {
        errno = EILSEQ;
        return false;
    }
    try {
        wide->resize(static_cast<size_t>(units));
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &(*wide)[0], units) != units) {
        errno = EILSEQ;
        return false;
    }
    wide->resize(static_cast<size_t>(units - 1)); // without the terminator
    // Not every system refuses bad bytes by itself (some put U+FFFD in their
    // place): the name must come back whole from its UTF-16 form.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide->c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || strlen(utf8) != static_cast<size_t>(bytes - 1)) {
        errno = EILSEQ;
        return false;
    }
    std::string back(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide->c_str(), -1, &back[0], bytes, nullptr, nullptr);
    if (back.compare(0, static_cast<size_t>(bytes - 1), utf8) != 0) {
        errno = EILSEQ;
        return false;
    }
    return true;
}

// The C runtime's stat refuses a name that ends in a separator ("folder\\"
// is "No such file or directory"): the separators are dropped before it is
// asked, but for a root ("\\", "C:\\"), whose separator is the name.
inline void trimForStat(std::wstring* wide) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    while (wide->size() > 1 && separator(wide->back()) &&
           !(wide->size() == 3 && (*wide)[1] == L':')) {
        wide->pop_back();
    }
}

// The UTF-8 form of a UTF-16 text (a lone surrogate becomes U+FFFD, as the
// system converts it).
inline std::string narrow(const wchar_t* wide) {
    if (wide == nullptr || wide[0] == L'\0') {
        return std::string();
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::string();
    }
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], bytes, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(bytes - 1));
    return utf8;
}

// The errno value of a system error code (GetLastError()), as the C runtime
// maps the codes a file call meets.
inline int errnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

} // namespace ct::windows

#endif
