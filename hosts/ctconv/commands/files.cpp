// SPDX-License-Identifier: MIT
// Inputs that are regular files, and outputs that are not the input.
#include "hosts/ctconv/commands/files.h"

#include <errno.h>
#include <string.h>

#include "hostcore/reader.h"
#include "hostcore/system_files.h"
#include "hostcore/words.h"

namespace ctconv {

std::string inputRefusal(const std::string& path) {
    ct::client::PathKind kind = ct::client::PathKind::Other;
    if (const int error = ct::client::pathKind(path, &kind); error != 0) {
        return std::string("cannot open: ") + strerror(error);
    }
    if (kind == ct::client::PathKind::Directory) {
        return std::string("cannot open: ") + strerror(EISDIR);
    }
    if (kind != ct::client::PathKind::Regular) {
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
