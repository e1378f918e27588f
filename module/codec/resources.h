// SPDX-License-Identifier: MIT
// Scope guards for what the operations borrow from the kernel: each gives its
// resource back when it goes out of scope, so every path out of an operation
// releases everything by construction.
#pragma once

#include <stdint.h>

#include "base/interface/kernel.h"

namespace ct::codec {

// An open kernel file. Closing reports whether data the kernel still held
// reached the file (closeFile's result).
class FileGuard {
public:
    explicit FileGuard(int32_t handle) noexcept : handle_(handle) {}
    ~FileGuard() { close(); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    int32_t handle() const noexcept { return handle_; }
    bool isOpen() const noexcept { return handle_ >= 0; }
    // Closes now; true when the kernel wrote out everything it held.
    bool close() noexcept {
        if (handle_ < 0) {
            return true;
        }
        const int32_t result = closeFile(handle_);
        handle_ = -1;
        return result == 0;
    }

private:
    int32_t handle_;
};

// A block from allocate.
class BlockGuard {
public:
    BlockGuard() noexcept = default;
    explicit BlockGuard(int64_t count) noexcept { obtain(count); }
    ~BlockGuard() { reset(); }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

    // Obtains a block of count bytes; false (and no block) when count does not
    // fit allocate's signed 32-bit count or the kernel has no memory.
    bool obtain(int64_t count) noexcept {
        reset();
        if (count < 0 || count > INT32_MAX) {
            return false;
        }
        block_ = static_cast<uint8_t*>(allocate(static_cast<int32_t>(count)));
        return block_ != nullptr;
    }
    void reset() noexcept {
        release(block_);
        block_ = nullptr;
    }
    uint8_t* get() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }

private:
    uint8_t* block_ = nullptr;
};

// Reads exactly count bytes at the file's current position; false when fewer
// came back.
inline bool readExactly(int32_t handle, void* buffer, int32_t count) noexcept {
    return readFile(handle, buffer, count) == count;
}

// Seeks to an absolute offset; false when the kernel could not.
inline bool seekTo(int32_t handle, int64_t offset) noexcept {
    return seekFile(handle, offset, CT_SEEK_SET) == offset;
}

} // namespace ct::codec
