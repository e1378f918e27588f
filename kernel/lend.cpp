// SPDX-License-Identifier: MIT
// Lent files (kernel/lend.h): a small table per thread, looked at by openFile.
#include "kernel/lend.h"

#include <errno.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kernel/backend.h"
#include "kernel/internal.h"

namespace ct::kernel {
namespace {

struct Loan {
    std::string name;
    int descriptor = -1;
};

// A loan holds for the thread that made it: the module opens its file on the
// thread that called it, and threads of one host may lend the same name at
// once (two reads of one file).
std::vector<Loan>& loans() {
    thread_local std::vector<Loan> table;
    return table;
}

bool readsOnly(int32_t flags) {
    return (flags & kOpenAccessMask) == kOpenReadOnly &&
           (flags & (kOpenCreate | kOpenTruncate | kOpenAppend | kOpenExclusive)) == 0;
}

} // namespace

int lentOpen(const char* name, int32_t flags, RawFile* file) {
    std::vector<Loan>& table = loans();
    if (table.empty() || !readsOnly(flags)) {
        return 0;
    }
    for (const Loan& loan : table) {
        if (loan.name == name) {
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
    try {
        std::vector<Loan>& table = loans();
        for (Loan& loan : table) {
            if (loan.name == name) {
                loan.descriptor = descriptor;
                return 0;
            }
        }
        table.push_back(Loan{name, descriptor});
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
    std::vector<Loan>& table = loans();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) {
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
            return 0;
        }
    }
    return -1;
}

} // extern "C"
