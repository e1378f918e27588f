// SPDX-License-Identifier: MIT
// The POSIX system calls behind the replacement of saved files.
#include "platform/kernel/host_services/replace_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ct::kernel::replace {

namespace {

// Links followed before giving up, as the system does (its SYMLOOP_MAX).
constexpr int kMaxLinks = 40;
// The name limit where the folder does not say.
constexpr long kDefaultNameLimit = NAME_MAX;

// Keeps the trailing slash so a name can be appended directly: "a/b" gives "a/", "/x" gives "/".
// Without a slash the result is empty, meaning the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool isSeparator(char c) {
    return c == '/';
}

int followLinks(const std::string& name, std::string* target) {
    std::string path = name;
    // Forty links still resolve, since the last pass only finds the end of the chain; a
    // forty-first gives ELOOP.
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = path; // not a link (or nothing at all): the chain ends here
            return 0;
        }
        // The spare byte shows truncation, which readlink does not report: a 10-byte target gets
        // 11 bytes, so a full buffer may have been cut. Some file systems give a link's size as 0,
        // hence PATH_MAX.
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t n;
        while ((n = ::readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<size_t>(n) == link.size()) {
            link.resize(2 * link.size()); // the link grew since lstat
        }
        if (n <= 0) {
            return n == 0 ? ENOENT : errno;
        }
        const std::string next(link.data(), static_cast<size_t>(n));
        // A relative target counts from the link's own folder: "/a/b" pointing to "c/d" leads to
        // "/a/c/d".
        path = next[0] == '/' ? next : folderOf(path) + next;
    }
    return ELOOP;
}

PathInfo inspect(const std::string& path) {
    PathInfo result;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.kind = Kind::Other;
        return result;
    }
    result.kind = Kind::Regular;
    result.permissions = static_cast<uint32_t>(info.st_mode & 0777);
    // AT_EACCESS tests the effective user and group, the ones open goes by.
    result.writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    if (!result.writable) {
        result.error = errno;
    }
    return result;
}

size_t nameLimit(const std::string& folder) {
    // An empty folder must become ".", as pathconf rejects an empty path.
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return static_cast<size_t>(limit > 0 ? limit : kDefaultNameLimit);
}

int createExclusive(const std::string& path) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return errno;
    }
    ::close(descriptor);
    return 0;
}

int renameOver(const std::string& from, const std::string& to, const PathInfo& replaced) {
    // Permissions are set before the rename, so the new file never appears under the name with
    // other ones; if chmod fails, the old file is untouched and the temporary remains.
    if (replaced.kind == Kind::Regular &&
        ::chmod(from.c_str(), static_cast<mode_t>(replaced.permissions)) != 0) {
        return errno;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

} // namespace ct::kernel::replace
