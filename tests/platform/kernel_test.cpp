// SPDX-License-Identifier: MIT
// The stand-in kernel on its own: file flags, buffering against an in-memory
// model, large offsets, hidden write errors, memory, bitmaps, slots and test
// control.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/stat.h>
#endif

#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "platform/kernel/host_services/test_control.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::fileExists;
using ct::test::pattern;
using ct::test::readBytes;
using ct::test::tempPath;
using ct::test::writeBytes;
namespace fs = std::filesystem;

constexpr int32_t kReadFlags = CT_O_BINARY | CT_O_RDONLY;
// Read-write rather than write-only, because runAgainstModel reads back through the same handle
// that created the file.
constexpr int32_t kCreateFlags = CT_O_BINARY | CT_O_CREAT | CT_O_TRUNC | CT_O_RDWR;
constexpr int32_t kBufferSize = 2 * 1024 * 1024;   // the kernel's write-behind block
constexpr int32_t kReadAheadSize = 256 * 1024;     // what it reads ahead at a time
constexpr int32_t kFirstReadAheadSize = 16 * 1024; // what the first fill after opening reads

// Checks the kernel's live counts on exit, like the module's host tests.
class KernelTest : public ::testing::Test {
protected:
    // The counts are taken as baselines instead of being assumed zero, since they cover the whole
    // process and something outside the test may already hold a block or handle. Tests therefore
    // compare against handles_, blocks_ and bitmaps_ plus what they themselves hold.
    void SetUp() override {
        kernelTestReset();
        handles_ = kernelTestLiveHandles();
        blocks_ = kernelTestLiveBlocks();
        bitmaps_ = kernelTestLiveBitmaps();
    }
    // Runs even after an ASSERT has left the test body early, so a test that stops between open
    // and close also reports the handle it left open. The reset comes first to drop a planned
    // failure the test did not use up, which would otherwise hit the next test.
    void TearDown() override {
        kernelTestReset();
        EXPECT_EQ(kernelTestLiveHandles(), handles_) << "a handle was left open";
        EXPECT_EQ(kernelTestLiveBlocks(), blocks_) << "a block was not released";
        EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_) << "bitmap storage was not freed";
    }
    int32_t handles_ = 0;
    int32_t blocks_ = 0;
    int32_t bitmaps_ = 0;
};

// ---------------------------------------------------------------------------
// Open flags and modes

bool ownerMayWrite(const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}
bool ownerMayRead(const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_read) != fs::perms::none;
}
// Adds the two owner bits and leaves the others as they are. Errors are dropped because this is
// only cleanup; the checks on the file have been made by then.
void makeWritable(const std::string& path) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                    ignored);
}

// Asking for 8 bytes of a 5-byte file gives the short count 5, not an error. Using a valid handle
// against its access mode gives 0, whereas a bad handle or a negative count gives -1, as
// InvalidHandlesAndCountsAreRefused checks.
TEST_F(KernelTest, ReadingOpenOfExistingFileReadsItsBytes) {
    const std::string path = tempPath("in.bin");
    writeBytes(path, {1, 2, 3, 4, 5});
    const int32_t h = openFile(path.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(h, 0);
    uint8_t got[8] = {};
    EXPECT_EQ(readFile(h, got, 8), 5);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[4], 5);
    EXPECT_EQ(writeFile(h, got, 1), 0) << "a read-only handle must not write";
    EXPECT_EQ(closeFile(h), 0);
    const int32_t w = openFile(path.c_str(), CT_O_BINARY | CT_O_WRONLY, 0);
    ASSERT_GE(w, 0);
    EXPECT_EQ(readFile(w, got, 1), 0) << "a write-only handle must not read";
    EXPECT_EQ(closeFile(w), 0);
    EXPECT_EQ(readBytes(path), (Bytes{1, 2, 3, 4, 5}));
}

// Only the write bit of the mode decides the outcome: without it the file ends up read-only, yet
// stays readable by its owner even for mode 0.
TEST_F(KernelTest, CreateModeGivesTheOwnerTheRightPermissions) {
    struct Case {
        int32_t mode;
        bool writable;
    };
    const Case cases[] = {
        {CT_S_IWRITE, true},
        {CT_S_IREAD | CT_S_IWRITE, true},
        {CT_S_IREAD, false},
        {0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode);
        // One name per mode, so that each open really creates its file; a mode has no effect on a
        // file that already exists.
        const std::string path = tempPath("created-" + std::to_string(c.mode) + ".bin");
        // The saver's create: 0x100 is _O_CREAT here, never O_NOCTTY.
        const int32_t h = openFile(path.c_str(), 0x8302, c.mode);
        ASSERT_GE(h, 0);
        // The mode governs later opens, not the handle that creates the file, so even the
        // read-only cases can be filled with data.
        EXPECT_EQ(writeFile(h, "abc", 3), 3) << "the creating handle writes whatever the mode";
        EXPECT_EQ(closeFile(h), 0);
        // Must hold before the permission checks: for a missing path fs::status reports unknown
        // permissions, a value with all permission bits set, and both helpers would answer true.
        ASSERT_TRUE(fileExists(path));
        EXPECT_TRUE(ownerMayRead(path));
        EXPECT_EQ(ownerMayWrite(path), c.writable);
#if defined(__linux__)
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask can only be read by setting it, so it is set to 0 and put back at once. It
        // belongs to the whole process, and a file created by another thread in between would miss
        // it. With a mask of 022, a writable file is expected as 0644 and a read-only one as 0444.
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(info.st_mode & 0777, (c.writable ? 0666u : 0444u) & ~mask);
#endif
        EXPECT_EQ(readBytes(path), (Bytes{'a', 'b', 'c'}));
        // Windows refuses to delete or overwrite a read-only file, so the write permission is
        // given back before the temporary file is left behind.
        makeWritable(path);
    }
}

TEST_F(KernelTest, CreateTruncatesAnExistingFile) {
    const std::string path = tempPath("old.bin");
    writeBytes(path, pattern(1000, 1));
    const int32_t h = openFile(path.c_str(), kCreateFlags, CT_S_IWRITE);
    ASSERT_GE(h, 0);
    // The end is already at 0 before anything is written, which shows that the open itself dropped
    // the 1000 old bytes and that the size the kernel reports follows.
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_END), 0);
    EXPECT_EQ(writeFile(h, "xy", 2), 2);
    EXPECT_EQ(closeFile(h), 0);
    EXPECT_EQ(readBytes(path), (Bytes{'x', 'y'}));
}

// Each combination is tried twice: with the create flag on a path that does not exist, then
// without it on a file with contents. The first must leave no file behind, the second must leave
// the contents alone, so the flags have to be judged before the system is asked to open anything.
TEST_F(KernelTest, FlagsOutsideTheKnownSetOrContradictoryAreRefused) {
    const int32_t create = CT_O_BINARY | CT_O_CREAT | CT_O_RDWR;
    // The first ten add a single bit to a combination that is otherwise accepted, so that a
    // refusal can only be due to that bit. The last of them sets the sign bit and makes the whole
    // value negative.
    const int32_t refused[] = {
        create | 0x0010,
        create | 0x0020,
        create | 0x0040,
        create | 0x0080,
        create | 0x0800,
        create | 0x1000,
        create | 0x2000,
        create | 0x10000,
        create | 0x20000,
        create | static_cast<int32_t>(0x80000000u),
        CT_O_BINARY | CT_O_CREAT | CT_O_WRONLY | CT_O_RDWR,  // no such access mode
        CT_O_BINARY | CT_O_CREAT | CT_O_TRUNC | CT_O_RDONLY, // truncating what it may not write
        CT_O_TEXT | CT_O_BINARY | CT_O_CREAT | CT_O_RDWR,
    };
    const std::string existing = tempPath("existing.bin");
    writeBytes(existing, {9, 8, 7});
    for (int32_t flags : refused) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        // The same name serves every round, which works only because no refused open creates it.
        const std::string fresh = tempPath("fresh.bin");
        EXPECT_LT(openFile(fresh.c_str(), flags, CT_S_IWRITE), 0);
        EXPECT_FALSE(fileExists(fresh)) << "a refused open must not create the file";
        EXPECT_LT(openFile(existing.c_str(), flags & ~CT_O_CREAT, CT_S_IWRITE), 0);
    }
    EXPECT_EQ(readBytes(existing), (Bytes{9, 8, 7}));
}

// Failures are checked as below zero, not as one particular value.
TEST_F(KernelTest, OpenFailuresAreNegative) {
    const std::string existing = tempPath("existing.bin");
    writeBytes(existing, {1});
    const std::string folder = fs::path(existing).parent_path().string();
    EXPECT_LT(openFile(tempPath("missing.bin").c_str(), kReadFlags, CT_S_IREAD), 0);
    EXPECT_LT(openFile(existing.c_str(), kCreateFlags | CT_O_EXCL, CT_S_IWRITE), 0);
    // On Linux a plain open of a directory for reading succeeds, so there this refusal needs a
    // check of its own in the kernel.
    EXPECT_LT(openFile(folder.c_str(), kReadFlags, CT_S_IREAD), 0);
    EXPECT_LT(openFile(nullptr, kReadFlags, CT_S_IREAD), 0);
    EXPECT_EQ(readBytes(existing), (Bytes{1})) << "_O_EXCL must not truncate";
}

TEST_F(KernelTest, AppendWritesLandAtTheEnd) {
    const std::string path = tempPath("log.bin");
    writeBytes(path, {1, 2});
    const int32_t h = openFile(path.c_str(), CT_O_BINARY | CT_O_WRONLY | CT_O_APPEND, 0);
    ASSERT_GE(h, 0);
    // The seek to 0 is accepted and reported, but the write ignores it: the byte lands at offset
    // 2, behind the two existing ones, and the position afterwards is 3 rather than 1.
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_SET), 0);
    EXPECT_EQ(writeFile(h, "\x03", 1), 1);
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_CUR), 3);
    EXPECT_EQ(closeFile(h), 0);
    EXPECT_EQ(readBytes(path), (Bytes{1, 2, 3}));
}

TEST_F(KernelTest, TextModePositionsFollowTheFile) {
    // Windows drops the CR of each CRLF in text mode, so positions run ahead
    // of the bytes read; elsewhere text mode changes nothing.
    const std::string path = tempPath("text.txt");
    // Seven bytes with two CRLF pairs. On Windows three characters, a, LF and b, use up four bytes
    // of the file, hence position 4 below; elsewhere three characters are three bytes.
    writeBytes(path, {'a', '\r', '\n', 'b', '\r', '\n', 'c'});
    const int32_t h = openFile(path.c_str(), CT_O_TEXT | CT_O_RDONLY, CT_S_IREAD);
    ASSERT_GE(h, 0);
    char got[4] = {};
#if defined(_WIN32)
    EXPECT_EQ(readFile(h, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "a\nb");
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_CUR), 4);
#else
    EXPECT_EQ(readFile(h, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "a\r\n");
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_CUR), 3);
#endif
    // Seeks count bytes of the file in either mode: one back from the end of 7 is offset 6, the
    // final c.
    EXPECT_EQ(seekFile(h, -1, CT_SEEK_END), 6);
    EXPECT_EQ(readFile(h, got, 4), 1);
    EXPECT_EQ(got[0], 'c');
    EXPECT_EQ(closeFile(h), 0);
}

// ---------------------------------------------------------------------------
// Reading, writing and seeking through the buffers

TEST_F(KernelTest, InvalidHandlesAndCountsAreRefused) {
    const std::string path = tempPath("f.bin");
    writeBytes(path, {1, 2, 3});
    const int32_t h = openFile(path.c_str(), CT_O_BINARY | CT_O_RDWR, 0);
    ASSERT_GE(h, 0);
    // The filler shows that a refused read leaves the caller's buffer untouched.
    uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(readFile(h, b, -1), -1);
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(writeFile(h, b, -5), -1);
    EXPECT_EQ(readFile(h, b, 0), 0);
    EXPECT_EQ(writeFile(h, b, 0), 0);
    EXPECT_EQ(seekFile(h, 0, 3), -1);
    // A seek may not end up before the start. The file has 3 bytes, so -4 from the end would be
    // offset -1, and so would -2 from position 1. The position must then stay at 1.
    EXPECT_EQ(seekFile(h, -1, CT_SEEK_SET), -1);
    EXPECT_EQ(seekFile(h, -4, CT_SEEK_END), -1);
    EXPECT_EQ(seekFile(h, 1, CT_SEEK_SET), 1);
    EXPECT_EQ(seekFile(h, -2, CT_SEEK_CUR), -1);
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_CUR), 1) << "a refused seek leaves the position";
    EXPECT_EQ(closeFile(h), 0);

    // Begins with the handle just closed, which must be refused like one that never existed;
    // nothing may be opened in between, or its number could be in use again. 1024 is the first
    // value beyond the range that HandlesAreSmallAndCountedWhileOpen expects.
    for (int32_t bad : {h, -1, 1024, 1 << 30}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(readFile(bad, b, 1), -1);
        EXPECT_EQ(writeFile(bad, b, 1), -1);
        EXPECT_EQ(seekFile(bad, 0, CT_SEEK_SET), -1);
        EXPECT_EQ(closeFile(bad), -1);
    }
}

// Twenty opens of one file must give twenty different handles, each from 0 to 1023. All are held
// at the same time, since a closed number may be given out again.
TEST_F(KernelTest, HandlesAreSmallAndCountedWhileOpen) {
    const std::string path = tempPath("f.bin");
    writeBytes(path, {1});
    std::vector<int32_t> handles;
    for (int i = 0; i < 20; ++i) {
        handles.push_back(openFile(path.c_str(), kReadFlags, CT_S_IREAD));
        ASSERT_GE(handles.back(), 0);
        ASSERT_LT(handles.back(), 1024);
    }
    EXPECT_EQ(kernelTestLiveHandles(), handles_ + 20);
    std::vector<int32_t> sorted = handles;
    // std::unique only finds duplicates that are neighbours, hence the sort, done on a copy so
    // that the handles can still be closed in the order they were opened.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int32_t h : handles) {
        EXPECT_EQ(closeFile(h), 0);
    }
}

// One operation of a scripted session on a read-write handle.
enum class Op { Write, Read, SeekSet, SeekCur, SeekEnd };

// Drives a read-write handle with a pseudo-random mix of reads, writes and
// seeks of sizes around the buffer's, checking every result and position
// against a plain byte vector, then the file against the vector.
void runAgainstModel(uint32_t seed, int steps) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::string path = tempPath("model-" + std::to_string(seed) + ".bin");
    const int32_t h = openFile(path.c_str(), kCreateFlags, CT_S_IWRITE);
    ASSERT_GE(h, 0);
    Bytes model;
    int64_t pos = 0;
    uint32_t x = seed;
    // A linear congruential generator modulo 2^32. Its low bits repeat after few steps, so the
    // lowest 8 are dropped. The result is below n, which must not be 0, and also below 2^24. With
    // seed 1 the first state is 1103527590, shifted 4310654, and modulo 5 that is 4: the run
    // starts with SeekEnd.
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    // Mostly one below, at and one above the sizes at which the kernel's buffering changes its
    // behaviour, where an off-by-one would show.
    const int32_t sizes[] = {1,
                             2,
                             7,
                             100,
                             4095,
                             4096,
                             kFirstReadAheadSize - 1,
                             kFirstReadAheadSize + 1,
                             65536,
                             kReadAheadSize - 1,
                             kReadAheadSize,
                             kReadAheadSize + 1,
                             kBufferSize - 1,
                             kBufferSize,
                             kBufferSize + 1,
                             3 * kBufferSize / 2,
                             2 * kBufferSize + 3};
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const Op op = static_cast<Op>(next(5));
        // Drawn on every step, even for seeks that do not use it, so each step takes its operation
        // and size from the sequence in the same way.
        const int32_t size = sizes[next(sizeof sizes / sizeof sizes[0])];
        switch (op) {
        case Op::Write: {
            const Bytes data = pattern(static_cast<size_t>(size), x);
            ASSERT_EQ(writeFile(h, data.data(), size), size);
            // A write that starts beyond the end leaves a gap which must read as zeros. With 10
            // bytes in the model and pos 15, writing 2 bytes grows it to 17 with offsets 10 to 14
            // zero. A write inside the file does not change the size.
            if (model.size() < static_cast<size_t>(pos) + data.size()) {
                model.resize(static_cast<size_t>(pos) + data.size(), 0);
            }
            std::copy(data.begin(), data.end(), model.begin() + pos);
            pos += size;
            break;
        }
        case Op::Read: {
            // One byte more than is asked for, filled with a marker, to catch a read that writes
            // beyond its count.
            Bytes got(static_cast<size_t>(size) + 1, 0xA5);
            const int32_t n = readFile(h, got.data(), size);
            // After a seek past the end the difference is negative; it is clamped to 0, since such
            // a read gives no bytes and is not an error.
            const int64_t available =
                std::max<int64_t>(0, static_cast<int64_t>(model.size()) - pos);
            const int32_t expected = static_cast<int32_t>(std::min<int64_t>(size, available));
            ASSERT_EQ(n, expected);
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + pos));
            ASSERT_EQ(got[static_cast<size_t>(size)], 0xA5) << "read past the count";
            pos += n;
            break;
        }
        case Op::SeekSet: {
            // Targets may lie up to two blocks past the end. Such a seek succeeds but does not
            // grow the file, so the model keeps its size until something is written there.
            const int64_t target = next(static_cast<uint32_t>(model.size() + 2 * kBufferSize + 1));
            ASSERT_EQ(seekFile(h, target, CT_SEEK_SET), target);
            pos = target;
            break;
        }
        case Op::SeekCur: {
            // From one whole block back to one whole block forward. When that would pass the
            // start, the seek must be refused and pos stays as it was, which the check at the end
            // of the step confirms.
            const int64_t delta = static_cast<int64_t>(next(2 * kBufferSize + 1)) - kBufferSize;
            if (pos + delta < 0) {
                ASSERT_EQ(seekFile(h, delta, CT_SEEK_CUR), -1);
            } else {
                ASSERT_EQ(seekFile(h, delta, CT_SEEK_CUR), pos + delta);
                pos += delta;
            }
            break;
        }
        case Op::SeekEnd: {
            // From 0 back to the whole size, so the target stays between the start and the end.
            // The + 1 also keeps the argument of next() above 0 while the model is empty.
            const int64_t back =
                -static_cast<int64_t>(next(static_cast<uint32_t>(model.size() + 1)));
            ASSERT_EQ(seekFile(h, back, CT_SEEK_END), static_cast<int64_t>(model.size()) + back);
            pos = static_cast<int64_t>(model.size()) + back;
            break;
        }
        }
        // A seek by 0 reports the position without moving it, so a drift is caught at the step
        // that caused it and not only in the final comparison.
        ASSERT_EQ(seekFile(h, 0, CT_SEEK_CUR), pos);
    }
    ASSERT_EQ(closeFile(h), 0);
    EXPECT_TRUE(readBytes(path) == model) << "the file differs from the model";

    // Read it back in odd pieces through a read-only handle.
    const int32_t r = openFile(path.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(r, 0);
    Bytes back;
    // The sizes are used in turn, so small reads served from a buffer alternate with reads of a
    // block and more, and successive reads begin at uneven offsets.
    const int32_t pieces[] = {1,      3000, kBufferSize,        17, kBufferSize + 5,
                              100000, 5,    kReadAheadSize + 1, 9,  kReadAheadSize - 3};
    constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
    for (size_t i = 0;; ++i) {
        Bytes piece(static_cast<size_t>(pieces[i % kPieces]));
        const int32_t n = readFile(r, piece.data(), pieces[i % kPieces]);
        ASSERT_GE(n, 0);
        back.insert(back.end(), piece.begin(), piece.begin() + n);
        // Only the end of the file makes a read short. If the file ends exactly with a piece, the
        // next read gives 0 and ends the loop; so does the first read of an empty file.
        if (n < pieces[i % kPieces]) {
            break;
        }
    }
    EXPECT_EQ(closeFile(r), 0);
    EXPECT_TRUE(back == model) << "read back " << back.size() << " bytes of " << model.size();
}

TEST_F(KernelTest, MixedReadsWritesAndSeeksMatchAPlainModel) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        runAgainstModel(seed, 120);
        // An ASSERT in runAgainstModel returns from that function alone, so without this check the
        // remaining seeds would still run after a failure.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(KernelTest, SmallWritesThenReadsAcrossTheBufferEdge) {
    // Rows of the module's sizes: one separation line at a time.
    const std::string path = tempPath("rows.bin");
    const Bytes data = pattern(3 * kBufferSize + 123, 7);
    int32_t h = openFile(path.c_str(), kCreateFlags, CT_S_IWRITE);
    ASSERT_GE(h, 0);
    // 1001 does not divide the block size, so writes straddle the block edges: the 2096th starts
    // at 2097095, with 57 bytes before the edge at 2097152 and 944 after it. The last write is
    // only 294 bytes long.
    for (size_t at = 0; at < data.size(); at += 1001) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(1001, data.size() - at));
        ASSERT_EQ(writeFile(h, data.data() + at, n), n);
    }
    ASSERT_EQ(closeFile(h), 0);
    ASSERT_TRUE(readBytes(path) == data);

    h = openFile(path.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(h, 0);
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_END), static_cast<int64_t>(data.size()));
    // Two bytes before the edge and two after it. Going back 4 and reading again checks that a
    // short backward seek finds the same bytes as the first pass.
    EXPECT_EQ(seekFile(h, kBufferSize - 2, CT_SEEK_SET), kBufferSize - 2);
    uint8_t four[4];
    ASSERT_EQ(readFile(h, four, 4), 4);
    EXPECT_TRUE(std::equal(four, four + 4, data.begin() + kBufferSize - 2));
    EXPECT_EQ(seekFile(h, -4, CT_SEEK_CUR), kBufferSize - 2);
    ASSERT_EQ(readFile(h, four, 4), 4);
    EXPECT_TRUE(std::equal(four, four + 4, data.begin() + kBufferSize - 2));
    // The same check at the first two multiples of the read-ahead size, reached by seeking
    // backwards from further on in the file.
    for (const int32_t edge : {kReadAheadSize, 2 * kReadAheadSize}) {
        EXPECT_EQ(seekFile(h, edge - 2, CT_SEEK_SET), edge - 2);
        ASSERT_EQ(readFile(h, four, 4), 4);
        EXPECT_TRUE(std::equal(four, four + 4, data.begin() + edge - 2));
    }
    EXPECT_EQ(seekFile(h, -3, CT_SEEK_END), static_cast<int64_t>(data.size()) - 3);
    EXPECT_EQ(readFile(h, four, 4), 3) << "a read at the end is short";
    EXPECT_EQ(readFile(h, four, 4), 0);
    EXPECT_EQ(closeFile(h), 0);
}

TEST_F(KernelTest, AProbeThenRowsReadTheFileAcrossTheFirstFill) {
    // A host reads a header, goes back to the start and reads rows; the first
    // fill after opening is smaller than the later ones.
    const std::string path = tempPath("probed.bin");
    const Bytes data = pattern(kReadAheadSize + 3 * kFirstReadAheadSize + 77, 11);
    writeBytes(path, data);
    // Pieces far smaller than the first fill, of exactly its size and one byte larger. The file is
    // 311373 bytes long, so pieces of 2048 end with a short read of 77, while pieces of 1 end with
    // a read of 0.
    for (const int32_t piece : {1, 2048, 5000, kFirstReadAheadSize, kFirstReadAheadSize + 1}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        const int32_t h = openFile(path.c_str(), kReadFlags, CT_S_IREAD);
        ASSERT_GE(h, 0);
        Bytes header(2048);
        ASSERT_EQ(readFile(h, header.data(), 2048), 2048);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), data.begin()));
        // The rewind goes back to bytes that were just read. The rows must start again at offset 0
        // and then run without a gap or repeat past the end of the first fill.
        ASSERT_EQ(seekFile(h, 0, CT_SEEK_SET), 0);
        Bytes back;
        Bytes chunk(static_cast<size_t>(piece));
        for (;;) {
            const int32_t n = readFile(h, chunk.data(), piece);
            ASSERT_GE(n, 0);
            back.insert(back.end(), chunk.begin(), chunk.begin() + n);
            if (n < piece) {
                break;
            }
        }
        EXPECT_TRUE(back == data) << "read back " << back.size() << " bytes of " << data.size();
        // Now backwards from the end of the file, to 4 bytes lying on both sides of where the
        // first fill ended.
        EXPECT_EQ(seekFile(h, kFirstReadAheadSize - 2, CT_SEEK_SET), kFirstReadAheadSize - 2);
        uint8_t four[4];
        ASSERT_EQ(readFile(h, four, 4), 4);
        EXPECT_TRUE(std::equal(four, four + 4, data.begin() + kFirstReadAheadSize - 2));
        EXPECT_EQ(closeFile(h), 0);
    }
}

TEST_F(KernelTest, OffsetsBeyondFourGibibytes) {
    const std::string path = tempPath("sparse.bin");
    // 5368709123, chosen so that an offset cut to 32 bits would show: it would become 1073741827.
    const int64_t far = (int64_t{5} << 30) + 3;
    int32_t h = openFile(path.c_str(), kCreateFlags, CT_S_IWRITE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(writeFile(h, "head", 4), 4);
    // The gap is never written. File systems with sparse files store only the two ends, though the
    // size reads as a little over 5 GiB.
    ASSERT_EQ(seekFile(h, far, CT_SEEK_SET), far);
    ASSERT_EQ(writeFile(h, "tail", 4), 4);
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_CUR), far + 4);
    EXPECT_EQ(seekFile(h, 0, CT_SEEK_END), far + 4);
    EXPECT_EQ(closeFile(h), 0);

    h = openFile(path.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(h, 0);
    EXPECT_EQ(seekFile(h, -4, CT_SEEK_END), far);
    char got[5] = {};
    EXPECT_EQ(readFile(h, got, 4), 4);
    EXPECT_STREQ(got, "tail");
    // The position is at the end, far + 4, so this single relative seek goes back over the whole
    // file and needs a 64-bit negative offset.
    EXPECT_EQ(seekFile(h, -(far + 4), CT_SEEK_CUR), 0);
    EXPECT_EQ(readFile(h, got, 4), 4);
    EXPECT_STREQ(got, "head");
    // Reading "head" left the position at 4, and 4 + far - 2 is far + 2. Only 2 of the 4 bytes
    // asked for are left there.
    EXPECT_EQ(seekFile(h, far - 2, CT_SEEK_CUR), far + 2);
    EXPECT_EQ(readFile(h, got, 4), 2);
    EXPECT_EQ(closeFile(h), 0);
    std::error_code ignored;
    // Removed here because on a file system without sparse files it takes up its full size.
    fs::remove(path, ignored);
}

#if defined(__linux__)
TEST_F(KernelTest, AWriteErrorTheBufferHidIsReported) {
    // /dev/full refuses every write: whatever the buffer took must come back
    // as a failure, at the next write or at the close.
    const int32_t small = 100;
    // Longer than one block, for the last case, where a single write is too large to be held in
    // the buffer.
    const Bytes data = pattern(kBufferSize + 10, 3);
    {
        SCOPED_TRACE("small write then close");
        const int32_t h = openFile("/dev/full", CT_O_BINARY | CT_O_WRONLY, 0);
        ASSERT_GE(h, 0);
        // The result is not checked: the buffer may accept the bytes before the system has refused
        // them. The close is the last chance to report the loss and must do so.
        writeFile(h, data.data(), small);
        EXPECT_EQ(closeFile(h), -1);
    }
    {
        SCOPED_TRACE("small writes filling the buffer");
        const int32_t h = openFile("/dev/full", CT_O_BINARY | CT_O_WRONLY, 0);
        ASSERT_GE(h, 0);
        bool reported = false;
        // Up to 41945 writes of 100 bytes, a little over two blocks. A full block is handed on
        // while the next one fills, so the error may only surface some writes later; the test
        // demands that it does within this bound, not at which write.
        for (int i = 0; i < 2 * kBufferSize / small + 2 && !reported; ++i) {
            reported = writeFile(h, data.data(), small) < small;
        }
        EXPECT_TRUE(reported) << "no write reported the lost data";
        EXPECT_LT(writeFile(h, data.data(), small), small) << "the failure must persist";
        EXPECT_EQ(closeFile(h), -1);
    }
    {
        SCOPED_TRACE("small write, seek, close");
        const int32_t h = openFile("/dev/full", CT_O_BINARY | CT_O_WRONLY, 0);
        ASSERT_GE(h, 0);
        writeFile(h, data.data(), small);
        // The result is left unchecked here too. What must hold is that the seek does not swallow
        // the error: the next write and the close both still fail.
        seekFile(h, 0, CT_SEEK_SET);
        EXPECT_LT(writeFile(h, data.data(), small), small);
        EXPECT_EQ(closeFile(h), -1);
    }
    {
        SCOPED_TRACE("large write straight through");
        const int32_t h = openFile("/dev/full", CT_O_BINARY | CT_O_WRONLY, 0);
        ASSERT_GE(h, 0);
        // Nothing of a write this large may be reported as taken, so the failure shows in this
        // very call as 0 bytes.
        EXPECT_EQ(writeFile(h, data.data(), static_cast<int32_t>(data.size())), 0);
        closeFile(h);
    }
}
#endif

#if defined(__linux__)
// The threads of this process, by the system's thread ids: a thread that
// ended and one started in its place have different ids.
std::vector<std::string> processThreads() {
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ids.push_back(entry.path().filename().string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Writes `data` through a handle in small writes, so that the buffer fills
// and goes to a writer thread again and again.
void writeInPieces(int32_t handle, const Bytes& data, size_t from, size_t to) {
    for (size_t at = from; at < to; at += 1000) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(1000, to - at));
        ASSERT_EQ(writeFile(handle, data.data() + at, n), n);
    }
}

// A writer thread serves file after file: writing many files one after
// another, or a few at a time, starts no thread for each. The threads are
// looked at while each file is still open, its writer busy or waiting.
TEST_F(KernelTest, FilesWrittenOneAfterAnotherShareWriterThreads) {
    const Bytes data = pattern(4 * kBufferSize + 123, 5);
    // Returns the threads that exist while the file is still open. The checks are EXPECT because
    // an ASSERT needs a function returning void.
    auto writeOne = [&](const std::string& path) {
        std::vector<std::string> threads;
        const int32_t h = openFile(path.c_str(), kCreateFlags, CT_S_IWRITE);
        EXPECT_GE(h, 0);
        writeInPieces(h, data, 0, data.size());
        threads = processThreads();
        EXPECT_EQ(closeFile(h), 0);
        EXPECT_TRUE(readBytes(path) == data) << path;
        return threads;
    };
    // The baseline is taken after the first file, so it already contains the writer thread that
    // file needed.
    const std::vector<std::string> first = writeOne(tempPath("first.bin"));
    for (int i = 0; i < 6; ++i) {
        // Equal lists mean equal ids: no thread was added, and none ended and was replaced by a
        // new one.
        EXPECT_EQ(writeOne(tempPath("one-" + std::to_string(i) + ".bin")), first) << i;
    }

    // Two files filled side by side need two writers; afterwards each file
    // takes one of them.
    const std::string a = tempPath("a.bin");
    const std::string b = tempPath("b.bin");
    const int32_t ha = openFile(a.c_str(), kCreateFlags, CT_S_IWRITE);
    const int32_t hb = openFile(b.c_str(), kCreateFlags, CT_S_IWRITE);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    // Each half is two blocks and 61 bytes. Taking turns keeps both files open and partly written
    // at once, so neither can use the other's writer.
    const size_t half = data.size() / 2;
    writeInPieces(ha, data, 0, half);
    writeInPieces(hb, data, 0, half);
    writeInPieces(ha, data, half, data.size());
    writeInPieces(hb, data, half, data.size());
    const std::vector<std::string> both = processThreads();
    EXPECT_EQ(closeFile(ha), 0);
    EXPECT_EQ(closeFile(hb), 0);
    EXPECT_TRUE(readBytes(a) == data);
    EXPECT_TRUE(readBytes(b) == data);
    // Exactly one thread more: one of the two files uses the writer that was already there. The
    // includes check adds that the earlier threads are all still running.
    EXPECT_EQ(both.size(), first.size() + 1);
    EXPECT_TRUE(std::includes(both.begin(), both.end(), first.begin(), first.end()));
    for (int i = 0; i < 4; ++i) {
        const std::vector<std::string> later =
            writeOne(tempPath("two-" + std::to_string(i) + ".bin"));
        // A subset is enough here: a writer left without work may end, but no thread outside the
        // earlier set may appear.
        EXPECT_TRUE(std::includes(both.begin(), both.end(), later.begin(), later.end())) << i;
    }
}
#endif

// ---------------------------------------------------------------------------
// Memory

TEST_F(KernelTest, AllocateEdgeCounts) {
    void* empty = allocate(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(allocate(-1), nullptr);
    EXPECT_EQ(allocate(INT32_MIN), nullptr);
    void* some = allocate(100);
    ASSERT_NE(some, nullptr);
    memset(some, 0x5A, 100);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks_ + 2);
    release(empty);
    release(some);
    release(nullptr);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks_);
}

TEST_F(KernelTest, AllocateBlockIsZeroedAndRefusesOverflow) {
    // Dirty the heap first, so a block that is not cleared shows.
    for (int i = 0; i < 8; ++i) {
        // The same 4096 bytes as the 1024 x 4 block below, so the allocator is likely to hand this
        // memory out again.
        void* dirty = allocate(4096);
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0xFF, 4096);
        release(dirty);
    }
    uint8_t* block = static_cast<uint8_t*>(allocateBlock(1024, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 4096, [](uint8_t b) { return b == 0; }));
    release(block);

    void* twelve = allocateBlock(12, 1);
    EXPECT_NE(twelve, nullptr);
    release(twelve);
    // A product of 0 follows the rule of allocate(0) and gives a block, not null.
    void* none = allocateBlock(0, 5);
    EXPECT_NE(none, nullptr);
    release(none);

    // A negative factor is refused even when the product would be positive, as with INT32_MIN and
    // -1. The large pairs would wrap in 32 bits to a small size: INT32_MAX squared becomes 1, and
    // 65536 x 131072 becomes 0, so a wrapped product would wrongly succeed.
    const int32_t refused[][2] = {
        {-1, 1}, {1, -1}, {INT32_MAX, INT32_MAX}, {INT32_MIN, -1}, {65536, 65536 * 2}};
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r[0] << " x " << r[1]);
        if (sizeof(void*) == 8 && r[0] == 65536) {
            continue; // 8 GiB may well be had on a 64-bit system
        }
        EXPECT_EQ(allocateBlock(r[0], r[1]), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Bitmaps

void fillRow(uint8_t* row, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; ++i) {
        row[i] = static_cast<uint8_t>(seed + i);
    }
}

// Bytes per line are the bits of a row rounded up to whole bytes, with no padding to a larger
// unit: 9 pixels of 1 bit need 2 bytes, 5 of 4 bits are 20 bits and need 3, and 10 of 24 bits need
// 30.
TEST_F(KernelTest, InitBitmapSetsTheRecordUpWithStorage) {
    struct Case {
        int32_t width, height, bpp, bytesPerLine;
    };
    const Case cases[] = {
        {10, 4, 24, 30}, {9, 2, 1, 2}, {3, 3, 32, 12}, {5, 1, 4, 3}, {0, 5, 24, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        BitmapRecord bitmap{};
        initBitmap(&bitmap, 0x1234u, c.width, c.height, c.bpp);
        EXPECT_EQ(bitmap.first, 0x1234u);
        EXPECT_EQ(bitmap.width, c.width);
        EXPECT_EQ(bitmap.height, c.height);
        EXPECT_EQ(bitmap.bitsPerPixel, c.bpp);
        EXPECT_EQ(bitmap.bytesPerLine, c.bytesPerLine);
        EXPECT_TRUE(bitmap.flags & CT_BITMAP_FLAG_SET_UP);
        EXPECT_EQ(bitmapHasStorage(&bitmap), 1);
        // A bitmap of width 0 counts as having storage though it has no bytes to keep, so its
        // pointer and live count are left unchecked.
        if (c.bytesPerLine > 0) {
            EXPECT_TRUE(bitmap.storage != nullptr);
            EXPECT_EQ(bitmap.storageRows, c.height);
            EXPECT_EQ(bitmap.storageStride, c.bytesPerLine);
            EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_ + 1);
        }
        freeBitmap(&bitmap);
        // A second free of the same record must do nothing; if it were counted, the live count
        // would fall below the baseline.
        freeBitmap(&bitmap);
        EXPECT_TRUE(bitmap.storage == nullptr);
        EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_);
    }
}

TEST_F(KernelTest, RowsStoredAreTheRowsFetchedAndNothingLeavesStorage) {
    BitmapRecord bitmap{};
    initBitmap(&bitmap, 0, 10, 4, 24); // 30 bytes a row
    ASSERT_EQ(bitmap.storageStride, 30);
    uint8_t row[64];
    for (int32_t r = 0; r < 4; ++r) {
        // Rows start at 0, 50, 100 and 150, so a row stored or fetched at the wrong place does not
        // match. The later checks rely on these same seeds.
        fillRow(row, sizeof row, static_cast<uint8_t>(r * 50));
        EXPECT_EQ(storeBitmapRow(0, &bitmap, row, CT_ROW_FLAGS_BASE, r, 1, 0), 1);
    }
    // Out of range rows are ignored.
    EXPECT_EQ(storeBitmapRow(0, &bitmap, row, 0, -1, 1, 0), 1);
    EXPECT_EQ(storeBitmapRow(0, &bitmap, row, 0, 4, 1, 0), 1);

    uint8_t got[64];
    uint8_t expected[64];
    for (int32_t r = 0; r < 4; ++r) {
        // The filler marks the bytes from offset 30 on, so a fetch that runs past its count is
        // noticed.
        memset(got, 0xEE, sizeof got);
        getBitmapRow(&bitmap, got, r, 30);
        fillRow(expected, sizeof expected, static_cast<uint8_t>(r * 50));
        EXPECT_EQ(memcmp(got, expected, 30), 0) << "row " << r;
        EXPECT_EQ(got[30], 0xEE) << "wrote past the count";
    }
    // A count beyond the stored row: the row, then zeros, nothing past count.
    memset(got, 0xEE, sizeof got);
    getBitmapRow(&bitmap, got, 3, 40);
    fillRow(expected, sizeof expected, 150);
    EXPECT_EQ(memcmp(got, expected, 30), 0);
    EXPECT_TRUE(std::all_of(got + 30, got + 40, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(got[40], 0xEE);
    // Rows outside the storage read as zeros; a negative count does nothing.
    for (int32_t r : {-1, 4, INT32_MAX, INT32_MIN}) {
        memset(got, 0xEE, sizeof got);
        getBitmapRow(&bitmap, got, r, 30);
        EXPECT_TRUE(std::all_of(got, got + 30, [](uint8_t b) { return b == 0; })) << r;
        EXPECT_EQ(got[30], 0xEE);
    }
    memset(got, 0xEE, sizeof got);
    getBitmapRow(&bitmap, got, 0, -1);
    EXPECT_EQ(got[0], 0xEE);

    // A record whose bytes per line grew after set-up still stores no more
    // than the storage row holds: the next row is untouched.
    bitmap.bytesPerLine = 60;
    memset(row, 0x77, sizeof row);
    storeBitmapRow(0, &bitmap, row, 0, 0, 1, 0);
    getBitmapRow(&bitmap, got, 1, 30);
    fillRow(expected, sizeof expected, 50);
    EXPECT_EQ(memcmp(got, expected, 30), 0);
    freeBitmap(&bitmap);
}

// Set-up that cannot get storage still completes: the record is marked, and the row calls go on
// working without it, storing nothing and reading zeros. The first three sizes are negative. In
// the fourth a single row would take 8589934588 bytes; in the fifth a row is only 4 MiB, but there
// are over two thousand million of them.
TEST_F(KernelTest, ABitmapWithoutStorageIsMarkedAndReadsAsZeros) {
    struct Case {
        int32_t width, height, bpp;
    };
    const Case cases[] = {
        {-1, 4, 24},
        {4, -1, 24},
        {4, 4, -8},
        {INT32_MAX, 1, 32},       // bytes per line beyond 32 bits
        {1 << 20, INT32_MAX, 32}, // far more than any address space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        BitmapRecord bitmap{};
        initBitmap(&bitmap, 0, c.width, c.height, c.bpp);
        EXPECT_TRUE(bitmap.flags & CT_BITMAP_FLAG_SET_UP);
        EXPECT_TRUE(bitmap.kernelFlags & CT_BITMAP_KERNEL_NO_STORAGE);
        EXPECT_EQ(bitmapHasStorage(&bitmap), 0);
        EXPECT_TRUE(bitmap.storage == nullptr);
        EXPECT_EQ(bitmap.storageRows, 0);
        EXPECT_EQ(bitmap.storageStride, 0);
        EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_);
        uint8_t row[16];
        memset(row, 0xEE, sizeof row);
        // The same buffer goes in filled with 0xEE and must come back as zeros, so the fetch has
        // to write them itself and cannot just return.
        storeBitmapRow(0, &bitmap, row, 0, 0, 1, 0);
        getBitmapRow(&bitmap, row, 0, 16);
        EXPECT_TRUE(std::all_of(row, row + 16, [](uint8_t b) { return b == 0; }));
        freeBitmap(&bitmap);
    }
    EXPECT_EQ(bitmapHasStorage(nullptr), 0);
}

TEST_F(KernelTest, InitBitmapAgainReplacesTheStorage) {
    BitmapRecord bitmap{};
    initBitmap(&bitmap, 0, 100, 100, 24);
    ASSERT_EQ(kernelTestLiveBitmaps(), bitmaps_ + 1);
    // No freeBitmap in between: setting up again releases the earlier storage, so the live count
    // stays one above the baseline instead of rising to two.
    initBitmap(&bitmap, 0, 8, 2, 8);
    EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_ + 1);
    EXPECT_EQ(bitmap.storageStride, 8);
    EXPECT_EQ(bitmap.storageRows, 2);
    // Even a set-up that gets no storage of its own releases what the record held before.
    initBitmap(&bitmap, 0, -1, 2, 8);
    EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_);
    initBitmap(&bitmap, 0, 8, 2, 8);
    EXPECT_EQ(bitmapHasStorage(&bitmap), 1) << "a new set-up clears the old mark";
    freeBitmap(&bitmap);

    // A copy of a freed record holds a pointer the kernel no longer owns.
    BitmapRecord original{};
    initBitmap(&original, 0, 4, 4, 8);
    // Both records now hold the same storage pointer. Freeing the second must neither release it
    // again nor lower the live count a second time.
    BitmapRecord copy = original;
    freeBitmap(&original);
    freeBitmap(&copy);
    EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_);
}

// The record's hostData points back to the log that contains it, so a log must stay where it is
// once that has been set.
struct StreamLog {
    BitmapRecord record{};
    std::vector<std::pair<int32_t, int32_t>> sunk;    // row, count
    std::vector<std::pair<int32_t, int32_t>> sourced; // row, count
    Bytes lastRow;
};

TEST_F(KernelTest, StreamingBitmapsGoThroughTheHostsSinkAndSource) {
    StreamLog log;
    log.record.hostData = &log;
    // The callbacks are plain function pointers, so these lambdas cannot capture anything; they
    // reach the log through hostData.
    log.record.rowSink = [](BitmapRecord* b, int32_t row, const uint8_t* data, int32_t count) {
        auto* l = static_cast<StreamLog*>(b->hostData);
        l->sunk.emplace_back(row, count);
        l->lastRow.assign(data, data + count);
    };
    log.record.rowSource = [](BitmapRecord* b, int32_t row, uint8_t* data, int32_t count) {
        static_cast<StreamLog*>(b->hostData)->sourced.emplace_back(row, count);
        memset(data, row, static_cast<size_t>(count));
    };
    // The callbacks are set before this call, which therefore takes no storage for the million
    // rows. bitmapHasStorage still answers 1, because the rows do have somewhere to go.
    initBitmap(&log.record, 0, 5, 1000000, 24);
    EXPECT_EQ(bitmapHasStorage(&log.record), 1);
    EXPECT_TRUE(log.record.storage == nullptr);
    EXPECT_EQ(kernelTestLiveBitmaps(), bitmaps_);
    uint8_t row[32];
    fillRow(row, sizeof row, 1);
    storeBitmapRow(0, &log.record, row, 0, 7, 1, 0);
    ASSERT_EQ(log.sunk.size(), 1u);
    // The count comes from the record, not from the 32-byte buffer: 5 pixels of 24 bits are 15
    // bytes.
    EXPECT_EQ(log.sunk[0], std::make_pair(7, 15));
    EXPECT_EQ(log.lastRow, Bytes(row, row + 15));
    getBitmapRow(&log.record, row, 9, 15);
    ASSERT_EQ(log.sourced.size(), 1u);
    EXPECT_EQ(log.sourced[0], std::make_pair(9, 15));
    // The source fills a row with its row number, so the last of the 15 bytes must be 9.
    EXPECT_EQ(row[14], 9);
    freeBitmap(&log.record);
}

// ---------------------------------------------------------------------------
// Slots

TEST_F(KernelTest, SlotsHoldAValuePerThread) {
    // Counted from the current number because the slots reserved here are not given back; other
    // tests may already have taken some.
    const int32_t reservedBefore = kernelTestReservedSlots();
    const int32_t a = slotReserve();
    const int32_t b = slotReserve();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(kernelTestReservedSlots(), reservedBefore + 2);
    EXPECT_EQ(slotGet(a), nullptr);
    int mine = 0;
    int theirs = 0;
    slotSet(a, &mine);
    // Starts as something other than null, so the later check for null proves that the thread
    // really read the slot.
    void* seenByOther = &theirs;
    void* otherAfterSet = nullptr;
    std::thread other([&] {
        seenByOther = slotGet(a);
        slotSet(a, &theirs);
        otherAfterSet = slotGet(a);
    });
    // The join comes before the results are read, since the thread writes to locals of this test.
    other.join();
    EXPECT_EQ(seenByOther, nullptr) << "a new thread starts with nothing stored";
    EXPECT_EQ(otherAfterSet, &theirs);
    EXPECT_EQ(slotGet(a), &mine);
    EXPECT_EQ(slotGet(b), nullptr);
    for (int32_t bad : {-1, 100000, INT32_MIN}) {
        // Setting an invalid slot must be ignored quietly, and reading it gives null just as an
        // empty slot does.
        slotSet(bad, &mine);
        EXPECT_EQ(slotGet(bad), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Test control

TEST_F(KernelTest, PlannedFailuresHitExactlyTheNthCall) {
    const std::string path = tempPath("data.bin");
    writeBytes(path, {1, 2, 3, 4, 5, 6, 7, 8});
    const int32_t rw = openFile(path.c_str(), CT_O_BINARY | CT_O_RDWR, 0);
    ASSERT_GE(rw, 0);

    struct Case {
        KernelService service;
        // Calls the service once; true when the call failed.
        bool (*call)(int32_t handle);
    };
    const Case cases[] = {
        {KernelServiceOpenFile,
         [](int32_t) {
             // A lambda used as a function pointer cannot capture the path, so the name is built
             // again and leads to the same file.
             const std::string p = tempPath("data.bin");
             const int32_t h = openFile(p.c_str(), kReadFlags, CT_S_IREAD);
             if (h >= 0) {
                 closeFile(h);
             }
             return h < 0;
         }},
        {KernelServiceAllocate,
         [](int32_t) {
             void* b = allocate(16);
             release(b);
             return b == nullptr;
         }},
        {KernelServiceAllocateBlock,
         [](int32_t) {
             void* b = allocateBlock(12, 1);
             release(b);
             return b == nullptr;
         }},
        {KernelServiceSlotReserve, [](int32_t) { return slotReserve() == -1; }},
        {KernelServiceReadFile,
         [](int32_t h) {
             // Back to the start each time, so that the 8-byte file can always fill the read and a
             // result of 0 can only be the planned failure, not the end of the file.
             seekFile(h, 0, CT_SEEK_SET);
             uint8_t b[4];
             return readFile(h, b, 4) == 0;
         }},
        {KernelServiceWriteFile,
         [](int32_t h) {
             seekFile(h, 0, CT_SEEK_SET);
             // The bytes are those the file already begins with, so the calls that succeed leave
             // the contents as they were for the final comparison.
             return writeFile(h, "\x01\x02", 2) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "service " << c.service);
        const int64_t callsBefore = kernelTestCalls(c.service);
        kernelTestFailCall(c.service, 3);
        EXPECT_FALSE(c.call(rw));
        EXPECT_FALSE(c.call(rw));
        EXPECT_TRUE(c.call(rw));
        EXPECT_FALSE(c.call(rw)) << "only one call fails";
        // The call made to fail is counted like the others, hence 4 and not 3. The difference is
        // used because earlier calls, such as those of other tests, are in the count as well.
        EXPECT_EQ(kernelTestCalls(c.service), callsBefore + 4);

        // A plan for the very next call, withdrawn by 0 before that call is made. The last pair
        // does the same through kernelTestReset.
        kernelTestFailCall(c.service, 1);
        kernelTestFailCall(c.service, 0);
        EXPECT_FALSE(c.call(rw)) << "0 cancels";
        kernelTestFailCall(c.service, 1);
        kernelTestReset();
        EXPECT_FALSE(c.call(rw)) << "reset cancels";
    }

    // A failed read consumes nothing; a failed write writes nothing.
    ASSERT_EQ(seekFile(rw, 2, CT_SEEK_SET), 2);
    uint8_t got[2] = {};
    kernelTestFailCall(KernelServiceReadFile, 1);
    EXPECT_EQ(readFile(rw, got, 2), 0);
    EXPECT_EQ(readFile(rw, got, 2), 2);
    // The byte at offset 2 is 3, so the failed read did not move the position.
    EXPECT_EQ(got[0], 3);
    kernelTestFailCall(KernelServiceWriteFile, 1);
    EXPECT_EQ(writeFile(rw, "\xAA\xBB", 2), 0);
    // Still 4, where the successful read ended: the failed write neither moved the position nor
    // left anything in the buffer for the close to write.
    EXPECT_EQ(seekFile(rw, 0, CT_SEEK_CUR), 4);
    EXPECT_EQ(closeFile(rw), 0) << "a planned failure is no hidden error";
    EXPECT_EQ(readBytes(path), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(KernelTest, CountsHoldAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    const int64_t callsBefore = kernelTestCalls(KernelServiceAllocate);
    std::atomic<int> failures{0};
    // The four threads make 8000 calls in all and the 2000th is to fail. Which thread makes it is
    // open, but exactly one may see null, and no call may be lost from the count.
    kernelTestFailCall(KernelServiceAllocate, kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            // Each thread keeps its own list and releases only its own blocks, so the counter of
            // failures is the only thing they share in this test.
            std::vector<void*> blocks;
            for (int i = 0; i < kRounds; ++i) {
                void* b = allocate(8);
                if (b == nullptr) {
                    ++failures;
                } else {
                    blocks.push_back(b);
                }
            }
            for (void* b : blocks) {
                release(b);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(kernelTestCalls(KernelServiceAllocate), callsBefore + kThreads * kRounds);
}

// ---------------------------------------------------------------------------
// Module loading

TEST_F(KernelTest, LoadingWhatIsNotALibraryFails) {
    EXPECT_EQ(moduleLoad(nullptr), nullptr);
    EXPECT_EQ(moduleLoad(tempPath("missing.so").c_str()), nullptr);
    // A file that exists but holds two letters, so the load fails on the contents and not on a
    // missing path.
    const std::string notALibrary = tempPath("text.so");
    writeBytes(notALibrary, {'h', 'i'});
    EXPECT_EQ(moduleLoad(notALibrary.c_str()), nullptr);
    EXPECT_EQ(moduleSymbol(nullptr, "DllMain"), nullptr);
    EXPECT_EQ(moduleOrdinal(nullptr, 1), nullptr);
    // These two return nothing to check; it is enough that null passes through them.
    moduleThreadDetach(nullptr);
    moduleUnload(nullptr);
}

TEST_F(KernelTest, ALibraryWithoutDllMainLoadsAsItIs) {
    CtModule* library = moduleLoad(CT_TEST_PLAIN_LIBRARY);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(moduleSymbol(library, "converterCreate"), nullptr);
    // A thread that used the kernel ends while the library is loaded. There is no DllMain to tell,
    // and the end of the thread must cope with that.
    std::thread([] { release(nullptr); }).join();
    moduleUnload(library);
}

#if defined(CT_TEST_NOTIFIED_MODULE)
// The reason codes that Windows passes to DllMain. They serve as indexes into counts, whose four
// entries cover 0 to 3.
constexpr int kDetach = 0;
constexpr int kAttach = 1;
constexpr int kThreadDetach = 3;

TEST_F(KernelTest, LoadedModulesHearOfEveryThreadThatUsedTheKernel) {
    CtModule* module = moduleLoad(CT_TEST_NOTIFIED_MODULE);
    ASSERT_NE(module, nullptr);
    auto watch = reinterpret_cast<void (*)(int32_t*)>(moduleSymbol(module, "testModuleWatch"));
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(moduleSymbol(module, "noSuchExport"), nullptr);
    EXPECT_EQ(moduleOrdinal(module, 1), nullptr) << "no ordinals outside Windows";
    int32_t counts[4] = {};
    // Hands the module the array it counts in. The attach happened during the load, before this
    // call, and must appear in it all the same. The array has to outlive every notification, so
    // the module is unloaded before the test ends.
    watch(counts);
    EXPECT_EQ(counts[kAttach], 1);

    std::thread([] {}).join();
    EXPECT_EQ(counts[kThreadDetach], 0) << "a thread that never used the kernel";

    // Any kernel call marks the thread, even one that does nothing. The join returns only after
    // the notification, so the count can be read directly.
    std::thread([] { release(nullptr); }).join();
    EXPECT_EQ(counts[kThreadDetach], 1) << "a thread that used the kernel, when it ends";

    int32_t seenBeforeExit = -1;
    std::thread([&] {
        (void)slotGet(0);
        moduleThreadDetach(module);
        moduleThreadDetach(module);
        // Read while the thread is still running: 1 from the thread before plus 1 now, since the
        // second request adds nothing. The later check shows that the end of the thread adds
        // nothing either.
        seenBeforeExit = counts[kThreadDetach];
    }).join();
    EXPECT_EQ(seenBeforeExit, 2) << "delivered at once, and once";
    EXPECT_EQ(counts[kThreadDetach], 2) << "not again when the thread ends";

    std::thread([] { moduleThreadDetach(nullptr); }).join();
    EXPECT_EQ(counts[kThreadDetach], 3) << "the loader's own services count as use";

    // Several threads at once: one notification each.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { release(allocate(4)); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // The 3 so far plus one for each of the 8 threads.
    EXPECT_EQ(counts[kThreadDetach], 11);

    moduleThreadDetach(module); // the loading thread, when asked
    EXPECT_EQ(counts[kThreadDetach], 12);
    EXPECT_EQ(counts[kDetach], 0);
    // Unloading tells the module once that it is being detached and sends no further thread
    // notification, so the other count stays at 12.
    moduleUnload(module);
    EXPECT_EQ(counts[kDetach], 1);
    EXPECT_EQ(counts[kThreadDetach], 12);

    std::thread([] { release(nullptr); }).join();
    EXPECT_EQ(counts[kThreadDetach], 12) << "nothing reaches an unloaded module";
}

TEST_F(KernelTest, AModuleThatRefusesToAttachIsNotLoaded) {
    EXPECT_EQ(moduleLoad(CT_TEST_REFUSING_MODULE), nullptr);
    // The module runs in this process and leaves its mark in the environment. This tells a load
    // that failed because DllMain refused from one that never got as far as asking it.
    const char* refused = getenv("CT_TEST_MODULE_REFUSED");
    EXPECT_TRUE(refused != nullptr && std::string(refused) == "1") << "DllMain was not asked";
}

#endif

// Last in the file: it uses up every slot of the process.
TEST_F(KernelTest, SlotReserveFailsWhenAllAreTaken) {
    int32_t last = 0;
    int reserved = 0;
    // The call comes first in the condition, so last always holds the newest result. The limit
    // ends the loop if slots never run out; last is then not -1 and the checks below fail.
    while ((last = slotReserve()) >= 0 && reserved < 100000) {
        ++reserved;
    }
    EXPECT_EQ(last, -1);
    EXPECT_GT(reserved, 0);
    EXPECT_LT(reserved, 100000);
    // Running out is lasting: a further call fails in the same way.
    EXPECT_EQ(slotReserve(), -1);
}

} // namespace
