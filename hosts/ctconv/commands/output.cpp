// SPDX-License-Identifier: MIT
// An output that is not the input.
#include "hosts/ctconv/commands/output.h"

#include "hosts/ctconv/commands/files.h"

namespace ctconv {

bool beginOutput(Replacement* file, const std::string& name, const std::string& input,
                 Failure* outcome) {
    // The output would replace the input before it has been read.
    if (sameFile(name, input)) {
        fail(outcome, name, "is the input file");
        return false;
    }
    return file->begin(name, outcome);
}

} // namespace ctconv
