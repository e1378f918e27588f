// SPDX-License-Identifier: MIT
// The host side of the tests: the module loaded at run time as a host loads
// it, files and headers built byte by byte, and the kernel's live counts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "hostcore/module.h"
#include "platform/kernel/host_services/test_control.h"
#include "tests/support/layout.h"

namespace ct::test {

// The module as a host sees it: loaded once for the whole test process
// through the kernel's loading code, its exports resolved by name.
using Module = ct::client::Module;
const Module& module();

// The path of the built module.
const char* modulePath();

// BitmapRecord::rowOrder for a bitmap whose first stored row is the bottom
// row of the image (any value but CT_ROW_ORDER_TOP_FIRST means that).
inline constexpr uint32_t kRowOrderBottomFirst = 0;

// A fresh, empty temporary folder for this test case, and a path inside it.
// This process's id, which keeps the files of two test runs at once apart.
long processId();
std::string tempPath(const std::string& name);

using Bytes = std::vector<uint8_t>;
void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);
bool fileExists(const std::string& path);
// A file's bytes as text (empty when it cannot be read).
std::string fileText(const std::string& path);
// The folder a path names a file in.
std::string folderOf(const std::string& path);
// The names in a folder, sorted (empty when it cannot be read): a failed save
// leaves no temporary there.
std::vector<std::string> folderEntries(const std::string& folder);
// Bytes of disk a file holds (its blocks, the file system's own for it
// included), or -1; Linux only, where space can be set aside past a file's end.
int64_t diskBytes(const std::string& path);
// Whether the folder's file system sets space aside past a file's end
// (Linux's fallocate with FALLOC_FL_KEEP_SIZE); false elsewhere.
bool setsSpaceAside(const std::string& folder);
// Text quoted for sh, whatever characters it holds.
std::string shellQuoted(const std::string& text);

// Pseudo-random bytes, the same every run for the same seed.
Bytes pattern(size_t size, uint32_t seed);
// The next number of a xorshift sequence held in `state` (never 0).
uint32_t nextRandom(uint32_t& state);

// A header as the saver writes it, for an image of the given size and
// separation count: tag "CT", millimetres, mask 0 and 7, the fixed physical
// sizes and the two pixel counts. Every field is then open to change.
struct Header {
    Bytes bytes = Bytes(layout::kHeaderSize, 0);

    static Header saverStyle(int32_t width, int32_t height, int32_t separations = 3);

    Header& set(size_t offset, uint8_t value);
    Header& text(size_t offset, const std::string& text); // bytes of text, no terminator
    Header& pixelCount(size_t offset, int32_t value);     // "+", zeros, digits (12 bytes)
};

// A whole file: header, then pixel data.
Bytes fileBytes(const Header& header, const Bytes& pixels);

// What the kernel holds for the process right now.
struct LiveCounts {
    int32_t handles = 0;
    int32_t blocks = 0;
    int32_t bitmaps = 0;
    static LiveCounts now();
    bool operator==(const LiveCounts& other) const {
        return handles == other.handles && blocks == other.blocks && bitmaps == other.bitmaps;
    }
};
std::ostream& operator<<(std::ostream& out, const LiveCounts& counts);

// A fixture that records the kernel's live counts on entry and, on exit,
// requires the same counts and cancels any planned kernel failure.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    LiveCounts before_;
};

// Opens a file for reading through the kernel, as a host does before fltInfo.
int32_t openForReading(const std::string& path);

// Runs the probe on a file held in memory (written to a temporary file and
// opened through the kernel); the handle is closed afterwards.
struct ProbeResult {
    FilterStatus status = 0;
    FileInformation info{};
};
ProbeResult probeBytes(const Bytes& bytes, const std::string& name = "probe.sct");
// The same for a file on disk; the record starts as `start`, so that a test
// can see which fields the probe wrote.
ProbeResult probeFile(const std::string& path, const FileInformation& start = {});

// Loads a file through the module into a bitmap with no storage of its own,
// keeping each row the module hands over (`rowBytes` bytes of it).
struct LoadedRows {
    FilterStatus status = 0;
    std::vector<Bytes> rows;
};
LoadedRows loadRows(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel,
                    size_t rowBytes);

} // namespace ct::test
