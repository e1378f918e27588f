// SPDX-License-Identifier: MIT
#include "fuzz/support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "colour/test_control.h"
#include "kernel/test_control.h"

namespace ct::fuzz {
namespace {

std::map<std::string, std::string>& scratchFiles() {
    static std::map<std::string, std::string> files;
    return files;
}

void removeScratchFiles() {
    for (const auto& entry : scratchFiles()) {
        unlink(entry.second.c_str());
    }
}

std::string scratchFolder() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path().string();
}

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

const Module& module() {
    static const Module loaded = [] {
        Module m;
        std::string error;
        require(ct::client::loadModule(CT_FUZZ_MODULE_PATH, &m, &error),
                "the module loads and exports its operations");
        return m;
    }();
    return loaded;
}

const std::string& scratchPath(const char* suffix) {
    std::map<std::string, std::string>& files = scratchFiles();
    auto found = files.find(suffix);
    if (found == files.end()) {
        if (files.empty()) {
            atexit(removeScratchFiles);
        }
        const std::string path =
            scratchFolder() + "/ctfuzz-" + std::to_string(getpid()) + "-" + suffix;
        found = files.emplace(suffix, path).first;
    }
    return found->second;
}

void writeScratch(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    require(file != nullptr, "the scratch file can be created");
    require(size == 0 || fwrite(data, 1, size, file) == size, "the scratch file takes the input");
    require(fclose(file) == 0, "the scratch file closes");
}

void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "fuzz invariant broken: %s\n", what);
        abort();
    }
}

Live Live::now() {
    Live live;
    live.handles = kernelTestLiveHandles();
    live.blocks = kernelTestLiveBlocks();
    live.bitmaps = kernelTestLiveBitmaps();
    live.converters = colourTestLiveConverters();
    return live;
}

void requireNothingLeft(const Live& before) {
    const Live after = Live::now();
    require(after.handles == before.handles, "every file handle was closed");
    require(after.blocks == before.blocks, "every block was released");
    require(after.bitmaps == before.bitmaps, "no bitmap storage was left");
    require(after.converters == 0, "no colour converter is alive");
}

int32_t openDescriptors() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error) {
        return -1;
    }
    int32_t count = 0;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            return -1;
        }
        ++count;
    }
    return count;
}

int byteAt(const uint8_t* data, size_t size, size_t offset) {
    return offset < size ? data[offset] : -1;
}

bool readPixelCount(const uint8_t* data, size_t size, size_t offset, int64_t* value) {
    constexpr size_t kDigits = 11;
    if (offset + kDigits > size) {
        return false;
    }
    const uint8_t* text = data + offset;
    size_t end = 0;
    while (end < kDigits && text[end] != 0) {
        ++end;
    }
    size_t i = 0;
    while (i < end && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == end || text[i] < '0' || text[i] > '9') {
        return false;
    }
    int64_t magnitude = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0'); // at most 11 digits: no overflow
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace ct::fuzz
