// SPDX-License-Identifier: MIT
// The memory of a large image a read fills: mapped by the plug-in, its pages
// faulted in by a few helper threads a band ahead of the rows the decoder
// writes, and given back in parts on a few threads when the last QImage that
// holds it goes.
//
// A fresh process pays for each 4 KiB page of an image the first time it is
// written: the kernel's fault, a zeroed page, and the page given back again
// when the image is freed. For an 8000x6000 RGB image that is about 35,000
// pages, more than the decode itself costs; spread over a few processors
// beside the decoder, it is mostly off the read's path. Small images (under
// kSpreadBytes) are Qt's own allocation, with no threads.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include <QImage>
#include <QSize>

namespace ct::qt {

// Images of at least this many bytes get the plug-in's memory and helpers.
constexpr size_t kSpreadBytes = size_t{16} << 20;

// The helper threads a large image's pages are spread over, besides the
// thread that decodes: one fewer than the processors this process may run
// on, at most kMaxHelpers.
constexpr int kMaxHelpers = 4;
int helperThreads();

// A QImage of `size` and `format` over memory the plug-in maps (rows of
// QImage's own stride), given back (munmap) by QImage's cleanup function when
// the image and every copy sharing it are gone. A null image when the memory
// cannot be mapped or the size overflows.
QImage mappedImage(QSize size, QImage::Format format);

// The pages of [begin, begin + length) faulted in, writable, on helper
// threads, in bands of 2 MiB, top down, each helper taking the next band
// beyond the one the decoder is writing (advance()). Faulting a page in never
// changes what it holds, so the helpers and the decoder may meet on a page.
// The threads are joined by finish() and by the destructor, on every path.
class PageFaulter {
public:
    PageFaulter() = default;
    PageFaulter(const PageFaulter&) = delete;
    PageFaulter& operator=(const PageFaulter&) = delete;
    ~PageFaulter() { finish(); }

    // Starts up to `helpers` threads over the range (none when the system
    // cannot fault pages in ahead, or a thread cannot be started).
    void start(uint8_t* begin, size_t length, int helpers);
    // The decoder has written everything before begin + done.
    void advance(size_t done) { decoded_.store(done, std::memory_order_relaxed); }
    // Stops the helpers where they are and joins them.
    void finish();

private:
    static void* run(void* self);
    void work();

    uint8_t* begin_ = nullptr; // the first whole page of the range
    size_t length_ = 0;        // whole pages from begin_
    size_t offset_ = 0;        // begin_ less the range's start

    std::atomic<size_t> nextBand_{0};
    std::atomic<size_t> decoded_{0};
    std::atomic<bool> stop_{false};
    std::vector<pthread_t> threads_;
};

} // namespace ct::qt
