// SPDX-License-Identifier: MIT
// The bytes of a device the module cannot open by name (a socket, a
// process's output, a buffer in memory), kept in the host core's private
// temporary file (hostcore/spool.h), because the module loads a file by name.
#pragma once

#include <memory>
#include <string>

#include "hostcore/spool.h"

class QIODevice;

namespace ct::qt {

class Spool {
public:
    // Copies what is left of the device into a new spool file in `folder`.
    // False, with the reason in *error, when it cannot be made or written, or
    // the device fails; nothing is left then.
    bool fill(QIODevice* device, const std::string& folder, std::string* error);

    // The name the module opens the file by; empty before fill().
    const std::string& name() const;

    // Closes and removes the file (also done when the spool goes).
    void clear() { file_.reset(); }

private:
    std::unique_ptr<ct::client::Spool> file_;
};

} // namespace ct::qt
