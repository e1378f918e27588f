// SPDX-License-Identifier: MIT
// Lent files (platform/kernel/host_services/lend.h): a small table per thread, looked at by
// openFile.
#include "platform/kernel/host_services/lend.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/backend.h"
#include "platform/kernel/internal.h"

namespace ct::kernel {

// A lent stream. Calls share the gate; the loan's end takes it alone, so it
// waits for a call under way, and no call starts after it.
struct StreamLoan {
    LentStream calls{};
    void* context = nullptr;
    std::shared_mutex gate;
    bool ended = false; // under the gate

    void end() {
        std::unique_lock<std::shared_mutex> alone(gate);
        ended = true;
    }
};

namespace {

struct Loan {
    std::thread::id thread;
    std::string name;
    int descriptor = -1;                // a descriptor's loan
    std::shared_ptr<StreamLoan> stream; // or a stream's
};

// What a loan being replaced or given back leaves: a stream's handles read
// nothing more.
void endLoan(Loan& loan) {
    if (loan.stream != nullptr) {
        loan.stream->end();
        loan.stream.reset();
    }
}

// A loan holds for the thread that made it: the module opens its file on the
// thread that called it, and threads of one host may lend the same name at
// once (two reads of one file). One table for the process, not a table per
// thread: nothing is left for a thread's end to tear down (on Windows that
// would run under the loader lock).
struct Loans {
    std::mutex lock;
    std::vector<Loan> table;
    std::atomic<size_t> count{0}; // opens skip the lock while nothing is lent
};

Loans& loans() {
    static Loans* instance = new Loans; // outlives every thread
    return *instance;
}

bool readsOnly(int32_t flags) {
    return (flags & kOpenAccessMask) == kOpenReadOnly &&
           (flags & (kOpenCreate | kOpenTruncate | kOpenAppend | kOpenExclusive)) == 0;
}

} // namespace

int lentOpen(const char* name, int32_t flags, RawFile* file, std::shared_ptr<StreamLoan>* stream) {
    Loans& lent = loans();
    if (lent.count.load(std::memory_order_acquire) == 0 || !readsOnly(flags)) {
        return 0;
    }
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(lent.lock);
    for (const Loan& loan : lent.table) {
        if (loan.thread == self && loan.name == name) {
            if (loan.stream != nullptr) {
                *stream = loan.stream;
                file->descriptor = -1;
                file->positionsAreBytes = true;
                return 1;
            }
            const int descriptor = rawDuplicate(loan.descriptor);
            if (descriptor < 0) {
                return -1; // never the name looked up again
            }
            file->descriptor = descriptor;
            file->positionsAreBytes = true;
            return 1;
        }
    }
    return 0;
}

int64_t lentRead(StreamLoan& stream, int64_t offset, void* buffer, size_t count) {
    if (offset < 0) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    const int32_t asked = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
    std::shared_lock<std::shared_mutex> shared(stream.gate);
    if (stream.ended) {
        return -1;
    }
    const int32_t got = stream.calls.read(stream.context, offset, buffer, asked);
    return got >= 0 && got <= asked ? got : -1;
}

int64_t lentSize(StreamLoan& stream) {
    std::shared_lock<std::shared_mutex> shared(stream.gate);
    if (stream.ended) {
        return -1;
    }
    const int64_t size = stream.calls.size(stream.context);
    return size >= 0 ? size : -1;
}

namespace {

// Lends `descriptor` or `stream` under `name` on the calling thread.
int32_t lend(const char* name, int descriptor, std::shared_ptr<StreamLoan> stream) {
    Loans& lent = loans();
    const std::thread::id self = std::this_thread::get_id();
    try {
        std::lock_guard<std::mutex> guard(lent.lock);
        for (Loan& loan : lent.table) {
            if (loan.thread == self && loan.name == name) {
                endLoan(loan);
                loan.descriptor = descriptor;
                loan.stream = std::move(stream);
                return 0;
            }
        }
        lent.table.push_back(Loan{self, name, descriptor, std::move(stream)});
        lent.count.store(lent.table.size(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

} // namespace

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

int32_t CT_CALL lendFile(const char* name, int32_t descriptor) {
    if (name == nullptr || name[0] == '\0' || descriptor < 0) {
        return -1;
    }
    return lend(name, descriptor, nullptr);
}

int32_t CT_CALL lendStream(const char* name, const LentStream* calls, void* context) {
    if (name == nullptr || name[0] == '\0' || calls == nullptr || calls->read == nullptr ||
        calls->size == nullptr) {
        return -1;
    }
    std::shared_ptr<StreamLoan> stream;
    try {
        stream = std::make_shared<StreamLoan>();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    stream->calls = *calls;
    stream->context = context;
    return lend(name, -1, std::move(stream));
}

int32_t CT_CALL lendEnd(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    Loans& lent = loans();
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(lent.lock);
    for (size_t i = 0; i < lent.table.size(); ++i) {
        if (lent.table[i].thread == self && lent.table[i].name == name) {
            endLoan(lent.table[i]);
            lent.table.erase(lent.table.begin() + static_cast<std::ptrdiff_t>(i));
            lent.count.store(lent.table.size(), std::memory_order_release);
            return 0;
        }
    }
    return -1;
}

} // extern "C"
