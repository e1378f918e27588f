// SPDX-License-Identifier: MIT
#include "hosts/ctconv/io/blockreader.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "hostcore/reader.h"

namespace ctconv {

// Block numbers circulate between two queues: the thread takes one from free_, fills that block
// outside the lock and appends it to ready_, and take() holds the front one until its bytes are
// used up, then returns it to free_. A block being filled or held is in neither queue, so its
// bytes need no lock. take() keeps its place between calls in members it uses without the lock, so
// two calls must not overlap.
BlockReader::BlockReader(int fd, int64_t offset, size_t blockSize, size_t blocks,
                         Transform transform)
    : fd_(fd), blockSize_(blockSize), refill_(std::max<size_t>(1, blocks / 2)),
      transform_(transform), offset_(offset) {
    for (size_t i = 0; i < blocks; ++i) {
        blocks_.push_back(std::make_unique<IoBlock>(blockSize));
        free_.push_back(i);
    }
    thread_ = std::thread([this] { run(); });
}

BlockReader::~BlockReader() {
    {
        // Set under the lock, so that run() cannot test stop_, miss the change and then sleep
        // through the notify.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BlockReader::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Once every block is full the thread sleeps until half of them are
        // free again, and then fills them in one go: one wake for several
        // blocks, not one for each.
        if (free_.empty()) {
            readerWaits_ = true;
            changed_.wait(guard, [this] { return stop_ || free_.size() >= refill_; });
            readerWaits_ = false;
        }
        if (stop_) {
            return;
        }
        const size_t block = free_.front();
        free_.pop_front();
        guard.unlock();
        // Fill the block (short only at the end of the file or on an error).
        std::string error;
        int readError = 0;
        const size_t length =
            ct::client::readAt(fd_, blocks_[block]->data(), blockSize_, offset_, &readError);
        const bool failed = readError != 0;
        if (failed) {
            error = std::string("read failed: ") + strerror(readError);
        }
        offset_ += static_cast<int64_t>(length);
        guard.lock();
        // Queued even when empty or cut short by an error, so take() hands out what was read
        // before it reports the end. For a file of exactly two blocks the third read gives length
        // 0, and take() returns that block to free_ at once.
        ready_.push_back(Ready{block, length});
        if (failed) {
            failed_ = true;
            error_ = error;
        }
        if (failed || length < blockSize_) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

BlockReader::Result BlockReader::take(uint8_t* out, size_t count, std::string* error) {
    while (count > 0) {
        if (!holding_) {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return !ready_.empty() || ended_; });
            // Part of out may already be filled when this returns Ended or Failed.
            if (ready_.empty()) {
                if (failed_) {
                    *error = error_;
                    return Result::Failed;
                }
                return Result::Ended;
            }
            held_ = ready_.front();
            ready_.pop_front();
            holding_ = true;
            taken_ = 0;
        }
        const size_t n = std::min(count, held_.length - taken_);
        transform_(blocks_[held_.block]->data() + taken_, out, n);
        out += n;
        count -= n;
        taken_ += n;
        if (taken_ == held_.length) {
            std::lock_guard<std::mutex> guard(lock_);
            free_.push_back(held_.block);
            holding_ = false;
            // The sleeping thread takes no blocks, so free_ grows by one at a time and equals
            // refill_ once per sleep: with 8 blocks the fourth one returned wakes it, the first
            // three do not.
            if (readerWaits_ && free_.size() == refill_) {
                changed_.notify_all();
            }
        }
    }
    return Result::Ok;
}

} // namespace ctconv
