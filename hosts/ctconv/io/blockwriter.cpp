// SPDX-License-Identifier: MIT
#include "hosts/ctconv/io/blockwriter.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace ctconv {

namespace {

// Writes all of it; the system's reason on failure.
bool writeAll(int fd, const uint8_t* bytes, size_t count, std::string* error) {
    // write() may accept fewer bytes than asked: if it takes 4 of 10, the next round writes the
    // other 6.
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = std::string("write failed: ") + strerror(errno);
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

BlockWriter::BlockWriter(int fd, size_t blockSize, size_t blocks) : fd_(fd), blockSize_(blockSize) {
    for (size_t i = 0; i < blocks; ++i) {
        blocks_.push_back(std::make_unique<IoBlock>(blockSize));
        // Block 0 is current from the start, so it is not free.
        if (i > 0) {
            free_.push_back(i);
        }
    }
    thread_ = std::thread([this] { run(); });
}

BlockWriter::~BlockWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        // Emptied so that run() returns once the write in progress, if there is one, is over.
        full_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void BlockWriter::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stop_ || !full_.empty(); });
        if (full_.empty()) {
            return; // stopped with nothing left to write
        }
        const Full next = full_.front();
        full_.pop_front();
        // After a failure, blocks still go back to free_, unwritten, so that a submit() waiting
        // for one does not hang.
        if (!failed_) {
            // The block has already left full_, so this flag is what keeps finish() waiting until
            // it is written.
            writing_ = true;
            guard.unlock();
            std::string error;
            const bool ok = writeAll(fd_, blocks_[next.block]->data(), next.used, &error);
            guard.lock();
            writing_ = false;
            if (!ok) {
                failed_ = true;
                error_ = error;
            }
        }
        free_.push_back(next.block);
        changed_.notify_all();
    }
}

bool BlockWriter::submit(size_t used, std::string* error) {
    std::unique_lock<std::mutex> guard(lock_);
    if (failed_) {
        *error = error_;
        return false;
    }
    // From here true means queued, not written: if writing this block fails, a later submit() or
    // finish() reports it. With 3 blocks, the first call queues block 0 and makes block 1 current
    // without waiting.
    full_.push_back(Full{current_, used});
    changed_.notify_all();
    changed_.wait(guard, [this] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    return true;
}

bool BlockWriter::finish(std::string* error) {
    std::unique_lock<std::mutex> guard(lock_);
    // The current block is not waited for or written: a partly filled last one must go through
    // submit() first.
    changed_.wait(guard, [this] { return full_.empty() && !writing_; });
    if (failed_) {
        *error = error_;
        return false;
    }
    return true;
}

} // namespace ctconv
