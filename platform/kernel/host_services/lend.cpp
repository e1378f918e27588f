// SPDX-License-Identifier: MIT
// Lent files (platform/kernel/host_services/lend.h): a small table per thread, looked at by
// openFile.
#include "platform/kernel/host_services/lend.h"

#include <errno.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/backend.h"
#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

struct Loan {
    std::thread::id thread;
    std::string name;
    int descriptor = -1;
};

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

int lentOpen(const char* name, int32_t flags, RawFile* file) {
    Loans& lent = loans();
    if (lent.count.load(std::memory_order_acquire) == 0 || !readsOnly(flags)) {
        return 0;
    }
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(lent.lock);
    for (const Loan& loan : lent.table) {
        if (loan.thread == self && loan.name == name) {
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

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

int32_t CT_CALL lendFile(const char* name, int32_t descriptor) {
    if (name == nullptr || name[0] == '\0' || descriptor < 0) {
        return -1;
    }
    Loans& lent = loans();
    const std::thread::id self = std::this_thread::get_id();
    try {
        std::lock_guard<std::mutex> guard(lent.lock);
        for (Loan& loan : lent.table) {
            if (loan.thread == self && loan.name == name) {
                loan.descriptor = descriptor;
                return 0;
            }
        }
        lent.table.push_back(Loan{self, name, descriptor});
        lent.count.store(lent.table.size(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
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
            lent.table.erase(lent.table.begin() + static_cast<std::ptrdiff_t>(i));
            lent.count.store(lent.table.size(), std::memory_order_release);
            return 0;
        }
    }
    return -1;
}

} // extern "C"
