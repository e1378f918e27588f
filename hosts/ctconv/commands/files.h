// SPDX-License-Identifier: MIT
// What ctconv asks of the files it is given before it reads or writes them.
#pragma once

#include <string>

namespace ctconv {

// Inputs are read only when they are regular files: a FIFO or a device would
// block a read or never end. Empty, or the refusal in words ("cannot open:
// No such file or directory", "not a regular file").
std::string inputRefusal(const std::string& path);

// True when both names lead to the same file (same device and inode, through
// any links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

} // namespace ctconv
