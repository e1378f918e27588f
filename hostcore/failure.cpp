// SPDX-License-Identifier: MIT
// The failure record's few operations.
#include "hostcore/failure.h"

#include <string.h>

#include <new>

namespace ct::client {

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
    const std::string words =
        systemError != 0 ? std::string(what) + ": " + strerror(systemError) : std::string(what);
    return fail(failure, kind, file, words, systemError);
}

namespace {

// fail() for a failure without memory to spare: the kind is set whatever
// else cannot be had.
void failWithout(Failure* failure, FailureKind kind, const std::string& file,
                 const char* words) noexcept {
    failure->kind = kind;
    failure->systemError = 0;
    try {
        failure->words = words;
        failure->file = file;
    } catch (...) {
        // Not even the words could be copied: the kind tells it.
    }
}

} // namespace

void failOnException(Failure* failure, const std::string& file) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        failWithout(failure, FailureKind::Memory, file, "out of memory");
    } catch (...) {
        failWithout(failure, FailureKind::Failed, file,
                    "failed for a reason the host does not name");
    }
}

void addNote(Failure* failure, const std::string& file, const std::string& note) {
    failure->notes.push_back(file + ": " + note);
}

std::string about(const Failure& failure) {
    return failure.file.empty() ? failure.words : failure.file + ": " + failure.words;
}

} // namespace ct::client
