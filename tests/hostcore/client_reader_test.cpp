// SPDX-License-Identifier: MIT
// The host core as every host uses it: the reader's load of the file it
// probed, rows sized by the record the loader sets up, a file that changes
// between the probe and the end of the load (at a known row, through the
// host's own sink), the saver's replacement and finishing step, and the
// kernel's lending, each with the kernel's live counts checked.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <string.h>

#include <gtest/gtest.h>

#include "hostcore/preview.h"
#include "hostcore/reader.h"
#include "hostcore/saver.h"
#include "platform/kernel/host_services/lend.h"
#include "platform/kernel/host_services/replace.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;
using ct::client::Failure;
using ct::client::FailureKind;

constexpr int32_t kWidth = 5;
constexpr int32_t kHeight = 6;

// An RGB file of the given size with pixel data from a seed.
Bytes rgbFile(int32_t width, int32_t height, uint32_t seed) {
    return fileBytes(Header::saverStyle(width, height),
                     pattern(static_cast<size_t>(width) * height * 3, seed));
}

// The rows a load of an RGB file delivers: blue, green, red from separations
// 3, 2 and 1 of each row.
std::vector<Bytes> expectedRows(const Bytes& file, int32_t width, int32_t height) {
    std::vector<Bytes> rows;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* line = file.data() + layout::kHeaderSize + size_t(r) * width * 3;
        Bytes row;
        for (int32_t x = 0; x < width; ++x) {
            row.push_back(line[2 * width + x]);
            row.push_back(line[width + x]);
            row.push_back(line[x]);
        }
        rows.push_back(row);
    }
    return rows;
}

// A host's sink that keeps every row (exactly the bytes the shape says) and
// can act at a given row, as another process changing the file would.
class KeepingSink : public ct::client::RowSink {
public:
    bool begin(const ct::client::RowShape& shape, Failure*) override {
        shape_ = shape;
        begun = true;
        return true;
    }
    bool row(int32_t index, const uint8_t* pixels, Failure*) override {
        if (index == actAt && act) {
            act();
        }
        rows.emplace_back(pixels, pixels + size_t(shape_.width) * shape_.bytesPerPixel);
        return true;
    }
    bool begun = false;
    std::vector<Bytes> rows;
    int32_t actAt = -1;
    std::function<void()> act;
    const ct::client::RowShape& shape() const { return shape_; }

private:
    ct::client::RowShape shape_;
};

class ClientReader : public HostTest {};

TEST_F(ClientReader, LoadsTheProbedFileRowByRow) {
    const std::string path = tempPath("image.sct");
    const Bytes bytes = rgbFile(kWidth, kHeight, 7);
    writeBytes(path, bytes);
    ct::client::Reader reader(module());
    Failure failure;
    ASSERT_TRUE(reader.open(path, &failure)) << about(failure);
    ASSERT_TRUE(reader.check(ct::client::ReadLimits{}, &failure)) << about(failure);
    EXPECT_EQ(reader.header().separations, 3);
    KeepingSink sink;
    ASSERT_TRUE(reader.load(&sink, &failure)) << about(failure);
    EXPECT_EQ(sink.rows, expectedRows(bytes, kWidth, kHeight));
    EXPECT_TRUE(failure.notes.empty());
}

// How the file is changed, and when: before the load (-1) or at a row of it.
enum class Change { ReplacedNarrower, ReplacedWider, RewrittenNarrower, Cut, Grown, Touched };
struct ChangeCase {
    const char* name;
    Change change;
    int32_t atRow;
};

void changeFile(const std::string& path, Change change) {
    const std::string other = path + ".new";
    switch (change) {
    case Change::ReplacedNarrower:
    case Change::ReplacedWider:
        // Another file renamed over the name, as another program saves.
        writeBytes(other, rgbFile(change == Change::ReplacedNarrower ? 2 : 40, kHeight, 9));
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
        break;
    case Change::RewrittenNarrower: {
        // The same file rewritten in place with a narrower image.
        const Bytes narrower = rgbFile(2, kHeight, 9);
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, narrower.data(), narrower.size()), ssize_t(narrower.size()));
        close(fd);
        break;
    }
    case Change::Cut:
        ASSERT_EQ(truncate(path.c_str(), layout::kHeaderSize + kWidth * 3), 0);
        break;
    case Change::Grown: {
        FILE* file = fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        fputs("more bytes", file);
        fclose(file);
        break;
    }
    case Change::Touched: {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
    }
    }
}

class ClientReaderChanged : public ClientReader,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ClientReaderChanged, FailsTheFileWithoutACopyBeyondTheRowsItReads) {
    const ChangeCase& c = GetParam();
    const std::string path = tempPath("image.sct");
    const Bytes bytes = rgbFile(kWidth, kHeight, 7);
    writeBytes(path, bytes);
    ct::client::Reader reader(module());
    Failure failure;
    ASSERT_TRUE(reader.open(path, &failure)) << about(failure);
    KeepingSink sink;
    if (c.atRow < 0) {
        changeFile(path, c.change);
    } else {
        sink.actAt = c.atRow;
        sink.act = [&] { changeFile(path, c.change); };
    }
    EXPECT_FALSE(reader.load(&sink, &failure));
    EXPECT_EQ(failure.kind, FailureKind::Changed);
    EXPECT_EQ(about(failure), path + ": the file changed while it was read");
    const std::vector<Bytes> original = expectedRows(bytes, kWidth, kHeight);
    if (c.change == Change::ReplacedNarrower || c.change == Change::ReplacedWider) {
        // The load read the file that was probed, never the new one.
        EXPECT_EQ(sink.rows, original);
    } else if (c.change == Change::RewrittenNarrower && c.atRow < 0) {
        // The loader set the record up from a narrower file: nothing reached
        // the sink.
        EXPECT_FALSE(sink.begun);
        EXPECT_TRUE(sink.rows.empty());
    }
    // Rows read before a change during the load are the file's own.
    for (int32_t r = 0; r <= c.atRow && r < int32_t(sink.rows.size()); ++r) {
        EXPECT_EQ(sink.rows[r], original[r]) << "row " << r;
    }
}

const ChangeCase kChangeCases[] = {
    {"ReplacedNarrowerBeforeTheLoad", Change::ReplacedNarrower, -1},
    {"ReplacedWiderBeforeTheLoad", Change::ReplacedWider, -1},
    {"RewrittenNarrowerBeforeTheLoad", Change::RewrittenNarrower, -1},
    {"CutBeforeTheLoad", Change::Cut, -1},
    {"GrownBeforeTheLoad", Change::Grown, -1},
    {"TouchedBeforeTheLoad", Change::Touched, -1},
    {"ReplacedNarrowerAtRow2", Change::ReplacedNarrower, 2},
    {"RewrittenNarrowerAtRow2", Change::RewrittenNarrower, 2},
    {"CutAtRow2", Change::Cut, 2},
    {"GrownAtRow2", Change::Grown, 2},
    {"TouchedAtRow2", Change::Touched, 2},
};
INSTANTIATE_TEST_SUITE_P(Cases, ClientReaderChanged, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every kernel service the reader and the module call, failed in turn: a
// failure in words, and everything given back (the fixture's counts).
TEST_F(ClientReader, KernelFailuresAreReportedAndGiveEverythingBack) {
    const std::string path = tempPath("image.sct");
    writeBytes(path, rgbFile(kWidth, kHeight, 7));
    const struct {
        int32_t service;
        int32_t n;
        FailureKind kind;
        const char* words;
    } cases[] = {
        {KernelServiceOpenFile, 1, FailureKind::Open, "cannot open"}, // the probe's
        {KernelServiceOpenFile, 2, FailureKind::Open, "cannot open"}, // the load's
        {KernelServiceAllocate, 1, FailureKind::Memory, "out of memory"},
        {KernelServiceReadFile, 1, FailureKind::Format, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "service " << c.service << ", call " << c.n);
        kernelTestReset();
        kernelTestFailCall(c.service, c.n);
        Failure failure;
        {
            ct::client::Reader reader(module());
            KeepingSink sink;
            if (reader.open(path, &failure) && reader.check(ct::client::ReadLimits{}, &failure)) {
                reader.load(&sink, &failure);
            }
        }
        EXPECT_EQ(failure.kind, c.kind) << about(failure);
        if (c.words != nullptr) {
            EXPECT_EQ(failure.words.rfind(c.words, 0), 0u) << about(failure);
        }
        kernelTestReset();
        EXPECT_EQ(LiveCounts::now(), before_);
    }
}

// What a host's sink or source may throw from within the module's load or
// save: std::bad_alloc (a string or a row that cannot grow) or anything else.
enum class Thrown { Memory, Other };

[[noreturn]] void throwAs(Thrown what) {
    if (what == Thrown::Memory) {
        throw std::bad_alloc();
    }
    throw std::runtime_error("a host's own error");
}

const struct ThrownCase {
    Thrown what;
    FailureKind kind;
    const char* words;
} kThrownCases[] = {
    {Thrown::Memory, FailureKind::Memory, "out of memory"},
    {Thrown::Other, FailureKind::Failed, "failed for a reason the host does not name"},
};

// An exception of the sink never unwinds through the module: the load fails
// in words and the module gives back every handle and block it had.
TEST_F(ClientReader, ASinkThatThrowsFailsTheLoadAndGivesEverythingBack) {
    const std::string path = tempPath("image.sct");
    writeBytes(path, rgbFile(kWidth, kHeight, 7));
    for (const ThrownCase& c : kThrownCases) {
        SCOPED_TRACE(c.words);
        Failure failure;
        KeepingSink sink;
        sink.actAt = 2;
        sink.act = [&] { throwAs(c.what); };
        {
            ct::client::Reader reader(module());
            ASSERT_TRUE(reader.open(path, &failure)) << about(failure);
            ASSERT_TRUE(reader.check(ct::client::ReadLimits{}, &failure)) << about(failure);
            EXPECT_FALSE(reader.load(&sink, &failure));
        }
        EXPECT_EQ(failure.kind, c.kind) << about(failure);
        EXPECT_EQ(about(failure), path + ": " + c.words);
        EXPECT_EQ(sink.rows.size(), 2u) << "no row after the one that threw";
        EXPECT_EQ(LiveCounts::now(), before_);
    }
}

TEST_F(ClientReader, LendingHandsTheModuleTheHostsFileOnTheLendingThreadOnly) {
    const std::string path = tempPath("lent.sct");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lendFile(path.c_str(), fd), 0);
    writeBytes(path + ".new", Bytes{'n', 'e', 'w'});
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    const auto firstByte = [&] {
        const int32_t handle = openForReading(path);
        uint8_t byte = 0;
        EXPECT_GE(handle, 0);
        EXPECT_EQ(readFile(handle, &byte, 1), 1);
        closeFile(handle);
        return byte;
    };
    EXPECT_EQ(firstByte(), 'o');
    EXPECT_EQ(firstByte(), 'o') << "each open starts at the beginning";
    uint8_t elsewhere = 0;
    std::thread([&] { elsewhere = firstByte(); }).join();
    EXPECT_EQ(elsewhere, 'n');
    // An open that writes is never lent.
    const int32_t writing = openFile(path.c_str(), CT_O_BINARY | CT_O_RDWR, CT_S_IWRITE);
    ASSERT_GE(writing, 0);
    uint8_t byte = 0;
    EXPECT_EQ(readFile(writing, &byte, 1), 1);
    EXPECT_EQ(byte, 'n');
    closeFile(writing);
    EXPECT_EQ(lendEnd(path.c_str()), 0);
    EXPECT_EQ(lendEnd(path.c_str()), -1);
    EXPECT_EQ(firstByte(), 'n');
    close(fd);
}

// A host's rows for a save: a gradient, failing at a given row.
// ---------------------------------------------------------------------------
// A file the host holds as a stream (Reader::openStream)

// Bytes behind a stream's calls: reads from `failFrom` on fail (those before
// it stop there), and the size may be made to grow.
struct BytesStream {
    Bytes bytes;
    int64_t failFrom = -1;
    int64_t grownBy = 0;

    static int32_t CT_CALL read(void* context, int64_t offset, void* buffer, int32_t count) {
        const BytesStream& self = *static_cast<const BytesStream*>(context);
        if (self.failFrom >= 0 && offset >= self.failFrom) {
            return -1;
        }
        const int64_t end = self.failFrom >= 0
                                ? std::min<int64_t>(self.failFrom, int64_t(self.bytes.size()))
                                : int64_t(self.bytes.size());
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, end - offset));
        memcpy(buffer, self.bytes.data() + offset, size_t(n));
        return int32_t(n);
    }
    static int64_t CT_CALL size(void* context) {
        const BytesStream& self = *static_cast<const BytesStream*>(context);
        return int64_t(self.bytes.size()) + self.grownBy;
    }
};
constexpr LentStream kBytesStreamCalls = {BytesStream::read, BytesStream::size};

// The rows a read gives (the full load, or a preview at `box`).
struct StreamRead {
    bool ok = false;
    Failure failure;
    KeepingSink sink;
};
void readInto(ct::client::Reader& reader, int32_t box, StreamRead* read) {
    ct::client::PreviewRequest request;
    request.width = box;
    request.height = box;
    read->ok = reader.check({}, &read->failure) &&
               ct::client::readPreview(&reader, request, &read->sink, &read->failure);
}

struct StreamKind {
    const char* what;
    Bytes file;
};
std::vector<StreamKind> streamKinds() {
    Header gray = Header::saverStyle(7, 5, 1);
    Header cmyk = Header::saverStyle(6, 4, 4);
    cmyk.set(layout::kMaskSecond, 15);
    return {
        {"RGB, which the module reads", rgbFile(9, 7, 41)},
        {"gray, which the host core reads", fileBytes(gray, pattern(7 * 5, 42))},
        {"CMYK, converted", fileBytes(cmyk, pattern(6 * 4 * 4, 43))},
    };
}

TEST_F(ClientReader, AStreamIsReadAsTheFileOfItsBytesWithoutACopy) {
    for (const StreamKind& kind : streamKinds()) {
        for (const int32_t box : {0, 3}) {
            SCOPED_TRACE(std::string(kind.what) + (box == 0 ? ", whole" : ", a preview"));
            const std::string path = tempPath("stream-oracle.sct");
            writeBytes(path, kind.file);
            StreamRead byName;
            {
                ct::client::Reader reader(module());
                ASSERT_TRUE(reader.open(path, &byName.failure)) << byName.failure.words;
                readInto(reader, box, &byName);
                ASSERT_TRUE(byName.ok) << byName.failure.words;
            }
            BytesStream stream{kind.file};
            StreamRead lent;
            const std::string name = tempPath("never-on-disk.sct");
            {
                ct::client::Reader reader(module());
                ASSERT_TRUE(reader.openStream(name, kBytesStreamCalls, &stream, &lent.failure))
                    << lent.failure.words;
                EXPECT_EQ(reader.fileSize(), int64_t(kind.file.size()));
                EXPECT_EQ(reader.descriptor(), -1);
                readInto(reader, box, &lent);
            }
            ASSERT_TRUE(lent.ok) << lent.failure.words;
            EXPECT_EQ(lent.sink.shape().width, byName.sink.shape().width);
            EXPECT_EQ(lent.sink.shape().height, byName.sink.shape().height);
            EXPECT_TRUE(lent.sink.rows == byName.sink.rows);
            EXPECT_FALSE(fileExists(name));
            EXPECT_LT(openForReading(name), 0) << "the loan outlived the read";
        }
    }
}

TEST_F(ClientReader, AStreamThatFailsUnderAReadOrChangesSizeFailsInWords) {
    const std::vector<StreamKind> kinds = streamKinds();
    const int64_t pixels = layout::kHeaderSize + 20;
    struct Case {
        const char* what;
        size_t kind;      // of streamKinds()
        int64_t failFrom; // -1: never
        int64_t grownBy;  // after the open
        int32_t box;      // 0: the full load
        bool opens;
        FailureKind kindOfFailure;
        const char* words;
    };
    const Case cases[] = {
        {"a header that cannot be read", 0, 100, 0, 0, false, FailureKind::Open,
         "cannot read: Input/output error"},
        {"RGB pixel data the module cannot read", 0, pixels, 0, 0, true, FailureKind::Open,
         "cannot read: Input/output error"},
        {"gray pixel data the host core cannot read", 1, pixels, 0, 0, true, FailureKind::Open,
         "cannot read: Input/output error"},
        {"RGB pixel data a preview cannot read", 0, pixels, 0, 3, true, FailureKind::Open,
         "cannot read: Input/output error"},
        {"a stream that grew after the open", 0, -1, 1, 0, true, FailureKind::Changed,
         "the file changed while it was read"},
        {"a gray one, for a preview", 1, -1, 5, 3, true, FailureKind::Changed,
         "the file changed while it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BytesStream stream{kinds[c.kind].file, c.failFrom};
        ct::client::Reader reader(module());
        StreamRead read;
        const bool opened =
            reader.openStream("stream.sct", kBytesStreamCalls, &stream, &read.failure);
        EXPECT_EQ(opened, c.opens) << read.failure.words;
        if (opened) {
            stream.grownBy = c.grownBy;
            readInto(reader, c.box, &read);
            EXPECT_FALSE(read.ok);
        }
        EXPECT_EQ(read.failure.kind, c.kindOfFailure);
        EXPECT_EQ(read.failure.words, c.words);
    }
}

class GradientSource : public ct::client::RowSource {
public:
    bool row(int32_t index, uint8_t* pixels, Failure* failure) override {
        if (index == failAt) {
            return ct::client::fail(failure, FailureKind::Failed, "input.png", "damaged input");
        }
        for (int32_t x = 0; x < kWidth * 3; ++x) {
            pixels[x] = uint8_t(index * 16 + x);
        }
        return true;
    }
    int32_t failAt = -1;
};

class ClientSaver : public HostTest {};

TEST_F(ClientSaver, FinishesTheTemporaryBeforeTheCommitAndKeepsTheOldFileOnAnyFailure) {
    const std::string path = tempPath("out.sct");
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        const char* name;
        int32_t failAt;
        bool finishFails;
    } cases[] = {{"saved", -1, false}, {"input fails", 3, false}, {"finish fails", -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, old);
        GradientSource source;
        source.failAt = c.failAt;
        std::string finished;
        ct::client::SaveOptions options;
        options.finish = [&](const std::string& written, Failure* failure) {
            finished = written;
            EXPECT_NE(written, path);
            EXPECT_TRUE(fileExists(written));
            EXPECT_EQ(readBytes(path), old) << "the name is untouched until the commit";
            return !c.finishFails ||
                   ct::client::fail(failure, FailureKind::Failed, path, "cannot finish");
        };
        Failure failure;
        const bool saved =
            ct::client::saveImage(module(), path, kWidth, kHeight, &source, options, &failure);
        const bool expected = c.failAt < 0 && !c.finishFails;
        EXPECT_EQ(saved, expected) << about(failure);
        if (expected) {
            EXPECT_EQ(readBytes(path).size(), layout::kHeaderSize + size_t(kWidth) * kHeight * 3);
        } else {
            EXPECT_EQ(readBytes(path), old);
            EXPECT_EQ(about(failure), c.failAt >= 0 ? std::string("input.png: damaged input")
                                                    : path + ": cannot finish");
        }
        EXPECT_EQ(finished.empty(), c.failAt >= 0) << "finished only after a whole save";
        if (!finished.empty()) {
            EXPECT_FALSE(fileExists(finished)) << "no temporary is left";
        }
    }
}

// The save tells the kernel the saved file's exact length, so that its space
// is had at the create: by the first row the temporary holds that much disk
// (where the file system sets space aside), and never more once saved.
TEST_F(ClientSaver, TheSavedLengthIsSetAsideBeforeTheFirstRow) {
    constexpr int32_t kWide = 1501; // odd: nothing rounds the length to a block
    constexpr int32_t kTall = 1000;
    constexpr int64_t kLength = layout::kHeaderSize + int64_t{3} * kWide * kTall;
    constexpr int64_t kSlack = 64 * 1024; // blocks rounded up, the extent tree's own
    struct Source : ct::client::RowSource {
        std::function<void()> atFirstRow;
        bool row(int32_t index, uint8_t* pixels, Failure*) override {
            if (index == 0) {
                atFirstRow();
            }
            memset(pixels, index & 0xff, size_t{3} * kWide);
            return true;
        }
    } source;
    const std::string path = tempPath("long.sct");
    if (!setsSpaceAside(folderOf(path))) {
        GTEST_SKIP() << "the file system sets no space aside";
    }
    Failure failure;
    ct::client::Replacement output;
    ASSERT_TRUE(output.begin(path, &failure)) << about(failure);
    const std::string temporary = output.writtenPath();
    int64_t atFirstRow = -1;
    source.atFirstRow = [&] { atFirstRow = diskBytes(temporary); };
    ASSERT_TRUE(ct::client::saveImage(module(), &output, kWide, kTall, &source, {}, &failure))
        << about(failure);
    EXPECT_EQ(static_cast<int64_t>(readBytes(path).size()), kLength);
    EXPECT_GE(atFirstRow, kLength) << "set aside at the create";
    EXPECT_LE(atFirstRow, kLength + kSlack) << "exactly the saved length";
    EXPECT_LE(diskBytes(path), kLength + kSlack);
}

TEST_F(ClientSaver, KernelFailuresKeepTheOldFileAndGiveEverythingBack) {
    const std::string path = tempPath("out.sct");
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        int32_t service;
        FailureKind kind;
        const char* words;
    } cases[] = {
        {KernelServiceOpenFile, FailureKind::Create, "cannot create"},
        {KernelServiceAllocate, FailureKind::Memory, "out of memory"},
        {KernelServiceWriteFile, FailureKind::Write, "write failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        writeBytes(path, old);
        kernelTestReset();
        kernelTestFailCall(c.service, 1);
        GradientSource source;
        Failure failure;
        EXPECT_FALSE(ct::client::saveImage(module(), path, kWidth, kHeight, &source,
                                           ct::client::SaveOptions{}, &failure));
        kernelTestReset();
        EXPECT_EQ(failure.kind, c.kind) << about(failure);
        EXPECT_EQ(failure.words.rfind(c.words, 0), 0u) << about(failure);
        EXPECT_EQ(readBytes(path), old);
        EXPECT_EQ(LiveCounts::now(), before_);
    }
}

// An exception of the source never unwinds through the module: the save
// fails in words, the old file stays, no temporary is left and the module
// gives back every handle and block it had.
TEST_F(ClientSaver, ASourceThatThrowsFailsTheSaveAndGivesEverythingBack) {
    const std::string path = tempPath("out.sct");
    const Bytes old = {'o', 'l', 'd'};
    struct Source : ct::client::RowSource {
        Thrown what = Thrown::Memory;
        bool row(int32_t index, uint8_t* pixels, Failure*) override {
            if (index == 2) {
                throwAs(what);
            }
            memset(pixels, index, size_t{3} * kWidth);
            return true;
        }
    };
    for (const ThrownCase& c : kThrownCases) {
        SCOPED_TRACE(c.words);
        writeBytes(path, old);
        Source source;
        source.what = c.what;
        Failure failure;
        EXPECT_FALSE(ct::client::saveImage(module(), path, kWidth, kHeight, &source,
                                           ct::client::SaveOptions{}, &failure));
        EXPECT_EQ(failure.kind, c.kind) << about(failure);
        EXPECT_EQ(about(failure), path + ": " + c.words);
        EXPECT_EQ(readBytes(path), old);
        int entries = 0;
        if (DIR* folder = opendir(folderOf(path).c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                entries += name != "." && name != ".." ? 1 : 0;
            }
            closedir(folder);
        }
        EXPECT_EQ(entries, 1) << "a temporary was left";
        EXPECT_EQ(LiveCounts::now(), before_);
    }
}

// A temporary that cannot be removed is not reported as gone: the discard
// fails, and the host names the temporary left.
TEST_F(ClientSaver, ADiscardThatCannotRemoveTheTemporaryNamesIt) {
    const std::string path = tempPath("out.sct");
    Failure failure;
    std::string temporary;
    {
        ct::client::Replacement output;
        ASSERT_TRUE(output.begin(path, &failure)) << about(failure);
        temporary = output.writtenPath();
        ASSERT_NE(temporary, path);
        // Something in its place that no unlink removes: a folder, not empty.
        ASSERT_EQ(unlink(temporary.c_str()), 0);
        ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
        writeBytes(temporary + "/kept", Bytes{1});
        output.discard(&failure);
    }
    ASSERT_EQ(failure.notes.size(), 1u);
    EXPECT_EQ(failure.notes[0],
              path + ": note: the temporary " + temporary + " cannot be removed: Is a directory");
    EXPECT_FALSE(failure.failed());

    // The kernel's own answer.
    ASSERT_EQ(replaceBegin(path.c_str(), nullptr), CT_REPLACE_TEMPORARY);
    char second[4096];
    ASSERT_GT(replaceTemporaryPath(path.c_str(), second, sizeof second), 0);
    ASSERT_EQ(unlink(second), 0);
    ASSERT_EQ(mkdir(second, 0700), 0);
    writeBytes(std::string(second) + "/kept", Bytes{1});
    int32_t error = 0;
    EXPECT_EQ(replaceDiscard(path.c_str(), &error), -1);
    EXPECT_EQ(error, EISDIR);
}

#if defined(CT_CTCONV_PATH)
// ctconv itself, its input changed by the preloaded library at a known
// moment: between the probe and the load (read 0), or at a read of the load.
struct CtconvChange {
    const char* name;
    const char* how;
    int readAt;
    bool allowTruncated;
};

class CtconvChanged : public ::testing::TestWithParam<CtconvChange> {};

TEST_P(CtconvChanged, FailsTheFileAndLeavesNoOutput) {
    const CtconvChange& c = GetParam();
    const std::string input = tempPath("in.sct");
    const std::string other = tempPath("other.sct");
    const std::string output = folderOf(input) + "/out.png";
    writeBytes(input, rgbFile(64, 40, 7));
    writeBytes(other, rgbFile(8, 40, 9));
    const std::string errors = folderOf(input) + "/errors.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LD_PRELOAD", CT_CHANGE_PRELOAD, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        setenv("CT_TEST_CHANGE_FILE", input.c_str(), 1);
        setenv("CT_TEST_CHANGE", c.how, 1);
        setenv("CT_TEST_CHANGE_WITH", other.c_str(), 1);
        setenv("CT_TEST_CHANGE_AT_READ", std::to_string(c.readAt).c_str(), 1);
        if (freopen(errors.c_str(), "w", stderr) == nullptr) {
            _exit(127);
        }
        if (c.allowTruncated) {
            execl(CT_CTCONV_PATH, "ctconv", "decode", "--quiet", "--allow-truncated", input.c_str(),
                  output.c_str(), static_cast<char*>(nullptr));
        } else {
            execl(CT_CTCONV_PATH, "ctconv", "decode", "--quiet", input.c_str(), output.c_str(),
                  static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string said = fileText(errors);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_EQ(said, "ctconv: " + input + ": the file changed while it was read\n");
    EXPECT_FALSE(fileExists(output));
    // Nothing but the test's own files is left beside it (no temporary).
    int entries = 0;
    for (const std::string& name : {input, other, errors}) {
        entries += fileExists(name) ? 1 : 0;
    }
    const std::string listing = folderOf(input);
    int found = 0;
    if (DIR* folder = opendir(listing.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            found += name != "." && name != ".." ? 1 : 0;
        }
        closedir(folder);
    }
    EXPECT_EQ(found, entries) << "a temporary was left";
}

const CtconvChange kCtconvChanges[] = {
    {"CutBeforeTheLoad", "cut", 0, false},
    {"CutBeforeTheLoadAllowingTruncated", "cut", 0, true},
    {"GrownBeforeTheLoad", "grow", 0, false},
    {"TouchedBeforeTheLoad", "touch", 0, false},
    {"ReplacedBeforeTheLoad", "replace", 0, false},
    {"CutDuringTheLoad", "cut", 30, true},
    {"GrownDuringTheLoad", "grow", 30, false},
    {"TouchedDuringTheLoad", "touch", 30, false},
    {"ReplacedDuringTheLoad", "replace", 30, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, CtconvChanged, ::testing::ValuesIn(kCtconvChanges),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
