// SPDX-License-Identifier: MIT
// The buffers of the kernel's files and the writer threads that write full
// ones behind the caller's back. Both outlive the files that used them and
// serve the next ones, so that a host converting file after file neither
// faults in fresh buffers nor starts a thread for every file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ct::kernel {

// The block of a handle, for writing behind: every full block is handed to a
// writer thread, and at 2 MiB the hand-overs (each waking the thread, which
// has written the last block by then) are few enough that saving a file costs
// little more than the system's own copying (measured on an 8000x6000 save:
// 256 KiB blocks 1.3x slower than 1 MiB; 2 MiB 0.9x a dd copy where 1 MiB
// was 1.0x, 4 MiB no faster). Reading ahead uses only its first 256 KiB
// (16 KiB at the first fill after opening; files.cpp).
constexpr size_t kFileBufferSize = 2 * 1024 * 1024;

// A buffer of kFileBufferSize bytes starting on a page, inside a block from
// malloc; empty (both null) until obtained.
struct PageBuffer {
    uint8_t* data = nullptr;
    void* block = nullptr;

    // True when the buffer is had: kept from before, one a closed file left,
    // or a new one.
    bool obtain();
    // Keeps the buffer for another file, or frees it; empty afterwards.
    void free();
};

// Writing behind: a full buffer goes to a writer thread while the caller
// fills the other one, so the caller's copying and the system's writing
// overlap. The caller waits for the thread's block (wait) before it touches
// the descriptor again.
struct WriteBehind {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    PageBuffer spare;
    int descriptor = -1;
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t written = 0;
    int error = 0; // the system's, when written < length
    bool pending = false;
    bool stop = false;

    // Hands length bytes of *full to the thread, to be written through
    // descriptor, and gives the caller the spare buffer in its place. The
    // thread must have nothing on its way (wait first).
    void start(int descriptor, PageBuffer* full, size_t length);
    // Waits for the block on its way, if any. False when it did not reach the
    // file (*systemError: why).
    bool wait(int* systemError);
};

// Writes until count bytes or an error. Bytes written.
size_t writeFully(int descriptor, const uint8_t* buffer, size_t count);

// An idle writer, or a new one; null when there is no thread to be had.
std::unique_ptr<WriteBehind> takeWriter();
// A writer with nothing on its way, back to the idle ones, or ended when
// enough are idle.
void giveWriterBack(std::unique_ptr<WriteBehind> behind);

} // namespace ct::kernel
