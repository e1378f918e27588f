// SPDX-License-Identifier: MIT
// Inputs that are regular files, and outputs that are not the input.
#include "hosts/ctconv/commands/files.h"

#include "hostcore/reader.h"

namespace ctconv {

std::string inputRefusal(const std::string& path) {
    ct::client::Failure failure;
    return ct::client::checkRegularFile(path, &failure) ? std::string() : failure.words;
}

bool sameFile(const std::string& a, const std::string& b) {
    ct::client::FileIdentity first;
    ct::client::FileIdentity second;
    return ct::client::identityOf(a, &first) && ct::client::identityOf(b, &second) &&
           first.device == second.device && first.inode == second.inode;
}

} // namespace ctconv
