// SPDX-License-Identifier: MIT
// The kernel's files: a table of handles, each with one lazily obtained
// buffer used for read-ahead or for write-behind (never both at once); a
// handle that fills its buffer while writing hands it to a writer thread and
// goes on filling a second one (the buffers and writer threads, kept for the
// next files, are in file_buffers.cpp). A handle opened from a stream the host
// lent (host_services/lend.h) has no descriptor: it reads through the
// stream's calls at a position of its own, with the same read-ahead. Every
// service is thread-safe.
#include "base/interface/kernel.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/kernel/backend.h"
#include "platform/kernel/file_buffers.h"
#include "platform/kernel/host_services/replace_internal.h"
#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

// Reading ahead fills only this much of it at a time: bytes read into a block
// that stays in the processor's cache are copied out again from the cache
// (measured: reading ahead 1 MiB at a time made an 8000x6000 decode 1.3x
// slower).
constexpr size_t kReadAheadSize = 256 * 1024;
// The first fill after opening reads only this much: a probe or a header is
// all many callers read, and each page of the buffer the read touches is a
// page fault (reading 256 KiB to identify a file was a quarter of what
// `ctconv info` spent outside the dynamic linker). Later fills read the full
// size.
constexpr size_t kFirstReadAheadSize = 16 * 1024;
// Handles are indexes into this table.
constexpr int32_t kMaxHandles = 1024;

enum class BufferMode { Idle, Reading, Writing };

// One open file. `position` is the descriptor's own position. While reading,
// buffer[0, length) holds the bytes just before `position` and the caller is
// at index; while writing, buffer[0, length) holds bytes not yet written that
// belong at `position`. So the caller's position is
//   Idle: position; Reading: position - length + index; Writing: position + length.
struct FileEntry {
    std::mutex lock;
    std::atomic<bool> inUse{false};
    int descriptor = -1;
    bool buffered = false;
    bool canRead = false;
    bool canWrite = false;
    bool writeFailed = false;    // data held back was lost; reported until closed
    int systemError = 0;         // the first system error of a write or the close
    ReplacementLink replacement; // the registered name it was opened under
    int64_t reserved = 0;        // bytes asked to be set aside at the open; the close gives back
    int64_t position = 0;
    std::shared_ptr<StreamLoan> stream; // a lent stream's handle: read at streamAt, no descriptor
    int64_t streamAt = 0;
    PageBuffer buffer;
    std::unique_ptr<WriteBehind> behind; // once the handle has filled a buffer writing
    BufferMode mode = BufferMode::Idle;
    size_t length = 0;
    size_t index = 0;
    bool filled = false; // the buffer has been filled reading since the open

    // Nothing held in the buffer: the caller is at `position`.
    void idle() {
        mode = BufferMode::Idle;
        length = 0;
        index = 0;
    }
};

FileEntry g_files[kMaxHandles];
std::mutex g_fileTableLock; // serialises claiming a free entry

// A file entry locked for one operation, or none for an invalid handle.
class LockedFile {
public:
    explicit LockedFile(int32_t handle) {
        if (handle < 0 || handle >= kMaxHandles) {
            return;
        }
        FileEntry& candidate = g_files[handle];
        lock_ = std::unique_lock<std::mutex>(candidate.lock);
        if (candidate.inUse.load()) {
            entry_ = &candidate;
        } else {
            lock_.unlock();
        }
    }
    FileEntry* operator->() const { return entry_; }
    FileEntry& operator*() const { return *entry_; }
    explicit operator bool() const { return entry_ != nullptr; }

private:
    std::unique_lock<std::mutex> lock_;
    FileEntry* entry_ = nullptr;
};

bool validOpenFlags(int32_t flags) {
    if ((flags & ~kOpenKnownFlags) != 0) {
        return false;
    }
    const int32_t access = flags & kOpenAccessMask;
    if (access == kOpenAccessMask) {
        return false; // write-only and read-write at once
    }
    if ((flags & kOpenTruncate) && access == kOpenReadOnly) {
        // Windows refuses to truncate a file it may not write; Linux would
        // empty it.
        return false;
    }
    if ((flags & kOpenText) && (flags & kOpenBinary)) {
        return false;
    }
    return true;
}

// One transfer of at most count bytes from where the file's descriptor (or
// lent stream) is: bytes moved, 0 at the end, -1 on error.
int64_t sourceRead(FileEntry& file, uint8_t* buffer, size_t count) {
    if (file.stream == nullptr) {
        return rawRead(file.descriptor, buffer, count);
    }
    const int64_t n = lentRead(*file.stream, file.streamAt, buffer, count);
    if (n > 0) {
        file.streamAt += n;
    }
    return n;
}

// Moves the file's descriptor (or lent stream position): the new position
// from the start, or -1 with nothing moved. A stream's end is its size.
int64_t sourceSeek(FileEntry& file, int64_t offset, int origin) {
    if (file.stream == nullptr) {
        return rawSeek(file.descriptor, offset, origin);
    }
    int64_t base = 0;
    if (origin == CT_SEEK_CUR) {
        base = file.streamAt;
    } else if (origin == CT_SEEK_END) {
        base = lentSize(*file.stream);
        if (base < 0) {
            return -1;
        }
    }
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) {
        return -1;
    }
    file.streamAt = base + offset;
    return file.streamAt;
}

// Reads until count bytes, end of file or an error. Bytes read.
size_t readFully(FileEntry& file, uint8_t* buffer, size_t count) {
    size_t total = 0;
    while (total < count) {
        const int64_t n = sourceRead(file, buffer + total, count - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return total;
}

void noteSystemError(FileEntry& file, int error) {
    if (file.systemError == 0) {
        file.systemError = error;
    }
}

// Waits for the writer thread's block, if one is on its way. The file's
// position already counts it; a block that did not reach the file marks the
// file failed and puts the descriptor where the caller believes it is.
void awaitWriteBehind(FileEntry& file) {
    int error = 0;
    if (file.behind != nullptr && !file.behind->wait(&error)) {
        file.writeFailed = true;
        noteSystemError(file, error);
        (void)rawSeek(file.descriptor, file.position, CT_SEEK_SET);
    }
}

// Hands the full buffer to the writer thread and takes the spare one; false
// when there is no thread to be had (the caller then writes the buffer itself).
bool startWriteBehind(FileEntry& file) {
    if (file.behind == nullptr) {
        file.behind = takeWriter();
        if (file.behind == nullptr) {
            return false;
        }
    }
    awaitWriteBehind(file);
    file.behind->start(file.descriptor, &file.buffer, file.length);
    file.position += static_cast<int64_t>(file.length);
    file.idle();
    return true;
}

// Gives the writer of a file being closed back, once its block is written.
void stopWriteBehind(FileEntry& file) {
    if (file.behind == nullptr) {
        return;
    }
    awaitWriteBehind(file);
    giveWriterBack(std::move(file.behind));
}

int64_t callerPosition(const FileEntry& file) {
    switch (file.mode) {
    case BufferMode::Reading:
        return file.position - static_cast<int64_t>(file.length - file.index);
    case BufferMode::Writing:
        return file.position + static_cast<int64_t>(file.length);
    case BufferMode::Idle:
    default:
        return file.position;
    }
}

// Writes out what the buffer holds. On failure the data is lost: the file is
// marked so that every later write and the close report it, and the
// descriptor is moved to where the caller believes it is.
bool flushWrites(FileEntry& file) {
    awaitWriteBehind(file);
    if (file.mode != BufferMode::Writing) {
        return true;
    }
    const size_t written = writeFully(file.descriptor, file.buffer.data, file.length);
    const int64_t expected = file.position + static_cast<int64_t>(file.length);
    file.position += static_cast<int64_t>(written);
    bool ok = written == file.length;
    if (!ok) {
        noteSystemError(file, errno);
        file.writeFailed = true;
        const int64_t moved = rawSeek(file.descriptor, expected, CT_SEEK_SET);
        if (moved >= 0) {
            file.position = moved;
        }
    }
    file.idle();
    return ok;
}

// Gives up read-ahead, moving the descriptor back to the caller's position.
bool dropReadAhead(FileEntry& file) {
    if (file.mode != BufferMode::Reading) {
        return true;
    }
    if (file.index != file.length) {
        const int64_t moved = sourceSeek(file, callerPosition(file), CT_SEEK_SET);
        if (moved < 0) {
            return false;
        }
        file.position = moved;
    }
    file.idle();
    return true;
}

size_t bufferedRead(FileEntry& file, uint8_t* out, size_t count) {
    // A failed flush is reported by the next write or the close; reading goes on.
    (void)flushWrites(file);
    size_t total = 0;
    while (total < count) {
        if (file.mode == BufferMode::Reading && file.index < file.length) {
            const size_t n = std::min(file.length - file.index, count - total);
            memcpy(out + total, file.buffer.data + file.index, n);
            file.index += n;
            total += n;
            continue;
        }
        file.idle();
        const size_t wanted = count - total;
        if (wanted >= kReadAheadSize || !file.buffer.obtain()) {
            const size_t n = readFully(file, out + total, wanted);
            file.position += static_cast<int64_t>(n);
            total += n;
            break;
        }
        const size_t fill = file.filled ? kReadAheadSize : kFirstReadAheadSize;
        const int64_t n = sourceRead(file, file.buffer.data, fill);
        if (n <= 0) {
            break;
        }
        file.filled = true;
        file.position += n;
        file.mode = BufferMode::Reading;
        file.length = static_cast<size_t>(n);
    }
    return total;
}

size_t bufferedWrite(FileEntry& file, const uint8_t* data, size_t count) {
    if (file.writeFailed || !dropReadAhead(file)) {
        return 0;
    }
    if (file.mode == BufferMode::Writing && file.length + count > kFileBufferSize &&
        count < kFileBufferSize) {
        if (!startWriteBehind(file) && !flushWrites(file)) {
            return 0;
        }
        if (file.writeFailed) {
            return 0; // the block before this one did not reach the file
        }
    }
    if (count >= kFileBufferSize || !file.buffer.obtain()) {
        if (!flushWrites(file)) {
            return 0;
        }
        const size_t n = writeFully(file.descriptor, data, count);
        file.position += static_cast<int64_t>(n);
        if (n != count) {
            noteSystemError(file, errno);
            // The descriptor's position is not known for sure after a failed
            // write; ask.
            const int64_t now = rawSeek(file.descriptor, 0, CT_SEEK_CUR);
            if (now >= 0) {
                file.position = now;
            }
        }
        return n;
    }
    memcpy(file.buffer.data + file.length, data, count);
    file.length += count;
    file.mode = BufferMode::Writing;
    return count;
}

int64_t bufferedSeek(FileEntry& file, int64_t offset, int32_t origin) {
    const int64_t current = callerPosition(file);
    int64_t target = -1;
    if (origin == CT_SEEK_SET) {
        target = offset;
    } else if (origin == CT_SEEK_CUR) {
        if ((offset > 0 && current > std::numeric_limits<int64_t>::max() - offset)) {
            return -1;
        }
        target = current + offset;
    }
    if (origin != CT_SEEK_END) {
        if (target < 0) {
            return -1;
        }
        if (target == current) {
            return current; // nothing moves, the buffer stays as it is
        }
        if (file.mode == BufferMode::Reading) {
            const int64_t start = file.position - static_cast<int64_t>(file.length);
            if (target >= start && target <= file.position) {
                file.index = static_cast<size_t>(target - start);
                return target;
            }
        }
    }
    flushWrites(file); // a failure stays recorded for the next write or close
    const int64_t moved = origin == CT_SEEK_END ? sourceSeek(file, offset, CT_SEEK_END)
                                                : sourceSeek(file, target, CT_SEEK_SET);
    if (moved < 0) {
        // The descriptor did not move, so read-ahead still matches it.
        return -1;
    }
    file.idle();
    file.position = moved;
    return moved;
}

std::atomic<int32_t> g_liveHandles{0};

} // namespace

int32_t liveHandles() {
    return g_liveHandles.load();
}

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

int32_t CT_CALL openFile(const char* name, int32_t flags, int32_t mode) {
    if (callFails(KernelServiceOpenFile) || name == nullptr || !validOpenFlags(flags)) {
        return -1;
    }
    // A create under a name the host registered for replacement opens its
    // temporary instead.
    const ReplacementOpen target = replacementForOpen(name, flags);
    if (target.refused) {
        return -1;
    }
    // A name the host lent on this thread opens the host's own file
    // (platform/kernel/host_services/lend.h).
    RawFile raw;
    std::shared_ptr<StreamLoan> stream;
    const int lent = lentOpen(name, flags, &raw, &stream);
    if (lent < 0) {
        return -1;
    }
    if (lent == 0 &&
        !rawOpen(target.path.empty() ? name : target.path.c_str(), target.flags, mode, &raw)) {
        replacementOpened(target, errno);
        return -1;
    }
    if (!replacementOpened(target, 0)) {
        if (stream == nullptr) {
            rawClose(raw.descriptor);
        }
        return -1;
    }
    // The host said how long the saved file will be: its space is found once.
    // A reservation that failed part way (a disk filling up) may still hold
    // blocks past the end, so the close gives back either way.
    int64_t reserved = 0;
    if (target.reserve > 0) {
        rawReserve(raw.descriptor, target.reserve);
        reserved = target.reserve;
    }
    std::lock_guard<std::mutex> table(g_fileTableLock);
    for (int32_t handle = 0; handle < kMaxHandles; ++handle) {
        FileEntry& file = g_files[handle];
        if (file.inUse.load()) {
            continue;
        }
        std::lock_guard<std::mutex> guard(file.lock);
        file.descriptor = raw.descriptor;
        // Appends always land at the end whatever the position, and text-mode
        // positions are not byte counts: both go straight to the system.
        file.buffered = raw.positionsAreBytes && (flags & kOpenAppend) == 0;
        const int32_t access = flags & kOpenAccessMask;
        file.canRead = access != kOpenWriteOnly;
        file.canWrite = access != kOpenReadOnly;
        file.writeFailed = false;
        file.systemError = 0;
        file.replacement = target.link;
        file.reserved = reserved;
        file.position = 0;
        file.stream = std::move(stream);
        file.streamAt = 0;
        file.buffer = PageBuffer{};
        file.filled = false;
        file.idle();
        file.inUse.store(true);
        g_liveHandles.fetch_add(1);
        return handle;
    }
    if (stream != nullptr) {
        return -1;
    }
    if (reserved > 0) {
        rawReleaseReserve(raw.descriptor, reserved);
    }
    rawClose(raw.descriptor);
    return -1;
}

int32_t CT_CALL readFile(int32_t handle, void* buffer, int32_t count) {
    if (callFails(KernelServiceReadFile)) {
        return 0;
    }
    LockedFile file(handle);
    if (!file || count < 0 || (buffer == nullptr && count > 0)) {
        return -1;
    }
    if (!file->canRead) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const size_t wanted = static_cast<size_t>(count);
    size_t n;
    if (file->buffered) {
        n = bufferedRead(*file, out, wanted);
    } else {
        n = readFully(*file, out, wanted);
    }
    return static_cast<int32_t>(n);
}

int32_t CT_CALL writeFile(int32_t handle, const void* buffer, int32_t count) {
    if (callFails(KernelServiceWriteFile)) {
        return 0;
    }
    LockedFile file(handle);
    if (!file || count < 0 || (buffer == nullptr && count > 0)) {
        return -1;
    }
    if (!file->canWrite) {
        return 0; // refused now: buffered, it would look written until the close
    }
    if (replacementRefusesWrites(file->replacement)) {
        file->writeFailed = true; // the host's input failed: the save stops here
        return 0;
    }
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    const size_t wanted = static_cast<size_t>(count);
    size_t n;
    if (file->buffered) {
        n = bufferedWrite(*file, data, wanted);
    } else {
        n = writeFully(file->descriptor, data, wanted);
        if (n != wanted) {
            noteSystemError(*file, errno);
        }
    }
    if (n != wanted) {
        replacementNoteError(file->replacement, file->systemError);
    }
    return static_cast<int32_t>(n);
}

int64_t CT_CALL seekFile(int32_t handle, int64_t offset, int32_t origin) {
    noteServiceCall();
    LockedFile file(handle);
    if (!file || origin < CT_SEEK_SET || origin > CT_SEEK_END) {
        return -1;
    }
    if (!file->buffered) {
        return sourceSeek(*file, offset, origin);
    }
    return bufferedSeek(*file, offset, origin);
}

int32_t CT_CALL closeFile(int32_t handle) {
    noteServiceCall();
    LockedFile file(handle);
    if (!file) {
        return -1;
    }
    bool ok = true;
    if (file->buffered) {
        ok = flushWrites(*file);
        stopWriteBehind(*file);
    }
    ok = !file->writeFailed && ok;
    if (file->reserved > 0) {
        rawReleaseReserve(file->descriptor, file->reserved);
        file->reserved = 0;
    }
    if (file->stream != nullptr) {
        file->stream.reset(); // the loan's, not the handle's
    } else if (rawClose(file->descriptor) != 0) {
        noteSystemError(*file, errno);
        ok = false;
    }
    if (!ok) {
        replacementNoteError(file->replacement, file->systemError);
    }
    file->replacement.reset();
    file->buffer.free();
    file->descriptor = -1;
    file->idle();
    file->inUse.store(false);
    g_liveHandles.fetch_sub(1);
    return ok ? 0 : -1;
}

} // extern "C"
