// SPDX-License-Identifier: MIT
// The failure record's few operations.
#include "client/failure.h"

#include <string.h>

namespace ct::client {

// Fills a failure record the caller owns and turns it into text. The failing functions return
// false, so a caller can record and leave in one statement; they overwrite the main fields but
// keep notes added earlier.
bool fail(Failure* failure, FailureKind kind, const std::string& file, const std::string& words,
          int systemError) {
    failure->kind = kind;
    failure->file = file;
    failure->words = words;
    failure->systemError = systemError;
    return false;
}

bool failSystem(Failure* failure, FailureKind kind, const std::string& file, const char* what,
                int systemError) {
    // A systemError of 0 leaves out the strerror part.
    const std::string words =
        systemError != 0 ? std::string(what) + ": " + strerror(systemError) : std::string(what);
    return fail(failure, kind, file, words, systemError);
}

void addNote(Failure* failure, const std::string& file, const std::string& note) {
    failure->notes.push_back(file + ": " + note);
}

std::string about(const Failure& failure) {
    return failure.file.empty() ? failure.words : failure.file + ": " + failure.words;
}

} // namespace ct::client
