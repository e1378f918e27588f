// SPDX-License-Identifier: MIT
// A large image's memory: mapped, faulted in ahead of the decoder, given back
// in parts.
#include "hosts/qt/image_memory.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace ct::qt {

namespace {

#ifndef MADV_POPULATE_WRITE
// Linux 5.14 and later; older kernels refuse it (EINVAL) and the pages are
// faulted by the decoder as it writes them.
#define MADV_POPULATE_WRITE 23
#endif

// A band is the memory one page table covers on x86-64 (2 MiB): helpers on
// different bands do not wait on each other's page table lock.
constexpr size_t kBandBytes = size_t{2} << 20;
// The helpers' stacks: they call the kernel and nothing else.
constexpr size_t kHelperStack = size_t{64} << 10;

size_t pageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

// Starts `run(argument)` on a thread named `name` (as top and debuggers show
// it), with a small stack and every signal blocked (the host's signals go to
// its own threads). False when it cannot.
bool startThread(pthread_t* thread, const char* name, void* (*run)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, std::max<size_t>(kHelperStack, PTHREAD_STACK_MIN));
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = pthread_create(thread, &attributes, run, argument) == 0;
    if (started) {
        pthread_setname_np(*thread, name);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

// The plug-in's mapping under one image: given back when QImage lets go.
struct Mapping {
    uint8_t* base = nullptr;
    size_t length = 0;
};

struct Release {
    uint8_t* begin = nullptr;
    size_t length = 0;
};

void* releasePart(void* argument) {
    const auto* part = static_cast<const Release*>(argument);
    madvise(part->begin, part->length, MADV_DONTNEED);
    return nullptr;
}

// QImage's cleanup function: the pages given back in as many parts as there
// are helpers and this thread, side by side (the kernel frees the pages of
// one part on one processor), then the empty mapping unmapped.
void releaseMapping(void* info) {
    auto* mapping = static_cast<Mapping*>(info);
    const size_t parts = static_cast<size_t>(helperThreads()) + 1;
    const size_t page = pageSize();
    const size_t share = (mapping->length / parts + page - 1) / page * page;
    Release releases[kMaxHelpers + 1];
    pthread_t threads[kMaxHelpers + 1];
    bool started[kMaxHelpers + 1] = {};
    size_t count = 0;
    for (size_t offset = 0; parts > 1 && offset < mapping->length; offset += share) {
        releases[count++] = {mapping->base + offset, std::min(share, mapping->length - offset)};
    }
    // This thread takes the first part and any a thread could not be started for.
    for (size_t i = 1; i < count; ++i) {
        started[i] = startThread(&threads[i], "sct-release", releasePart, &releases[i]);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!started[i]) {
            releasePart(&releases[i]);
        }
    }
    for (size_t i = 1; i < count; ++i) {
        if (started[i]) {
            pthread_join(threads[i], nullptr);
        }
    }
    munmap(mapping->base, mapping->length);
    delete mapping;
}

} // namespace

int helperThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    long count = 0;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        count = CPU_COUNT(&cpus);
    } else {
        count = sysconf(_SC_NPROCESSORS_ONLN);
    }
    return static_cast<int>(std::clamp<long>(count - 1, 0, kMaxHelpers));
}

QImage mappedImage(QSize size, QImage::Format format) {
    if (size.isEmpty()) {
        return QImage();
    }
    // QImage's own stride: whole 32-bit words a row.
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const uint64_t rowBits = static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(depth);
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    uint64_t bytes = 0;
    if (depth <= 0 || stride > INT32_MAX ||
        __builtin_mul_overflow(stride, static_cast<uint64_t>(size.height()), &bytes) ||
        bytes > SIZE_MAX - pageSize()) {
        return QImage();
    }
    auto* mapping = new Mapping;
    mapping->length = (static_cast<size_t>(bytes) + pageSize() - 1) / pageSize() * pageSize();
    void* base =
        mmap(nullptr, mapping->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        delete mapping;
        return QImage();
    }
    mapping->base = static_cast<uint8_t*>(base);
    QImage image(mapping->base, size.width(), size.height(), static_cast<int>(stride), format,
                 releaseMapping, mapping);
    if (image.isNull()) {
        releaseMapping(mapping);
    }
    return image;
}

void PageFaulter::start(uint8_t* begin, size_t length, int helpers) {
    finish();
    const size_t page = pageSize();
    // Whole pages only: the bands' edges fall on pages the image holds alone.
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t aligned = (first + page - 1) / page * page;
    if (helpers <= 0 || length <= aligned - first + kBandBytes) {
        return;
    }
    begin_ = reinterpret_cast<uint8_t*>(aligned);
    length_ = (length - (aligned - first)) / page * page;
    decoded_.store(aligned - first, std::memory_order_relaxed);
    nextBand_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    offset_ = aligned - first;
    threads_.reserve(static_cast<size_t>(helpers));
    for (int i = 0; i < helpers; ++i) {
        pthread_t thread;
        if (!startThread(&thread, "sct-pages", run, this)) {
            break;
        }
        threads_.push_back(thread);
    }
}

void PageFaulter::finish() {
    stop_.store(true, std::memory_order_relaxed);
    for (pthread_t thread : threads_) {
        pthread_join(thread, nullptr);
    }
    threads_.clear();
}

void* PageFaulter::run(void* self) {
    static_cast<PageFaulter*>(self)->work();
    return nullptr;
}

void PageFaulter::work() {
    while (!stop_.load(std::memory_order_relaxed)) {
        // The next band no helper has taken, but never the one the decoder is
        // writing (the two would wait on each other's page table lock): a
        // band it reaches first it faults itself.
        const size_t decoded = decoded_.load(std::memory_order_relaxed);
        const size_t ahead = (decoded > offset_ ? decoded - offset_ : 0) / kBandBytes + 1;
        size_t band = nextBand_.load(std::memory_order_relaxed);
        while (!nextBand_.compare_exchange_weak(band, std::max(band, ahead) + 1,
                                                std::memory_order_relaxed)) {
        }
        band = std::max(band, ahead);
        const size_t start = band * kBandBytes;
        if (start >= length_) {
            return;
        }
        const size_t length = std::min(kBandBytes, length_ - start);
        if (madvise(begin_ + start, length, MADV_POPULATE_WRITE) != 0) {
            // Not on this kernel, or no memory: the decoder faults the rest.
            stop_.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

} // namespace ct::qt
