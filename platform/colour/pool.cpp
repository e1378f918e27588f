// SPDX-License-Identifier: MIT
// The pool of threads behind runInParts.
//
// A job lives in one of kSlots slots. Its state is one 64-bit word: the
// slot's sequence number (odd while a job is open), the number of parts and
// the next part to hand out. Whoever takes a part (a worker or the job's own
// caller) does so with a compare-and-swap on that word, so a part is taken
// once and only from the job it was counted in; the job's other fields are
// read only after a part of it was taken, and the caller closes the job only
// after every taken part has been counted done, so they never change while a
// worker reads them. Workers spin for a short while after their last part (a
// row comes every few microseconds while a file loads) and then sleep on a
// condition variable; a caller takes the lock to wake them only when some
// are asleep.
#include "platform/colour/pool.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ct::colour {
namespace {

constexpr size_t kSlots = 32;           // jobs open at once; further callers work alone
constexpr uint64_t kPartMask = 0xFFFFu; // next part: bits 0 to 15
constexpr unsigned kPartsShift = 16;    // parts: bits 16 to 31
constexpr unsigned kSequenceShift = 32; // sequence: bits 32 to 63, odd while open
constexpr auto kSpinTime = std::chrono::microseconds(300); // a worker's wait before it sleeps
constexpr int kSpinsPerClockRead = 64;
constexpr size_t kPartsPerThread = 4;
// The default's ceiling: a row of a few thousand pixels gains little from
// more, and on a busy machine every further thread is one more that the
// system may hold back while the row waits for its part.
constexpr int32_t kDefaultMostThreads = 8;
static_assert(kMaxThreads * kPartsPerThread <= kPartMask, "parts fit their field");
static_assert(kSlots <= 32, "one bit per slot in a 32-bit mask");

void pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

uint64_t word(uint64_t sequence, uint64_t parts, uint64_t next) {
    return (sequence << kSequenceShift) | (parts << kPartsShift) | next;
}

struct alignas(64) Job {
    std::atomic<uint32_t> taken{0}; // the slot belongs to a caller
    std::atomic<uint64_t> state{0}; // sequence, parts, next part
    std::atomic<uint32_t> done{0};  // parts finished
    // Set by the caller before the job opens.
    PartFunction function = nullptr;
    const void* context = nullptr;
    size_t count = 0;
};

size_t partBegin(size_t count, size_t parts, size_t part) {
    // count * part / parts without overflow for any count a row can have.
    return static_cast<size_t>(static_cast<unsigned long long>(count) * part / parts);
}

// Takes and works parts of the job as long as it has any; true when it
// worked one.
bool workParts(Job& job) {
    bool worked = false;
    uint64_t state = job.state.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t sequence = state >> kSequenceShift;
        const uint64_t parts = (state >> kPartsShift) & kPartMask;
        const uint64_t next = state & kPartMask;
        if ((sequence & 1) == 0 || next >= parts) {
            return worked;
        }
        if (!job.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
            continue; // state now holds the word as it is
        }
        job.function(job.context, partBegin(job.count, parts, next),
                     partBegin(job.count, parts, next + 1));
        job.done.fetch_add(1, std::memory_order_release);
        worked = true;
        state = job.state.load(std::memory_order_acquire);
    }
}

int32_t defaultThreads() {
    const char* text = getenv("CTCOLOUR_THREADS");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long n = strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) {
            return n > kMaxThreads ? kMaxThreads : static_cast<int32_t>(n);
        }
    }
    const unsigned online = std::thread::hardware_concurrency();
    if (online == 0) {
        return 1;
    }
    return online > static_cast<unsigned>(kDefaultMostThreads) ? kDefaultMostThreads
                                                               : static_cast<int32_t>(online);
}

class Pool {
public:
    Pool() : budget_(defaultThreads()) {}
    ~Pool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int32_t budget() const { return budget_.load(std::memory_order_relaxed); }

    void setBudget(int32_t threads) {
        budget_.store(threads, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(lock_);
        wake_.notify_all(); // workers newly inside the budget look for work
    }

    void run(PartFunction function, const void* context, size_t count, size_t parts,
             size_t threads) {
        const size_t helpers = (parts < threads ? parts : threads) - 1;
        ensureWorkers(static_cast<int32_t>(helpers));
        Job* job = takeSlot();
        if (job == nullptr) {
            function(context, 0, count);
            return;
        }
        const size_t slot = static_cast<size_t>(job - jobs_);
        job->function = function;
        job->context = context;
        job->count = count;
        job->done.store(0, std::memory_order_relaxed);
        const uint64_t sequence =
            (job->state.load(std::memory_order_relaxed) >> kSequenceShift) + 1; // odd: open
        job->state.store(word(sequence, parts, 0), std::memory_order_release);
        open_.fetch_or(1u << slot, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            wake_.notify_all();
        }

        workParts(*job);
        for (int spins = 0; job->done.load(std::memory_order_acquire) < parts; ++spins) {
            if (spins < kSpinsPerClockRead * 16) {
                pause();
            } else {
                std::this_thread::yield();
            }
        }
        job->state.store(word(sequence + 1, 0, 0), std::memory_order_release); // closed
        open_.fetch_and(~(1u << slot), std::memory_order_release);
        job->taken.store(0, std::memory_order_release);
    }

private:
    Job* takeSlot() {
        for (Job& job : jobs_) {
            if (job.taken.load(std::memory_order_relaxed) == 0 &&
                job.taken.exchange(1, std::memory_order_acquire) == 0) {
                return &job;
            }
        }
        return nullptr;
    }

    // Starts workers until there are `wanted` (or a thread cannot start).
    void ensureWorkers(int32_t wanted) {
        if (started_.load(std::memory_order_acquire) >= wanted) {
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        while (static_cast<int32_t>(workers_.size()) < wanted && !stopping_.load()) {
            const int32_t index = static_cast<int32_t>(workers_.size());
            try {
                workers_.emplace_back([this, index] { work(index); });
            } catch (...) {
                break; // fewer workers; the callers do the rest
            }
            started_.store(index + 1, std::memory_order_release);
        }
    }

    // Worker `index` takes parts while it is inside the budget (the caller
    // counts as one thread).
    bool inBudget(int32_t index) const { return index < budget() - 1; }

    void work(int32_t index) {
        auto lastWork = std::chrono::steady_clock::now();
        int spins = 0;
        while (!stopping_.load(std::memory_order_relaxed)) {
            uint32_t open = open_.load(std::memory_order_acquire);
            bool worked = false;
            if (inBudget(index)) {
                while (open != 0) {
                    const unsigned slot = static_cast<unsigned>(__builtin_ctz(open));
                    open &= open - 1;
                    worked = workParts(jobs_[slot]) || worked;
                }
            }
            if (worked) {
                spins = 0;
                lastWork = std::chrono::steady_clock::now();
                continue;
            }
            pause();
            if (++spins % kSpinsPerClockRead != 0 ||
                std::chrono::steady_clock::now() - lastWork < kSpinTime) {
                continue;
            }
            sleep(index);
            spins = 0;
            lastWork = std::chrono::steady_clock::now();
        }
    }

    void sleep(int32_t index) {
        std::unique_lock<std::mutex> guard(lock_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (!stopping_.load(std::memory_order_relaxed) &&
               (open_.load(std::memory_order_seq_cst) == 0 || !inBudget(index))) {
            wake_.wait(guard);
        }
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

    Job jobs_[kSlots];
    std::atomic<uint32_t> open_{0}; // a bit per slot whose job is open
    std::atomic<int32_t> budget_;
    std::atomic<int32_t> sleepers_{0};
    std::atomic<int32_t> started_{0};
    std::atomic<bool> stopping_{false};
    std::mutex lock_; // workers_ and sleeping
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
};

Pool& pool() {
    static Pool p;
    return p;
}

} // namespace

void runInParts(PartFunction function, const void* context, size_t count,
                size_t minimumPart) noexcept {
    if (count == 0) {
        return;
    }
#if defined(_WIN32)
    // No workers on Windows: threads started by a DLL cannot be joined while
    // it unloads. Nothing built there needs them.
    (void)minimumPart;
    function(context, 0, count);
#else
    const size_t most = minimumPart == 0 ? count : count / minimumPart;
    Pool& p = pool();
    const size_t budget = static_cast<size_t>(p.budget());
    if (budget <= 1 || most <= 1) {
        function(context, 0, count);
        return;
    }
    // Several parts a thread, taken as threads come free: a thread the
    // system holds back delays one small part, not a whole share.
    const size_t wanted = budget * kPartsPerThread;
    const size_t parts = most < wanted ? most : wanted;
    p.run(function, context, count, parts, budget);
#endif
}

void setThreads(int32_t threads) noexcept {
    if (threads < 0) {
        return;
    }
    const int32_t n = threads == 0 ? defaultThreads() : threads;
    pool().setBudget(n > kMaxThreads ? kMaxThreads : n);
}

int32_t threads() noexcept {
    return pool().budget();
}

} // namespace ct::colour
