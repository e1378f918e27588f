// SPDX-License-Identifier: MIT
// Bytes a host is handed rather than a file (gdk-pixbuf's incremental load,
// ctconv's standard input), kept in a private temporary file, because the
// module loads a file by name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ct::client {

class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    // Closes the file and removes it, whatever happened.
    ~Spool();

    // Creates the file in `folder`: mode 0600, closed on exec, and, where the
    // system lets a process reopen its own descriptors by name
    // (/proc/self/fd), unlinked at once, so that no path out of the process,
    // a crash or a kill included, can leave it behind. False, with the
    // reason in *error, when it cannot be created.
    // `prefix` starts the file's name ("ctfilter-pixbuf").
    bool create(const std::string& folder, const std::string& prefix, std::string* error);
    // Appends bytes; false, with the reason in *error, when they cannot all be
    // written.
    bool append(const void* data, size_t count, std::string* error);

    // The name the module opens the file by.
    const std::string& name() const { return name_; }
    // Bytes appended so far.
    int64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::string linkedPath_; // still to be removed, or empty
    std::string name_;
    int64_t size_ = 0;
};

} // namespace ct::client
