// SPDX-License-Identifier: MIT
// The replacement of saved files (platform/kernel/host_services/replace.h) as the rest of the
// kernel sees it: what the file services ask of it when they open and write, and the few system
// calls it needs from the platform (replace_posix.cpp, replace_win32.cpp).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

namespace ct::kernel {

// One registered name. A handle opened under it holds it, so that writes can
// be refused and errors recorded for as long as the handle lives.
struct Replacement;
using ReplacementLink = std::shared_ptr<Replacement>;

// What openFile opens for a name.
struct ReplacementOpen {
    ReplacementLink link; // null when the name is not registered
    std::string path;     // the temporary; empty: the name itself
    int32_t flags = 0;    // the open flags to use
    bool fresh = false;   // a create that starts the file afresh
    bool refused = false; // the open must fail (the process is ending)
    int64_t reserve = 0;  // bytes to set aside for the file (replaceExpectSize), or 0
};

// Called by openFile before it opens anything; cheap while no name is
// registered. flags are the caller's, already checked.
ReplacementOpen replacementForOpen(const char* name, int32_t flags);
// Called by openFile with the outcome of the open: 0, or the system's error.
// False when the open must fail after all (the process began ending while it
// opened): the caller closes the file.
bool replacementOpened(const ReplacementOpen& open, int error);
// True when writes through a handle linked to the registration must fail.
bool replacementRefusesWrites(const ReplacementLink& link);
// A write or close under the registration met a system error.
void replacementNoteError(const ReplacementLink& link, int error);

namespace replace {

// What is at a path, following symbolic links.
enum class Kind { Missing, Regular, Other };
struct PathInfo {
    Kind kind = Kind::Missing;
    bool writable = false;    // this process may open it for writing
    uint32_t permissions = 0; // the permission bits, for a regular file
    int error = 0;            // why it could not be looked at (Missing)
};

// The path of the file that a create under `name` makes or truncates: name,
// or where its chain of symbolic links ends. 0, or the system's error.
int followLinks(const std::string& name, std::string* target);
PathInfo inspect(const std::string& path);
// True for a character that ends a folder part of a path.
bool isSeparator(char c);
// The longest file name the folder takes (its last part), in bytes.
size_t nameLimit(const std::string& folder);
// Creates an empty file that did not exist, readable and writable by all less
// the umask. 0, or the system's error (EEXIST when the name is taken).
int createExclusive(const std::string& path);
// Renames from over to, first giving from the permission bits of the file it
// replaces when `replaced` is one. 0, or the system's error.
int renameOver(const std::string& from, const std::string& to, const PathInfo& replaced);
// 0 (also when nothing was there), or the system's error.
int removeFile(const std::string& path);

} // namespace replace
} // namespace ct::kernel
