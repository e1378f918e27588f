// SPDX-License-Identifier: MIT
#include "cli/commands/output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "kernel/replace.h"

namespace ctconv {

namespace {

std::string withReason(const char* what, int error) {
    return error != 0 ? std::string(what) + ": " + strerror(error) : std::string(what);
}

} // namespace

OutputFile::~OutputFile() {
    discard(nullptr);
}

bool OutputFile::begin(const std::string& name, const std::string& input, Outcome* outcome) {
    // The output would replace the input before it has been read.
    if (sameFile(name, input)) {
        fail(outcome, name, "is the input file");
        return false;
    }
    int32_t error = 0;
    const int32_t how = replaceBegin(name.c_str(), &error);
    if (how == CT_REPLACE_FAILED) {
        fail(outcome, name, withReason("cannot create", error));
        return false;
    }
    name_ = name;
    active_ = true;
    inPlace_ = how != CT_REPLACE_TEMPORARY;
    if (how == CT_REPLACE_IN_PLACE) {
        addNote(outcome, name,
                "note: " + withReason("no temporary can be made beside it", error) +
                    "; it is overwritten in place, and a failure loses what it held");
    }
    return true;
}

int OutputFile::open(Outcome* outcome) {
    int fd;
    if (inPlace_) {
        do {
            fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
    } else {
        char path[PATH_MAX + NAME_MAX + 2];
        if (replaceTemporaryPath(name_.c_str(), path, sizeof path) < 0) {
            fail(outcome, name_, withReason("cannot create", ENAMETOOLONG));
            return -1;
        }
        // The temporary exists: it is opened, never created, so that one a
        // signal removed is not made again. It is emptied only when it holds
        // something: on ext4 a truncation, even of an empty file, makes the
        // close write the whole file back on this thread (its guard for files
        // replaced by truncation), which cost a decode a third of its time.
        do {
            fd = ::open(path, O_WRONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        struct stat info;
        if (fd >= 0 && (fstat(fd, &info) != 0 || (info.st_size != 0 && ftruncate(fd, 0) != 0))) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            errno = error;
        }
    }
    if (fd < 0) {
        fail(outcome, name_, withReason("cannot create", errno));
    }
    return fd;
}

void OutputFile::failWrites() {
    if (active_) {
        replaceFailWrites(name_.c_str());
    }
}

std::string OutputFile::createWords() const {
    return withReason("cannot create", active_ ? replaceError(name_.c_str()) : 0);
}

std::string OutputFile::writeWords() const {
    return withReason("write failed", active_ ? replaceError(name_.c_str()) : 0);
}

bool OutputFile::commit(Outcome* outcome) {
    if (!active_) {
        return false;
    }
    active_ = false;
    int32_t error = 0;
    if (replaceCommit(name_.c_str(), &error) != 0) {
        fail(outcome, name_, withReason("cannot create", error));
        return false;
    }
    return true;
}

void OutputFile::discard(Outcome* outcome) {
    if (!active_) {
        return;
    }
    active_ = false;
    int32_t error = 0;
    if (replaceDiscard(name_.c_str(), &error) != 0 && outcome != nullptr) {
        addNote(outcome, name_,
                "note: " +
                    withReason("the partial file written in place cannot be removed", error));
    }
}

} // namespace ctconv
