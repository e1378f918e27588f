// SPDX-License-Identifier: MIT
#include "tests/support/host.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <utility>

#include "tests/support/layout.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ct::test {
// Builds Scitex CT files byte by byte in a temporary folder of the running test and feeds them to
// the module under test. Headers and pixel data are joined in memory and written out; a probe then
// passes the module an open kernel handle, while a load passes it a file name and collects rows
// through a callback. The loaded module and the current temporary folder are function-local
// statics that outlive single tests. The fixture compares the kernel's live counts around each
// test, so whatever a test opens must be closed before it ends.
long processId() {
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

const char* modulePath() {
#if defined(_WIN32)
    // Beside the test executable, where the build puts every binary.
    static const std::string path = [] {
        // The separator is kept, so "C:\b\t.exe" gives "C:\b\" and the module's name can be
        // appended directly. The static string keeps the returned pointer valid.
        char exe[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
        std::string folder(exe, n);
        const size_t slash = folder.find_last_of("\\/");
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
        return folder + CT_TEST_MODULE_PATH;
    }();
    return path.c_str();
#else
    return CT_TEST_MODULE_PATH;
#endif
}

const Module& module() {
    static const Module loaded = [] {
        Module m;
        std::string error;
        ct::client::loadModule(modulePath(), &m, &error);
        return m;
    }();
    // Loading happens once, but this check runs on every call, so each test that needs a missing
    // module fails, not just the first. The failure is not fatal: the caller still gets the
    // reference.
    if (loaded.handle == nullptr || loaded.info == nullptr || loaded.load == nullptr ||
        loaded.save == nullptr) {
        ADD_FAILURE() << "the module could not be loaded from " << modulePath();
    }
    return loaded;
}

std::string tempPath(const std::string& name) {
    namespace fs = std::filesystem;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = "ctfilter-tests";
    if (test != nullptr) {
        folder += std::string("-") + test->test_suite_name() + "-" + test->name();
    }
    // Two test runs at once (two checkouts, two presets) never share a folder.
    folder += "-" + std::to_string(processId());
    // Parameterized test names contain slashes, which would otherwise turn the one folder into
    // nested ones.
    for (char& c : folder) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    const fs::path dir = fs::temp_directory_path() / folder;
    // The folder of the test before is removed when the next one starts, and
    // the last one's when the process ends.
    struct Folder {
        std::string path;
        ~Folder() { remove(); }
        void remove() {
            std::error_code ignored;
            if (!path.empty()) {
                fs::remove_all(path, ignored);
            }
        }
    };
    static Folder current;
    // Further calls in the same test find the path unchanged and keep the files already written;
    // only a new test's first call clears anything.
    if (current.path != dir.string()) {
        current.remove();
        current.path = dir.string();
        // Clears what an earlier process with the same id may have left under this name.
        current.remove();
    }
    fs::create_directories(dir);
    return (dir / name).string();
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string fileText(const std::string& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string folderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

int64_t diskBytes(const std::string& path) {
#if defined(__linux__)
    // Linux counts st_blocks in units of 512 bytes whatever the file system's block size: 8 blocks
    // are 4096 bytes.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? int64_t{status.st_blocks} * 512 : -1;
#else
    (void)path;
    return -1;
#endif
}

bool setsSpaceAside(const std::string& folder) {
#if defined(__linux__)
    const std::string probe = folder + "/space-aside-probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The kept size means blocks are reserved while the file's length stays 0. The call is skipped
    // when the probe file could not be opened.
    const bool sets = fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 65536) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    ::unlink(probe.c_str());
    return sets;
#else
    (void)folder;
    return false;
#endif
}

// Nothing is special to sh inside single quotes except the quote itself, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The high byte is used because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The state must start nonzero, since zero maps to itself; from any other value zero is never
// reached. A state of 1 becomes 8193, is unchanged by the right shift, and ends as 270369.
uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

Header Header::saverStyle(int32_t width, int32_t height, int32_t separations) {
    namespace layout = ct::test::layout;
    Header h;
    h.text(layout::kTag, "CT");
    h.set(layout::kUnits, 0);
    h.set(layout::kSeparationCount, static_cast<uint8_t>(separations));
    h.set(layout::kMaskFirst, 0);
    h.set(layout::kMaskSecond, 7);
    // One 28-character string fills two adjacent 14-byte fields, height at 1028 and width at 1042.
    // The sizes stay the same whatever pixel counts are given.
    h.text(layout::kPhysicalHeight, "+.26666666E+01+.34133333E+01");
    h.pixelCount(layout::kHeight, height);
    h.pixelCount(layout::kWidth, width);
    return h;
}

Header& Header::set(size_t offset, uint8_t value) {
    // at() throws for an offset outside the header instead of writing past it.
    bytes.at(offset) = value;
    return *this;
}

Header& Header::text(size_t offset, const std::string& value) {
    for (size_t i = 0; i < value.size(); ++i) {
        bytes.at(offset + i) = static_cast<uint8_t>(value[i]);
    }
    return *this;
}

Header& Header::pixelCount(size_t offset, int32_t value) {
    char digits[32];
    snprintf(digits, sizeof digits, "%d", value);
    std::string field = digits;
    // 300 becomes "+00000000300". Even the longest int32_t text, "-2147483648", is 11 characters,
    // so the padding length cannot go below zero.
    field = std::string(11 - field.size(), '0') + field;
    return text(offset, "+" + field);
}

// The pixel data is not checked against the header's counts, so a test can build short or overlong
// files.
Bytes fileBytes(const Header& header, const Bytes& pixels) {
    Bytes all = header.bytes;
    all.insert(all.end(), pixels.begin(), pixels.end());
    return all;
}

LiveCounts LiveCounts::now() {
    LiveCounts c;
    c.handles = kernelTestLiveHandles();
    c.blocks = kernelTestLiveBlocks();
    c.bitmaps = kernelTestLiveBitmaps();
    return c;
}

std::ostream& operator<<(std::ostream& out, const LiveCounts& c) {
    return out << "{handles " << c.handles << ", blocks " << c.blocks << ", bitmaps " << c.bitmaps
               << "}";
}

// The module is loaded before the baseline is taken, so anything loading holds is not counted
// against the first test.
void HostTest::SetUp() {
    (void)module();
    kernelTestReset();
    before_ = LiveCounts::now();
}

void HostTest::TearDown() {
    kernelTestReset();
    EXPECT_EQ(LiveCounts::now(), before_) << "something was left open or allocated";
}

int32_t openForReading(const std::string& path) {
    return openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
}

ProbeResult probeBytes(const Bytes& bytes, const std::string& name) {
    const std::string path = tempPath(name);
    writeBytes(path, bytes);
    return probeFile(path);
}

ProbeResult probeFile(const std::string& path, const FileInformation& start) {
    ProbeResult result;
    result.info = start;
    const int32_t handle = openForReading(path);
    EXPECT_GE(handle, 0) << "cannot open " << path;
    // The status stays 0 here, so only the expectation above marks the failed open.
    if (handle < 0) {
        return result;
    }
    InfoRequest request{};
    request.handle = handle;
    request.info = &result.info;
    result.status = module().info(&request);
    // Seeking by 0 from the current position moves nothing and only shows that the handle still
    // works.
    EXPECT_GE(seekFile(handle, 0, CT_SEEK_CUR), 0) << "the probe must leave the host's handle open";
    closeFile(handle);
    return result;
}

namespace {

struct RowSink {
    size_t rowBytes = 0;
    std::vector<Bytes> rows;
};

int32_t CT_CALL keepRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t, int32_t,
                        uint32_t) {
    RowSink& sink = *static_cast<RowSink*>(bitmap->hostData);
    // The bytes are copied, so the kept rows do not depend on the module's buffer after the
    // callback returns. Each row must hold at least rowBytes bytes.
    sink.rows.emplace_back(row, row + sink.rowBytes);
    return 0;
}

} // namespace

LoadedRows loadRows(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                    size_t rowBytes) {
    RowSink sink;
    sink.rowBytes = rowBytes;
    BitmapRecord bitmap{};
    bitmap.flags = CT_BITMAP_FLAG_SET_UP; // no storage: the rows are kept here
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = bitsPerPixel;
    // The callback gets no other context, so the sink travels in the bitmap record; it lives on
    // this stack frame until the load returns.
    bitmap.hostData = &sink;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = keepRow;
    LoadedRows loaded;
    loaded.status = module().load(&request);
    // Rows are returned in the order they were handed over, including those delivered before a
    // load that failed.
    loaded.rows = std::move(sink.rows);
    return loaded;
}

} // namespace ct::test
