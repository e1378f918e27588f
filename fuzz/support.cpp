// SPDX-License-Identifier: MIT
#include "fuzz/support.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/colour/test_control.h"
#include "platform/kernel/host_services/test_control.h"
#include "tests/support/layout.h"

namespace ct::fuzz {
namespace {

// Paths by suffix, shared by every scratch function here. Map entries don't move when others are
// added, so the references scratchPath returns stay valid for the whole run.
std::map<std::string, std::string>& scratchFiles() {
    static std::map<std::string, std::string> files;
    return files;
}

// Each scratch file, and each scratch folder with what is in it.
void removeScratchFiles() {
    for (const auto& entry : scratchFiles()) {
        const std::string& path = entry.second;
        struct stat status {};
        // lstat looks at the entry itself, so a symbolic link is unlinked rather than followed
        // into a folder elsewhere.
        if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            // rmdir takes only an empty folder, so the names in it go first.
            for (const std::string& name : folderNames(path)) {
                unlink((path + "/" + name).c_str());
            }
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
}

std::string scratchRoot() {
    std::error_code error;
    // With the error_code overload a path that can't be examined counts as no folder instead of
    // throwing, and the temporary directory is used.
    if (std::filesystem::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path().string();
}

// The six characters isspace accepts in the "C" locale, spelled out so that the locale in force
// can't change the result.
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
        // Registered once, before the first entry goes in. The map already exists by now, so the
        // handler runs before the map is destroyed at exit and can still read it.
        if (files.empty()) {
            atexit(removeScratchFiles);
        }
        // The process id keeps parallel fuzzers apart: suffix "set" in process 4711 gives
        // "/dev/shm/ctfuzz-4711-set".
        const std::string path =
            scratchRoot() + "/ctfuzz-" + std::to_string(getpid()) + "-" + suffix;
        found = files.emplace(suffix, path).first;
    }
    return found->second;
}

// Mode "wb" empties the file first, so a short input keeps no tail of a longer one written before
// it.
void writeScratch(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    require(file != nullptr, "the scratch file can be created");
    require(size == 0 || fwrite(data, 1, size, file) == size, "the scratch file takes the input");
    // Buffered bytes may reach the file only here, so a full disk can first show up as a failing
    // fclose.
    require(fclose(file) == 0, "the scratch file closes");
}

const std::string& scratchFolder(const char* suffix) {
    // Must be read before scratchPath, which adds the entry and would make every folder look made.
    const bool made = scratchFiles().count(suffix) != 0;
    const std::string& path = scratchPath(suffix);
    if (!made) {
        // A folder already there under this name, as from an earlier process with the same id, is
        // accepted.
        require(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST,
                "the scratch folder can be made");
    }
    return path;
}

// Names come in readdir's order, which is not sorted, so a comparison against several names has to
// sort them first.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    require(dir != nullptr, "the scratch folder can be read");
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            found.push_back(entry->d_name);
        }
    }
    closedir(dir);
    return found;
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
    // Compared with zero rather than with `before`: a converter that was already alive when the
    // input started fails too.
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
    // All 11 bytes must lie inside the input, even if a NUL would end the number sooner. On any
    // false return *value is left untouched.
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
    // Reaching the end is tested first, so a field of blanks or a lone sign is refused without
    // reading past the text. "  -12x" passes and gives -12.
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

int64_t lineLength(int64_t dataSize, int64_t width, int64_t height, int64_t separations) {
    const int64_t exact = width * height * separations;
    const int64_t padded = (width + 1) * height * separations;
    // For 3 x 2 pixels and 3 separations, exact is 18 and padded 24: sizes 18 to 23 give 3, while
    // 17 or 24 gives 4.
    if (dataSize == exact || (dataSize > exact && dataSize < padded)) {
        return width;
    }
    return width + 1;
}

void requireLoadsTo(const std::string& path, int32_t width, int32_t height, const uint8_t* rows) {
    BitmapRecord loaded{};
    LoadRequest load{};
    load.fileName = path.c_str();
    load.bitmap = &loaded;
    load.rowCallback = storeBitmapRow;
    CT_FUZZ_REQUIRE(module().load(&load) == CT_STATUS_SUCCESS);
    CT_FUZZ_REQUIRE(loaded.width == width && loaded.height == height);
    CT_FUZZ_REQUIRE(loaded.bitsPerPixel == 24 && loaded.rowOrder == CT_ROW_ORDER_TOP_FIRST);
    const size_t rowBytes = size_t{3} * static_cast<size_t>(width);
    for (int32_t r = 0; r < height && rowBytes > 0; ++r) {
        // `rows` is packed at 3 x width bytes a row, while the loaded storage has its own stride,
        // so each row is compared alone and any padding is ignored.
        CT_FUZZ_REQUIRE(memcmp(loaded.storage + static_cast<size_t>(r) * loaded.storageStride,
                               rows + static_cast<size_t>(r) * rowBytes, rowBytes) == 0);
    }
    freeBitmap(&loaded);
}

bool headerTooLarge(const uint8_t* data, size_t size) {
    namespace layout = ct::test::layout;
    int64_t width = 0;
    int64_t height = 0;
    // A count outside 32 bits is treated as absent, which still leaves the other count to be
    // checked by itself.
    const bool haveWidth = readPixelCount(data, size, layout::kWidthDigits, &width) &&
                           width >= INT32_MIN && width <= INT32_MAX;
    const bool haveHeight = readPixelCount(data, size, layout::kHeightDigits, &height) &&
                            height >= INT32_MIN && height <= INT32_MAX;
    if ((haveWidth && width > kMaxFuzzWidth) || (haveHeight && height > kMaxFuzzRows)) {
        return true;
    }
    // Both counts are within their own caps here, so the product can't overflow. A width of 2047
    // with 2048 rows makes exactly 2^22 and passes; a width of 2048 is too large. Negative widths
    // and heights of zero or less are let through.
    return haveWidth && haveHeight && width >= 0 && height > 0 &&
           (width + 1) * height > kMaxFuzzPixels;
}

} // namespace ct::fuzz
