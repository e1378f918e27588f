// SPDX-License-Identifier: MIT
// The bytes of a device the module cannot open by name (a socket, a
// process's output, a buffer in memory), kept in a private temporary file,
// because the module loads a file by name.
#pragma once

#include <stdint.h>

#include <string>

class QIODevice;

namespace ct::qt {

class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    // Closes the file and removes it, whatever happened.
    ~Spool();

    // Copies what is left of the device into a new file in `folder`: mode
    // 0600, closed on exec, and, where the system lets a process reopen its
    // own descriptors by name (/proc/self/fd), unlinked at once, so that no
    // way out of the process, a crash or a kill included, leaves it behind.
    // False, with the reason in *error, when it cannot be made or written, or
    // the device fails.
    bool fill(QIODevice* device, const std::string& folder, std::string* error);

    // The name the module opens the file by; empty before fill().
    const std::string& name() const { return name_; }

    // Closes and removes the file (also done by the destructor).
    void clear();

private:
    int fd_ = -1;
    std::string linkedPath_; // still to be removed, or empty
    std::string name_;
};

} // namespace ct::qt
