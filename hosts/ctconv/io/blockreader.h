// SPDX-License-Identifier: MIT
// Input read ahead: a second thread reads the file from a given offset in
// page-aligned blocks and queues them, while the caller takes the bytes in
// pieces of any size, passed through a transform (the byte-order turn) on the
// way out: the turn is the only copy of the bytes after the system's read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/ctconv/io/ioblock.h"

namespace ctconv {

class BlockReader {
public:
    // Turns `bytes` bytes (a whole number of pixels) from source into target.
    using Transform = void (*)(const uint8_t* source, uint8_t* target, size_t bytes);
    enum class Result { Ok, Ended, Failed };

    // Reads fd (not owned) from offset on, blockSize bytes at a time (a whole
    // number of pixels) into `blocks` queued blocks. The transform must take
    // any whole number of pixels.
    BlockReader(int fd, int64_t offset, size_t blockSize, size_t blocks, Transform transform);
    ~BlockReader(); // stops the thread
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next count bytes (a whole number of pixels), transformed. Ended when
    // the file ends first, Failed (with the system's reason) when a read
    // failed.
    Result take(uint8_t* out, size_t count, std::string* error);

private:
    struct Ready {
        size_t block;
        size_t length;
    };
    void run();

    const int fd_;
    const size_t blockSize_;
    const size_t refill_; // free blocks that wake the sleeping thread
    const Transform transform_;
    std::vector<std::unique_ptr<IoBlock>> blocks_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Ready> ready_; // in file order
    std::deque<size_t> free_;
    bool ended_ = false; // the thread has read all it will
    bool failed_ = false;
    bool stop_ = false;
    bool readerWaits_ = false; // the thread sleeps until refill_ blocks are free
    std::string error_;
    int64_t offset_;
    // The block being taken from, once handed over.
    bool holding_ = false;
    Ready held_{0, 0};
    size_t taken_ = 0;
    std::thread thread_;
};

} // namespace ctconv
