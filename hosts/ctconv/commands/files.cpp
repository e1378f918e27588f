// SPDX-License-Identifier: MIT
// Inputs that are regular files, and outputs that are not the input.
#include "hosts/ctconv/commands/files.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "hostcore/reader.h"
#include "hostcore/words.h"

namespace ctconv {

std::string inputRefusal(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::string("cannot open: ") + strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::string("cannot open: ") + strerror(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return ct::client::kNotRegularFileWords;
    }
    return std::string();
}

bool sameFile(const std::string& a, const std::string& b) {
    ct::client::FileIdentity first;
    ct::client::FileIdentity second;
    return ct::client::identityOf(a, &first) && ct::client::identityOf(b, &second) &&
           first.device == second.device && first.inode == second.inode;
}

} // namespace ctconv
