// SPDX-License-Identifier: MIT
// Standard input and output as the files of a command ("-"). The module
// loads a file by name, so standard input is first copied into a private
// temporary (hostcore/spool.h), held to --max-memory so that an endless
// stream cannot fill a disk; an output bound for standard output is written
// whole into a private folder as any output is, then copied out, so that a
// failed conversion sends nothing. Binary output is never written to a
// terminal.
#pragma once

#include <stdint.h>

#include <string>

#include "hostcore/spool.h"
#include "hosts/ctconv/commands/outcome.h"

namespace ctconv {

// How messages name the two streams.
constexpr const char kStandardInputName[] = "standard input";
constexpr const char kStandardOutputName[] = "standard output";

class StandardInput {
public:
    // Copies standard input into the spool. False, with the refusal in
    // *error, when it holds more than maxMemory bytes or cannot be copied.
    bool read(int64_t maxMemory, std::string* error);
    // The name the module and the readers open the copy by.
    const std::string& path() const { return spool_.name(); }

private:
    ct::client::Spool spool_;
};

class StandardOutput {
public:
    StandardOutput() = default;
    ~StandardOutput(); // removes the folder and what is in it
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Refuses a terminal, then makes the private folder. False, with the
    // refusal in *error.
    bool begin(const std::string& extension, std::string* error);
    // Where the conversion writes its output.
    const std::string& path() const { return path_; }
    // Copies the finished output to standard output. False, with the reason
    // in *error.
    bool send(std::string* error);

private:
    std::string folder_;
    std::string path_;
};

// The words for binary output refused on a terminal.
constexpr const char kTerminalOutputWords[] =
    "binary data is not written to a terminal (redirect it to a file or a pipe)";

// Puts the name the user knows (`to`) in place of a private path (`from`)
// in an outcome's file and notes.
void renameInOutcome(Failure* outcome, const std::string& from, const std::string& to);

} // namespace ctconv
