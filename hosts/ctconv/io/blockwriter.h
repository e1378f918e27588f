// SPDX-License-Identifier: MIT
// Output written behind: the caller fills page-aligned blocks while a second
// thread writes the full ones to the file, in order, so that the system's
// copying of one block overlaps the filling of the next.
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

class BlockWriter {
public:
    // Writes to fd (not owned) through `blocks` blocks of blockSize bytes.
    BlockWriter(int fd, size_t blockSize, size_t blocks);
    // Stops the thread; blocks not yet written are dropped.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The block being filled, blockSize bytes.
    uint8_t* current() const { return blocks_[current_]->data(); }
    size_t blockSize() const { return blockSize_; }

    // Hands the first `used` bytes of the current block over for writing and
    // makes another block current, waiting for one to be free. False, with
    // the reason, once an earlier write has failed.
    bool submit(size_t used, std::string* error);
    // Waits until everything handed over is written; false, with the reason,
    // when any write failed.
    bool finish(std::string* error);

private:
    struct Full {
        size_t block;
        size_t used;
    };
    void run();

    const int fd_;
    const size_t blockSize_;
    std::vector<std::unique_ptr<IoBlock>> blocks_;
    size_t current_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Full> full_;   // in file order
    std::deque<size_t> free_; // blocks that may be filled
    bool writing_ = false;    // the thread holds a block
    bool stop_ = false;
    bool failed_ = false;
    std::string error_;
    std::thread thread_;
};

} // namespace ctconv
