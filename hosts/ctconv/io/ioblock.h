// SPDX-License-Identifier: MIT
// Page-aligned blocks for the block reader and writer and the readers'
// stdio buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ctconv {

// A block of bytes for reads and writes, aligned to a page: the system copies
// between the page cache and a buffer at the same offset within a page much
// faster (on some processors several times) than into one that is not. A
// block given back is kept by its thread (a few MiB at most) for the next
// block of its size, so a thread converting file after file reuses its blocks.
class IoBlock {
public:
    explicit IoBlock(size_t size);
    ~IoBlock();
    IoBlock(const IoBlock&) = delete;
    IoBlock& operator=(const IoBlock&) = delete;
    uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

} // namespace ctconv
