// SPDX-License-Identifier: MIT
// The files' buffers and writer threads, and the idle ones kept for the next
// files.
#include "platform/kernel/file_buffers.h"

#include <errno.h>
#include <stdlib.h>

#include <new>
#include <utility>
#include <vector>

#include "platform/kernel/backend.h"

namespace ct::kernel {
namespace {

// The block starts on a page: the system copies between the page cache and a
// buffer at the same offset within a page much faster (several times, on some
// processors) than into one that is not, and malloc's large blocks start just
// past a page boundary.
constexpr uintptr_t kFileBufferAlignment = 4096;

// Buffers of closed files kept for the next ones, at most this many (16 MiB):
// enough for a batch of a file on each of eight threads.
constexpr size_t kMaxIdleBuffers = 8;
// Writer threads of closed files kept waiting for the next ones, at most this
// many; each keeps its spare buffer.
constexpr size_t kMaxIdleWriters = 16;

struct IdleBuffers {
    std::mutex lock;
    PageBuffer buffers[kMaxIdleBuffers];
    size_t count = 0;
};
IdleBuffers g_idleBuffers;

void writerThread(WriteBehind* behind) {
    std::unique_lock<std::mutex> guard(behind->lock);
    for (;;) {
        behind->wake.wait(guard, [behind] { return behind->pending || behind->stop; });
        if (!behind->pending) {
            return;
        }
        const int descriptor = behind->descriptor;
        const uint8_t* data = behind->data;
        const size_t length = behind->length;
        guard.unlock();
        const size_t written = writeFully(descriptor, data, length);
        const int error = written == length ? 0 : errno;
        guard.lock();
        behind->written = written;
        behind->error = error;
        behind->pending = false;
        behind->done.notify_all();
    }
}

// Writers of closed files, idle: each thread waits for a block of the next
// file that takes it. The list is never destroyed, so that a writer still
// idle when the process ends is never ended under a thread's feet.
struct IdleWriters {
    std::mutex lock;
    std::vector<std::unique_ptr<WriteBehind>> writers;
};
IdleWriters& idleWriters() {
    static IdleWriters* const idle = new IdleWriters;
    return *idle;
}

} // namespace

bool PageBuffer::obtain() {
    if (data != nullptr) {
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(g_idleBuffers.lock);
        if (g_idleBuffers.count > 0) {
            *this = g_idleBuffers.buffers[--g_idleBuffers.count];
            return true;
        }
    }
    block = malloc(kFileBufferSize + kFileBufferAlignment - 1);
    if (block != nullptr) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        const uintptr_t aligned = (start + kFileBufferAlignment - 1) & ~(kFileBufferAlignment - 1);
        data = static_cast<uint8_t*>(block) + (aligned - start);
    }
    return data != nullptr;
}

void PageBuffer::free() {
    if (block != nullptr) {
        std::lock_guard<std::mutex> guard(g_idleBuffers.lock);
        if (g_idleBuffers.count < kMaxIdleBuffers) {
            g_idleBuffers.buffers[g_idleBuffers.count++] = *this;
            block = nullptr;
        }
    }
    ::free(block);
    block = nullptr;
    data = nullptr;
}

void WriteBehind::start(int file, PageBuffer* full, size_t count) {
    {
        std::lock_guard<std::mutex> guard(lock);
        descriptor = file;
        data = full->data;
        length = count;
        pending = true;
        std::swap(*full, spare);
    }
    wake.notify_one();
}

bool WriteBehind::wait(int* systemError) {
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return !pending; });
    const bool ok = written == length;
    if (!ok) {
        *systemError = error;
    }
    written = length = 0;
    data = nullptr;
    return ok;
}

size_t writeFully(int descriptor, const uint8_t* buffer, size_t count) {
    size_t total = 0;
    while (total < count) {
        const int64_t n = rawWrite(descriptor, buffer + total, count - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return total;
}

std::unique_ptr<WriteBehind> takeWriter() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    // A WebAssembly program without threads writes every buffer itself.
    return nullptr;
#endif
    IdleWriters& idle = idleWriters();
    {
        std::lock_guard<std::mutex> guard(idle.lock);
        if (!idle.writers.empty()) {
            std::unique_ptr<WriteBehind> behind = std::move(idle.writers.back());
            idle.writers.pop_back();
            return behind;
        }
    }
    auto behind = std::unique_ptr<WriteBehind>(new (std::nothrow) WriteBehind);
    if (behind == nullptr || !behind->spare.obtain()) {
        return nullptr;
    }
    try {
        behind->thread = std::thread(writerThread, behind.get());
    } catch (...) {
        behind->spare.free();
        return nullptr;
    }
    return behind;
}

void giveWriterBack(std::unique_ptr<WriteBehind> behind) {
    behind->descriptor = -1;
    behind->error = 0;
    IdleWriters& idle = idleWriters();
    {
        std::lock_guard<std::mutex> guard(idle.lock);
        if (idle.writers.size() < kMaxIdleWriters) {
            idle.writers.push_back(std::move(behind));
            return;
        }
    }
    {
        std::lock_guard<std::mutex> guard(behind->lock);
        behind->stop = true;
    }
    behind->wake.notify_one();
    behind->thread.join();
    behind->spare.free();
}

} // namespace ct::kernel
