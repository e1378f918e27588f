// SPDX-License-Identifier: MIT
#include "hosts/ctconv/io/ioblock.h"

#include <stdlib.h>

#include <new>
#include <vector>

namespace ctconv {

namespace {

constexpr size_t kPageSize = 4096;
// What a thread keeps of the blocks it gave back, at most: the blocks of the
// PPM reader or writer of one file and then some.
constexpr size_t kMaxKeptBytes = size_t{8} << 20;

// Page-aligned blocks: posix_memalign, or the Windows C runtime's own (whose
// blocks only _aligned_free takes back).
void* alignedBlock(size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, kPageSize);
#else
    void* bytes = nullptr;
    return posix_memalign(&bytes, kPageSize, size) == 0 ? bytes : nullptr;
#endif
}

void freeAligned(void* bytes) {
#if defined(_WIN32)
    _aligned_free(bytes);
#else
    free(bytes);
#endif
}

// Blocks of finished files, kept by the thread that gave them back for the
// next file it reads or writes, so that a batch worker faults its blocks in
// once, not once a file.
struct KeptBlocks {
    struct Block {
        uint8_t* bytes;
        size_t size;
    };
    std::vector<Block> blocks;
    size_t bytes = 0;
    ~KeptBlocks() {
        for (const Block& block : blocks) {
            freeAligned(block.bytes);
        }
    }
};
thread_local KeptBlocks t_kept;

} // namespace

IoBlock::IoBlock(size_t size) {
    std::vector<KeptBlocks::Block>& kept = t_kept.blocks;
    for (size_t i = kept.size(); i-- > 0;) {
        if (kept[i].size == size) {
            bytes_ = kept[i].bytes;
            size_ = size;
            t_kept.bytes -= size;
            kept.erase(kept.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
    }
    void* bytes = alignedBlock(size);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    bytes_ = static_cast<uint8_t*>(bytes);
    size_ = size;
}

IoBlock::~IoBlock() {
    if (bytes_ != nullptr && t_kept.bytes + size_ <= kMaxKeptBytes) {
        try {
            t_kept.blocks.push_back(KeptBlocks::Block{bytes_, size_});
            t_kept.bytes += size_;
            return;
        } catch (const std::bad_alloc&) {
            // not kept: freed below
        }
    }
    freeAligned(bytes_);
}

} // namespace ctconv
