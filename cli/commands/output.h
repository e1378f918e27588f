// SPDX-License-Identifier: MIT
// Every file ctconv writes, decoded images and encoded CT files alike, goes
// through here. It is written under a hidden temporary beside its name
// (".NAME.XXXXXX", made by the kernel's replacement, kernel/replace.h), put in
// place by a rename only when it is complete, and removed otherwise: a file
// already under the name survives any failure byte for byte, and a signal
// (cli/commands/signals.h) removes every temporary of the run.
#pragma once

#include <string>

#include "cli/commands/host.h"

namespace ctconv {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Registers the output name before anything is written. False, with the
    // refusal in *outcome, when the name is the input (through any link) or
    // nothing can be written there. A name that can only be overwritten in
    // place (its folder may not be written) gets a note in *outcome.
    bool begin(const std::string& name, const std::string& input, Outcome* outcome);

    // For a file ctconv writes itself: a descriptor to write it through (the
    // temporary, or the name itself where it is not replaced). -1 with the
    // reason in *outcome.
    int open(Outcome* outcome);

    // The input failed: every further write of the module's save fails, so
    // that the save stops at once.
    void failWrites();

    // The reason a create or a write under the name failed, in the system's
    // words ("cannot create: Permission denied"), for a save that failed with
    // one of those statuses.
    std::string createWords() const;
    std::string writeWords() const;

    // Puts the complete file in place. False, with the reason in *outcome.
    bool commit(Outcome* outcome);
    // Removes what was written; a file written in place that cannot be
    // removed gets a note in *outcome (which may be null).
    void discard(Outcome* outcome);

private:
    std::string name_;
    bool active_ = false;
    bool inPlace_ = false; // written under the name itself
};

} // namespace ctconv
