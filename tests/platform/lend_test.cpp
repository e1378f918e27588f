// SPDX-License-Identifier: MIT
// The kernel's loan of a host's stream under a name: the module's opens of
// that name read the stream in place, through the host's calls, with the
// file functions' own buffering, seeks and failures; and once the loan ends
// the host's calls are never made again.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interface/kernel.h"
#include "platform/kernel/host_services/lend.h"
#include "platform/kernel/host_services/test_control.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::pattern;
using ct::test::tempPath;

constexpr int32_t kReadFlags = CT_O_BINARY | CT_O_RDONLY;

// A stream in memory behind the loan's calls, which counts what it is asked
// and can be made to fail.
struct MemoryStream {
    Bytes bytes;
    int64_t failFrom = -1;    // reads stop short of this offset, and fail from it on
    bool overReports = false; // a read claims one byte more than it was asked for
    bool sizeFails = false;
    std::atomic<int64_t> calls{0};

    explicit MemoryStream(Bytes content) : bytes(std::move(content)) {}

    static int32_t CT_CALL read(void* context, int64_t offset, void* buffer, int32_t count) {
        MemoryStream& self = *static_cast<MemoryStream*>(context);
        ++self.calls;
        if (self.failFrom >= 0 && offset >= self.failFrom) {
            return -1;
        }
        if (self.overReports) {
            return count + 1;
        }
        const int64_t size =
            self.failFrom >= 0 ? self.failFrom : static_cast<int64_t>(self.bytes.size());
        if (offset >= size) {
            return 0;
        }
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - offset));
        memcpy(buffer, self.bytes.data() + offset, static_cast<size_t>(n));
        return n;
    }
    static int64_t CT_CALL size(void* context) {
        const MemoryStream& self = *static_cast<const MemoryStream*>(context);
        return self.sizeFails ? -1 : static_cast<int64_t>(self.bytes.size());
    }
};

constexpr LentStream kCalls = {MemoryStream::read, MemoryStream::size};

// Reads up to `count` bytes of an open handle.
Bytes readSome(int32_t handle, int32_t count) {
    Bytes out(static_cast<size_t>(count));
    const int32_t got = readFile(handle, out.data(), count);
    EXPECT_GE(got, 0);
    out.resize(static_cast<size_t>(std::max(got, 0)));
    return out;
}

Bytes slice(const Bytes& bytes, int64_t from, size_t count) {
    const size_t start = std::min(static_cast<size_t>(from), bytes.size());
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() +
                     static_cast<std::ptrdiff_t>(std::min(bytes.size(), start + count)));
}

class LendStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernelTestReset();
        handles_ = kernelTestLiveHandles();
    }
    void TearDown() override {
        kernelTestReset();
        EXPECT_EQ(kernelTestLiveHandles(), handles_) << "a handle was left open";
    }
    int32_t handles_ = 0;
};

// ---------------------------------------------------------------------------
// Reads and seeks of a lent stream, as of a file of its bytes

struct ReadCase {
    const char* what;
    size_t size;         // of the stream
    int64_t failFrom;    // -1: never fails
    bool overReports;    // the read call claims more than asked
    bool sizeFails;      // the size call fails
    int64_t seek;        // then a seek by this much from `origin` (skipped when origin < 0)
    int32_t origin;      //
    int64_t position;    // the seek's result
    int32_t ask;         // then a read of this many bytes
    int32_t got;         // that many come, the stream's bytes at the position
    bool endsAfterwards; // a further read gives nothing
};

const ReadCase kReadCases[] = {
    {"a small stream whole", 5000, -1, false, false, 0, -1, 0, 5000, 5000, true},
    {"a stream larger than a read-ahead, in one read", 600000, -1, false, false, 0, -1, 0, 600000,
     600000, true},
    {"a read across the end gives what is left", 100, -1, false, false, 90, CT_SEEK_SET, 90, 50, 10,
     true},
    {"a read past the end gives nothing", 100, -1, false, false, 200, CT_SEEK_SET, 200, 10, 0,
     true},
    {"a seek from the end is from the stream's size", 100, -1, false, false, -10, CT_SEEK_END, 90,
     10, 10, true},
    {"a seek from the current position", 100, -1, false, false, 30, CT_SEEK_CUR, 30, 20, 20, false},
    {"a seek before the start is refused and moves nothing", 100, -1, false, false, -1, CT_SEEK_SET,
     -1, 10, 10, false},
    {"a failing read gives what came before it", 100, 40, false, false, 0, -1, 0, 100, 40, true},
    {"so does one far on, larger than a read-ahead", 700000, 400000, false, false, 300000,
     CT_SEEK_SET, 300000, 300000, 100000, true},
    {"a read that claims more than it was asked fails", 100, -1, true, false, 0, -1, 0, 100, 0,
     true},
    {"a size that cannot be had refuses seeks from the end only", 100, -1, false, true, -10,
     CT_SEEK_END, -1, 100, 100, true},
};

TEST_F(LendStreamTest, OpensOfTheLentNameReadTheStreamInPlace) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream(pattern(c.size, 7));
        stream.failFrom = c.failFrom;
        stream.overReports = c.overReports;
        stream.sizeFails = c.sizeFails;
        const std::string name = tempPath("lent-stream.sct");
        ASSERT_EQ(lendStream(name.c_str(), &kCalls, &stream), 0);
        const int32_t handle = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
        ASSERT_GE(handle, 0);
        int64_t at = 0;
        if (c.origin >= 0) {
            EXPECT_EQ(seekFile(handle, c.seek, c.origin), c.position);
            at = c.position >= 0 ? c.position : 0;
        }
        const Bytes got = readSome(handle, c.ask);
        EXPECT_EQ(static_cast<int32_t>(got.size()), c.got);
        EXPECT_TRUE(got == slice(stream.bytes, at, got.size())) << "not the stream's bytes";
        if (c.endsAfterwards) {
            EXPECT_TRUE(readSome(handle, 10).empty());
        }
        EXPECT_EQ(writeFile(handle, "x", 1), 0) << "a lent stream is never written";
        EXPECT_EQ(closeFile(handle), 0);
        EXPECT_EQ(lendEnd(name.c_str()), 0);
    }
}

TEST_F(LendStreamTest, SmallReadsAndSeeksBackMatchTheStreamsBytes) {
    // The module's own pattern: a probe of a few fields, then rows, with
    // seeks back into what was read ahead and far beyond it.
    MemoryStream stream(pattern(400000, 3));
    const std::string name = tempPath("rows.sct");
    ASSERT_EQ(lendStream(name.c_str(), &kCalls, &stream), 0);
    const int32_t handle = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(handle, 0);
    const struct {
        int64_t offset;
        int32_t count;
    } steps[] = {{80, 2},  {0, 80},        {1024, 24},           {2048, 7001},
                 {100, 3}, {300000, 5000}, {2048 + 7001, 40000}, {399990, 100}};
    for (const auto& step : steps) {
        ASSERT_EQ(seekFile(handle, step.offset, CT_SEEK_SET), step.offset);
        const Bytes got = readSome(handle, step.count);
        EXPECT_TRUE(got == slice(stream.bytes, step.offset, static_cast<size_t>(step.count)))
            << "at " << step.offset;
    }
    closeFile(handle);
    lendEnd(name.c_str());
}

// ---------------------------------------------------------------------------
// Which opens a loan serves

TEST_F(LendStreamTest, OnlyReadingOpensOfTheLentNameOnTheLendingThreadAreServed) {
    MemoryStream stream(pattern(64, 1));
    const std::string name = tempPath("only-here.sct"); // no such file on disk
    EXPECT_EQ(openFile(name.c_str(), kReadFlags, CT_S_IREAD), -1) << "not lent yet";
    ASSERT_EQ(lendStream(name.c_str(), &kCalls, &stream), 0);
    EXPECT_EQ(openFile((name + "x").c_str(), kReadFlags, CT_S_IREAD), -1) << "another name";
    EXPECT_EQ(openFile(name.c_str(), CT_O_BINARY | CT_O_RDWR, CT_S_IWRITE), -1)
        << "an open that may write looks the name up";
    int32_t elsewhere = 0;
    std::thread([&] { elsewhere = openFile(name.c_str(), kReadFlags, CT_S_IREAD); }).join();
    EXPECT_EQ(elsewhere, -1) << "another thread's open looks the name up";
    EXPECT_EQ(stream.calls.load(), 0);
    EXPECT_EQ(lendEnd(name.c_str()), 0);
    EXPECT_EQ(lendEnd(name.c_str()), -1);
    EXPECT_EQ(openFile(name.c_str(), kReadFlags, CT_S_IREAD), -1) << "no longer lent";

    MemoryStream* none = nullptr;
    const LentStream noRead = {nullptr, MemoryStream::size};
    const LentStream noSize = {MemoryStream::read, nullptr};
    EXPECT_EQ(lendStream(nullptr, &kCalls, none), -1);
    EXPECT_EQ(lendStream("", &kCalls, none), -1);
    EXPECT_EQ(lendStream("name", nullptr, none), -1);
    EXPECT_EQ(lendStream("name", &noRead, none), -1);
    EXPECT_EQ(lendStream("name", &noSize, none), -1);
    EXPECT_EQ(lendEnd("name"), -1);
}

TEST_F(LendStreamTest, LoansSideBySideAndHandlesOfOneLoanKeepTheirOwnPositions) {
    MemoryStream first(pattern(50000, 11));
    MemoryStream second(pattern(30000, 12));
    const std::string a = tempPath("first.sct");
    const std::string b = tempPath("second.sct");
    ASSERT_EQ(lendStream(a.c_str(), &kCalls, &first), 0);
    ASSERT_EQ(lendStream(b.c_str(), &kCalls, &second), 0);
    const int32_t one = openFile(a.c_str(), kReadFlags, CT_S_IREAD);
    const int32_t two = openFile(a.c_str(), kReadFlags, CT_S_IREAD);
    const int32_t other = openFile(b.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(readSome(one, 1000) == slice(first.bytes, 0, 1000));
    EXPECT_TRUE(readSome(other, 2000) == slice(second.bytes, 0, 2000));
    EXPECT_TRUE(readSome(two, 500) == slice(first.bytes, 0, 500)) << "a handle starts at 0";
    EXPECT_TRUE(readSome(one, 1000) == slice(first.bytes, 1000, 1000));
    EXPECT_TRUE(readSome(other, 40000) == slice(second.bytes, 2000, 28000));
    EXPECT_EQ(seekFile(two, 0, CT_SEEK_END), 50000);
    EXPECT_EQ(seekFile(one, 0, CT_SEEK_CUR), 2000);
    for (const int32_t handle : {one, two, other}) {
        EXPECT_EQ(closeFile(handle), 0);
    }
    EXPECT_EQ(lendEnd(a.c_str()), 0);
    EXPECT_EQ(lendEnd(b.c_str()), 0);
}

// ---------------------------------------------------------------------------
// The loan's end, its replacement, and the kernel's test control

TEST_F(LendStreamTest, AfterTheLoanEndsItsHandlesNeverCallTheStreamAgain) {
    MemoryStream stream(pattern(100000, 5));
    MemoryStream replacement(pattern(100, 6));
    const std::string name = tempPath("ended.sct");
    ASSERT_EQ(lendStream(name.c_str(), &kCalls, &stream), 0);
    const int32_t handle = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(readSome(handle, 10) == slice(stream.bytes, 0, 10));
    // A later loan of the name replaces this one, for its open handle too.
    ASSERT_EQ(lendStream(name.c_str(), &kCalls, &replacement), 0);
    const int64_t calls = stream.calls.load();
    EXPECT_TRUE(readSome(handle, 20000).size() < 20000) << "beyond the read-ahead";
    EXPECT_EQ(seekFile(handle, 0, CT_SEEK_END), -1);
    EXPECT_EQ(stream.calls.load(), calls);
    const int32_t again = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(readSome(again, 1000) == replacement.bytes);
    EXPECT_EQ(lendEnd(name.c_str()), 0);
    const int64_t replacementCalls = replacement.calls.load();
    EXPECT_EQ(seekFile(again, 5000, CT_SEEK_SET), 5000) << "away from what was read ahead";
    EXPECT_TRUE(readSome(again, 1000).empty());
    EXPECT_EQ(replacement.calls.load(), replacementCalls);
    EXPECT_EQ(closeFile(handle), 0);
    EXPECT_EQ(closeFile(again), 0);
}

TEST_F(LendStreamTest, PlannedFailuresOfOpensAndReadsHoldForLentStreams) {
    MemoryStream stream(pattern(1000, 9));
    const std::string name = tempPath("planned.sct");
    ASSERT_EQ(lendStream(name.c_str(), &kCalls, &stream), 0);
    kernelTestFailCall(KernelServiceOpenFile, 1);
    EXPECT_EQ(openFile(name.c_str(), kReadFlags, CT_S_IREAD), -1);
    const int32_t handle = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelTestLiveHandles(), handles_ + 1);
    kernelTestFailCall(KernelServiceReadFile, 2);
    EXPECT_TRUE(readSome(handle, 10) == slice(stream.bytes, 0, 10));
    EXPECT_TRUE(readSome(handle, 10).empty()) << "the planned failure";
    EXPECT_TRUE(readSome(handle, 10) == slice(stream.bytes, 10, 10)) << "nothing was lost";
    EXPECT_EQ(closeFile(handle), 0);
    EXPECT_EQ(lendEnd(name.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Threads

TEST(LendStreamConcurrency, HandlesOnManyThreadsAndALoanEndingDuringReads) {
    MemoryStream stream(pattern(300000, 21));
    const std::string name = tempPath("threads.sct");
    // Each thread lends the one stream under the one name for itself, and
    // reads it whole in pieces of its own size.
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            if (lendStream(name.c_str(), &kCalls, &stream) != 0) {
                ++wrong;
                return;
            }
            const int32_t handle = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
            Bytes all;
            const int32_t piece = 1000 + 7919 * t;
            for (;;) {
                const Bytes got = readSome(handle, piece);
                if (got.empty()) {
                    break;
                }
                all.insert(all.end(), got.begin(), got.end());
            }
            if (all != stream.bytes) {
                ++wrong;
            }
            closeFile(handle);
            lendEnd(name.c_str());
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);

    // A handle read on another thread while the lending thread ends the
    // loan: once lendEnd has returned, the stream is not called again.
    ASSERT_EQ(lendStream(name.c_str(), &kCalls, &stream), 0);
    const int32_t handle = openFile(name.c_str(), kReadFlags, CT_S_IREAD);
    ASSERT_GE(handle, 0);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            seekFile(handle, (reads.load() * 40503) % 300000, CT_SEEK_SET);
            (void)readSome(handle, 1 << 18);
            ++reads;
        }
    });
    while (reads.load() < 3) {
        std::this_thread::yield();
    }
    ASSERT_EQ(lendEnd(name.c_str()), 0);
    const int64_t calls = stream.calls.load();
    const int64_t readsAtEnd = reads.load();
    while (reads.load() < readsAtEnd + 3) {
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(stream.calls.load(), calls);
    EXPECT_EQ(closeFile(handle), 0);
}

} // namespace
