// SPDX-License-Identifier: MIT
// For the tests only: preloaded into a host program (ctconv) to change its
// input at a known moment, as another process would, without a test hook in
// the program itself. It stands in front of three kernel services:
//   lendFile, lendStream: the second loan of $CT_TEST_CHANGE_FILE is the
//     load's (the first, of the file or of the bytes read of it, is the
//     probe's); with $CT_TEST_CHANGE_AT_READ 0 (or unset) the file is
//     changed right then, between the probe and the load;
//   readFile: otherwise the file is changed at that read of the load.
// $CT_TEST_CHANGE says how: "cut" (to the header and one line), "grow" (bytes
// appended), "touch" (an old modification time), "replace" (the file named by
// $CT_TEST_CHANGE_WITH renamed over it).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

// The kernel's table of a lent stream's calls, handed on as it is.
struct LentStream;

namespace {

using LendFunction = int32_t (*)(const char*, int32_t);
using LendStreamFunction = int32_t (*)(const char*, const LentStream*, void*);
using ReadFunction = int32_t (*)(int32_t, void*, int32_t);

std::atomic<int> g_loans{0};
std::atomic<bool> g_loading{false};
std::atomic<long> g_reads{0};
std::atomic<bool> g_changed{false};

long changeAtRead() {
    const char* value = getenv("CT_TEST_CHANGE_AT_READ");
    return value != nullptr ? strtol(value, nullptr, 10) : 0;
}

void change() {
    if (g_changed.exchange(true)) {
        return;
    }
    const char* file = getenv("CT_TEST_CHANGE_FILE");
    const char* how = getenv("CT_TEST_CHANGE");
    if (file == nullptr || how == nullptr) {
        return;
    }
    bool done = false;
    if (strcmp(how, "cut") == 0) {
        done = truncate(file, 2048 + 16) == 0;
    } else if (strcmp(how, "grow") == 0) {
        const int fd = open(file, O_WRONLY | O_APPEND);
        done = fd >= 0 && write(fd, "more", 4) == 4;
        if (fd >= 0) {
            close(fd);
        }
    } else if (strcmp(how, "touch") == 0) {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        done = utimensat(AT_FDCWD, file, times, 0) == 0;
    } else if (strcmp(how, "replace") == 0) {
        const char* with = getenv("CT_TEST_CHANGE_WITH");
        done = with != nullptr && rename(with, file) == 0;
    }
    if (!done) {
        fprintf(stderr, "change preload: could not %s %s\n", how, file);
    }
}

// A loan of the file: the second is the load's.
void lent(const char* name) {
    const char* file = getenv("CT_TEST_CHANGE_FILE");
    if (file != nullptr && name != nullptr && strcmp(name, file) == 0 && ++g_loans == 2) {
        g_loading = true;
        if (changeAtRead() <= 0) {
            change();
        }
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t lendFile(const char* name, int32_t descriptor) {
    static const LendFunction real = reinterpret_cast<LendFunction>(dlsym(RTLD_NEXT, "lendFile"));
    lent(name);
    return real(name, descriptor);
}

__attribute__((visibility("default"))) int32_t lendStream(const char* name, const LentStream* calls,
                                                          void* context) {
    static const LendStreamFunction real =
        reinterpret_cast<LendStreamFunction>(dlsym(RTLD_NEXT, "lendStream"));
    lent(name);
    return real(name, calls, context);
}

__attribute__((visibility("default"))) int32_t readFile(int32_t handle, void* buffer,
                                                        int32_t count) {
    static const ReadFunction real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "readFile"));
    const long at = changeAtRead();
    if (g_loading && at > 0 && ++g_reads == at) {
        change();
    }
    return real(handle, buffer, count);
}

} // extern "C"
