// SPDX-License-Identifier: MIT
// Atomic replacement of saved files: the registry of names a host registered,
// the temporaries beside them, and what the file services ask of it.
//
// Everything that touches the registry, and every file operation on a
// temporary (creating, renaming, removing), happens under one lock, so that a
// commit and a host abandoning everything on a signal never cross: a
// temporary is either renamed into place whole or removed, never left behind.
// Opens under a registered name take the lock only to look the name up; the
// temporary already exists then, and is opened without being created, so a
// temporary removed meanwhile is never made again.
#include "platform/kernel/host_services/replace.h"
#include "platform/kernel/host_services/replace_internal.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string_view>

#include "platform/kernel/backend.h"

namespace ct::kernel {

struct Replacement {
    std::string target;                      // the file the name leads to, links followed
    std::string temporary;                   // CT_REPLACE_TEMPORARY only
    int32_t arrangement = CT_REPLACE_FAILED; // what replaceBegin arranged: CT_REPLACE_*
    std::atomic<bool> writesRefused{false};  // the host's input failed, or the process is ending
    std::atomic<int> firstError{0};
    // Under the registry's lock:
    int64_t expectedSize = 0; // replaceExpectSize: the saved file's length, or 0
    bool failedByHost = false;
    bool abandoned = false;
    // An open under the name started the file afresh, created or truncated (in
    // place: the old file is gone).
    bool created = false;
};

namespace {

// The temporary's name: "." + stem + "." + kSuffixLength characters.
constexpr size_t kSuffixLength = 6;
constexpr size_t kTemporaryExtra = 2 + kSuffixLength;
// Names tried before giving up on finding a free one.
constexpr int kNameAttempts = 100;
constexpr char kSuffixCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Registry {
    std::mutex lock;
    std::map<std::string, ReplacementLink, std::less<>>
        names;           // finds by a view, allocating nothing
    bool ending = false; // replaceAbandonAll was called
};
Registry& registry() {
    static Registry* instance = new Registry; // outlives every thread
    return *instance;
}
// Names registered (abandoned ones included): opens skip the lock while 0.
std::atomic<int32_t> g_registered{0};

void setError(int32_t* systemError, int error) {
    if (systemError != nullptr) {
        *systemError = error;
    }
}

// The lock must be held.
ReplacementLink find(Registry& names, const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    const auto found = names.names.find(std::string_view(name));
    return found == names.names.end() ? nullptr : found->second;
}

// Removes the registration from the registry; the lock must be held.
void forget(Registry& names, const char* name) {
    const auto found = names.names.find(std::string_view(name));
    if (found != names.names.end()) {
        names.names.erase(found);
        g_registered.fetch_sub(1, std::memory_order_release);
    }
}

// Removes what a registration put on disk that the host does not want; the
// lock must be held. 0, or the error of a removal that failed.
int removeWhatWasWritten(const Replacement& replacement) {
    if (replacement.arrangement == CT_REPLACE_TEMPORARY) {
        return replace::removeFile(replacement.temporary);
    }
    if (replacement.arrangement == CT_REPLACE_IN_PLACE && replacement.created) {
        return replace::removeFile(replacement.target);
    }
    return 0;
}

// Random characters for a temporary's name; unique enough that a clash is
// rare, and a clash only costs another attempt.
std::string randomSuffix() {
    static std::mutex lock;
    static std::mt19937_64 generator = [] {
        std::seed_seq seed{
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
            static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&lock)),
            static_cast<uint64_t>(std::random_device{}())};
        return std::mt19937_64(seed);
    }();
    std::string suffix(kSuffixLength, 'X');
    std::lock_guard<std::mutex> guard(lock);
    for (char& c : suffix) {
        c = kSuffixCharacters[generator() % (sizeof kSuffixCharacters - 1)];
    }
    return suffix;
}

// The first `limit` bytes of a name at most, cut before a UTF-8 continuation
// byte so that a shortened name stays whole characters.
std::string cutName(const std::string& name, size_t limit) {
    if (name.size() <= limit) {
        return name;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end > 0 ? end : limit);
}

bool mayWriteInPlaceAfter(int error) {
    // The folder refuses a new entry, or a longer path than the name's own;
    // the file itself may still be written.
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

// Works out what to do for a name and makes its temporary. The registry's
// lock is held.
int32_t arrangeReplacement(const char* name, Replacement* replacement, int* error) {
    std::string target;
    *error = replace::followLinks(name, &target);
    if (*error != 0) {
        return CT_REPLACE_FAILED;
    }
    const replace::PathInfo info = replace::inspect(target);
    if (info.kind == replace::Kind::Other) {
        replacement->target = target;
        return CT_REPLACE_NOT_A_FILE;
    }
    if (info.kind == replace::Kind::Missing && info.error != ENOENT) {
        *error = info.error; // a folder on the way missing, not a folder, not searchable
        return CT_REPLACE_FAILED;
    }
    if (info.kind == replace::Kind::Regular && !info.writable) {
        *error = info.error != 0 ? info.error : EACCES;
        return CT_REPLACE_FAILED;
    }

    size_t slash = target.size();
    while (slash > 0 && !replace::isSeparator(target[slash - 1])) {
        --slash;
    }
    const std::string folder = target.substr(0, slash);
    const std::string base = target.substr(slash);
    if (base.empty() || base == "." || base == "..") {
        *error = EISDIR;
        return CT_REPLACE_FAILED;
    }
    const size_t limit = replace::nameLimit(folder);
    if (base.size() > limit) {
        *error = ENAMETOOLONG;
        return CT_REPLACE_FAILED;
    }
    const std::string stem = cutName(base, limit > kTemporaryExtra ? limit - kTemporaryExtra : 1);
    int created = EEXIST;
    std::string temporary;
    for (int attempt = 0; attempt < kNameAttempts && created == EEXIST; ++attempt) {
        temporary = folder + "." + stem + "." + randomSuffix();
        created = replace::createExclusive(temporary);
    }
    replacement->target = target;
    if (created == 0) {
        replacement->temporary = temporary;
        return CT_REPLACE_TEMPORARY;
    }
    *error = created;
    if (info.kind == replace::Kind::Regular && mayWriteInPlaceAfter(created)) {
        return CT_REPLACE_IN_PLACE;
    }
    return CT_REPLACE_FAILED;
}

} // namespace

// ---------------------------------------------------------------------------
// What the file services ask

ReplacementOpen replacementForOpen(const char* name, int32_t flags) {
    ReplacementOpen open;
    open.flags = flags;
    if (g_registered.load(std::memory_order_acquire) == 0 || name == nullptr) {
        return open;
    }
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    open.link = find(names, name);
    if (open.link == nullptr) {
        return open;
    }
    if (open.link->abandoned) {
        open.refused = true;
        return open;
    }
    // Only a create that starts the file afresh goes to the temporary: an open
    // that keeps what the file holds, or insists on a new file, means the file
    // under the name.
    const bool freshCreate =
        (flags & (kOpenCreate | kOpenTruncate)) == (kOpenCreate | kOpenTruncate) &&
        (flags & kOpenExclusive) == 0;
    open.fresh = freshCreate;
    if (freshCreate && open.link->arrangement != CT_REPLACE_NOT_A_FILE) {
        open.reserve = open.link->expectedSize;
    }
    if (open.link->arrangement == CT_REPLACE_TEMPORARY && freshCreate) {
        try {
            open.path = open.link->temporary;
        } catch (...) {
            open.refused = true; // never the name itself in its place
            return open;
        }
        open.flags = flags & ~kOpenCreate; // it exists; never made again once removed
        if (!open.link->created) {
            // Still empty as it was made: no truncation, which on ext4 would
            // make the close start writing the whole file back (its guard for
            // files replaced by truncation), on the caller's thread.
            open.flags &= ~kOpenTruncate;
        }
    }
    return open;
}

bool replacementOpened(const ReplacementOpen& open, int error) {
    if (open.link == nullptr) {
        return true;
    }
    if (error != 0) {
        replacementNoteError(open.link, error);
        return true;
    }
    std::lock_guard<std::mutex> guard(registry().lock);
    const bool truncating = open.fresh || (open.flags & kOpenTruncate) != 0;
    if (open.link->abandoned) {
        // Abandoned while the file was being opened: what the open made of a
        // file in place goes too, and the caller closes the handle.
        if (truncating && open.link->arrangement == CT_REPLACE_IN_PLACE) {
            (void)replace::removeFile(open.link->target);
        }
        return false;
    }
    if (truncating) {
        open.link->created = true;
    }
    return true;
}

bool replacementRefusesWrites(const ReplacementLink& link) {
    return link != nullptr && link->writesRefused.load(std::memory_order_acquire);
}

void replacementNoteError(const ReplacementLink& link, int error) {
    if (link != nullptr && error != 0) {
        int none = 0;
        link->firstError.compare_exchange_strong(none, error);
    }
}

} // namespace ct::kernel

using namespace ct::kernel;

// ---------------------------------------------------------------------------
// The host's functions

extern "C" {

int32_t CT_CALL replaceBegin(const char* name, int32_t* systemError) {
    setError(systemError, 0);
    if (name == nullptr || name[0] == '\0') {
        setError(systemError, EINVAL);
        return CT_REPLACE_FAILED;
    }
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    if (names.ending) {
        return CT_REPLACE_FAILED;
    }
    if (find(names, name) != nullptr) {
        setError(systemError, EBUSY);
        return CT_REPLACE_FAILED;
    }
    try {
        ReplacementLink replacement = std::make_shared<Replacement>();
        int error = 0;
        replacement->arrangement = arrangeReplacement(name, replacement.get(), &error);
        setError(systemError, error);
        if (replacement->arrangement == CT_REPLACE_FAILED) {
            return CT_REPLACE_FAILED;
        }
        try {
            names.names.emplace(name, replacement);
        } catch (...) {
            (void)removeWhatWasWritten(*replacement);
            throw;
        }
        g_registered.fetch_add(1, std::memory_order_release);
        return replacement->arrangement;
    } catch (...) {
        setError(systemError, ENOMEM);
        return CT_REPLACE_FAILED;
    }
}

int32_t CT_CALL replaceExpectSize(const char* name, int64_t bytes) {
    if (bytes < 0) {
        return -1;
    }
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    const ReplacementLink link = find(names, name);
    if (link == nullptr) {
        return -1;
    }
    link->expectedSize = bytes;
    return 0;
}

int32_t CT_CALL replaceFailWrites(const char* name) {
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    const ReplacementLink replacement = find(names, name);
    if (replacement == nullptr) {
        return -1;
    }
    replacement->failedByHost = true;
    replacement->writesRefused.store(true, std::memory_order_release);
    return 0;
}

int32_t CT_CALL replaceError(const char* name) {
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    const ReplacementLink replacement = find(names, name);
    return replacement == nullptr ? 0 : replacement->firstError.load();
}

int32_t CT_CALL replaceTemporaryPath(const char* name, char* buffer, int32_t size) {
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    const ReplacementLink replacement = find(names, name);
    if (replacement == nullptr || replacement->arrangement != CT_REPLACE_TEMPORARY ||
        replacement->abandoned || buffer == nullptr || size <= 0 ||
        replacement->temporary.size() >= static_cast<size_t>(size)) {
        return -1;
    }
    memcpy(buffer, replacement->temporary.c_str(), replacement->temporary.size() + 1);
    return static_cast<int32_t>(replacement->temporary.size());
}

int32_t CT_CALL replaceCommit(const char* name, int32_t* systemError) {
    setError(systemError, 0);
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    const ReplacementLink replacement = find(names, name);
    if (replacement == nullptr) {
        return -1;
    }
    forget(names, name);
    if (replacement->failedByHost || replacement->abandoned) {
        // A save whose input failed is never put in place.
        (void)removeWhatWasWritten(*replacement);
        return -1;
    }
    if (replacement->arrangement != CT_REPLACE_TEMPORARY) {
        return 0;
    }
    const replace::PathInfo replaced = replace::inspect(replacement->target);
    const int error = replace::renameOver(replacement->temporary, replacement->target, replaced);
    if (error != 0) {
        (void)replace::removeFile(replacement->temporary);
        setError(systemError, error);
        return -1;
    }
    return 0;
}

int32_t CT_CALL replaceDiscard(const char* name, int32_t* systemError) {
    setError(systemError, 0);
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    const ReplacementLink replacement = find(names, name);
    if (replacement == nullptr) {
        return -1;
    }
    forget(names, name);
    // A temporary that could not be removed remains of the save as much as a
    // file written in place does: either is a failure the host must tell.
    const int error = removeWhatWasWritten(*replacement);
    if (error != 0) {
        setError(systemError, error);
        return -1;
    }
    return 0;
}

void CT_CALL replaceAbandonAll(void) {
    Registry& names = registry();
    std::lock_guard<std::mutex> guard(names.lock);
    names.ending = true;
    for (auto& [name, replacement] : names.names) {
        (void)name;
        if (!replacement->abandoned) {
            replacement->abandoned = true;
            replacement->writesRefused.store(true, std::memory_order_release);
            (void)removeWhatWasWritten(*replacement);
        }
    }
}

} // extern "C"
