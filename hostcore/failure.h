// SPDX-License-Identifier: MIT
// One failure record for every host of the module: what kind of failure it
// was, the file it is about, what went wrong in words, the system's error
// number where there is one, and the notes and warnings gathered on the way
// (each "FILE: note: ..."). The host core fills it; each host turns it into
// its own form: ctconv's "ctconv: FILE: words" lines and exit codes, the
// Python package's exceptions, the gdk-pixbuf loader's GError.
#pragma once

#include <string>
#include <vector>

namespace ct::client {

enum class FailureKind {
    None,    // no failure (notes may still be there)
    Open,    // a file cannot be opened (systemError when the system said why)
    Create,  // an output cannot be created
    Write,   // an output cannot be written
    Format,  // the file is not one that is read: a refusal, a damaged header
    Memory,  // out of memory
    Changed, // the file changed while it was read
    Value,   // a bad argument or setting given by the host's user
    Failed,  // anything else (the module misbehaved, the colour library failed)
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string file;  // the file the words are about
    std::string words; // what went wrong, in words
    int systemError = 0;
    std::vector<std::string> notes;
    bool failed() const { return kind != FailureKind::None; }
    explicit operator bool() const { return failed(); }
};

// Makes *failure a failure of that kind, keeping its notes. Returns false, so
// that `return fail(...)` ends a step that failed.
bool fail(Failure* failure, FailureKind kind, const std::string& file, const std::string& words,
          int systemError = 0);
// The same with the system's reason appended: "cannot open: No such file or
// directory" (just `what` when systemError is 0).
bool failSystem(Failure* failure, FailureKind kind, const std::string& file, const char* what,
                int systemError);
// Called within a catch block: makes *failure the failure of the exception
// being handled, "out of memory" (FailureKind::Memory) for std::bad_alloc,
// "failed for a reason the host does not name" (FailureKind::Failed) for any
// other. Throws nothing, for the callbacks the module calls, which must not
// let an exception unwind through its frames.
void failOnException(Failure* failure, const std::string& file) noexcept;
// Adds a note (or a warning) about a file: "FILE: note".
void addNote(Failure* failure, const std::string& file, const std::string& note);

// "FILE: words" (just the words without a file), as every host says it.
std::string about(const Failure& failure);

// The words every host gives for a write of an output that failed, whichever
// writer it was (the module's save, the host core's own, the finishing of a
// header), followed by the system's reason: "write failed: No space left on
// device".
constexpr const char kWriteFailedWords[] = "write failed";

// The words of the one failure every host gives for a file that changed
// between its probe and the end of its load.
constexpr const char kChangedWords[] = "the file changed while it was read";

} // namespace ct::client
