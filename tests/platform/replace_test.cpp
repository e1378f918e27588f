// SPDX-License-Identifier: MIT
// The kernel's replacement of saved files, driven as a host drives it: a name
// registered before fltSave, the module saving a bitmap whose rows come from
// the host, then a commit or a discard. An existing file must survive every
// failure byte for byte and nothing may be left beside it.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/kernel/host_services/replace.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::diskBytes;
using ct::test::fileExists;
using ct::test::folderOf;
using ct::test::HostTest;
using ct::test::module;
using ct::test::pattern;
using ct::test::readBytes;
using ct::test::setsSpaceAside;
using ct::test::tempPath;
using ct::test::writeBytes;
namespace fs = std::filesystem;

constexpr size_t kHeaderSize = 2048;
constexpr int64_t kKernelBuffer = 2 * 1024 * 1024; // the kernel's write-behind block
constexpr size_t kNameMax = 255; // the longest name Linux and Windows folders take

// A host saving an image whose rows it makes as the saver asks for them, the
// way a converting host streams its input. The source can fail at a row; it
// then tells the kernel to fail the save's further writes, as a host whose
// input broke off must.
struct StreamSave {
    BitmapRecord bitmap{};
    SaveRequest request{};
    std::string name;
    Bytes rowBuffer;
    bool prepareFails = false;
    int32_t failAtRow = -1;
    int32_t rowsFetched = 0;

    StreamSave(int32_t width, int32_t height, const std::string& path) : name(path) {
        bitmap.rowSource = &source;
        bitmap.hostData = this;
        initBitmap(&bitmap, bitmap.first, width, height, 24);
        bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
        rowBuffer.assign(static_cast<size_t>(std::max(bitmap.bytesPerLine, 3 * width)) + 1, 0);
        request.fileName = name.c_str();
        request.bitmap = &bitmap;
        request.prepareHook = &prepare;
        request.restoreHook = &restore;
    }
    ~StreamSave() { freeBitmap(&bitmap); }
    StreamSave(const StreamSave&) = delete;
    StreamSave& operator=(const StreamSave&) = delete;

    FilterStatus save() { return module().save(&request); }

    static void CT_CALL source(BitmapRecord* bitmap, int32_t row, uint8_t* data, int32_t count) {
        StreamSave& host = *static_cast<StreamSave*>(bitmap->hostData);
        ++host.rowsFetched;
        if (row == host.failAtRow) {
            EXPECT_EQ(replaceFailWrites(host.name.c_str()), 0);
        }
        for (int32_t i = 0; i < count; ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + row * 31 + 1);
        }
    }
    static int32_t CT_CALL prepare(BitmapRecord* bitmap, uint32_t*, uint32_t, void*,
                                   uint8_t** rowBuffer, int32_t, uint32_t, uint32_t, uint32_t*) {
        StreamSave& host = *static_cast<StreamSave*>(bitmap->hostData);
        *rowBuffer = host.rowBuffer.data();
        return host.prepareFails ? 0 : 1;
    }
    static void CT_CALL restore(BitmapRecord*, uint32_t*, void*, uint8_t**, uint32_t*) {}
};

// What a plain save of the same image writes, without any replacement: the
// bytes a committed save must leave under the name.
Bytes plainSave(int32_t width, int32_t height, const std::string& name) {
    const std::string elsewhere = tempPath("plain.sct");
    StreamSave host(width, height, name);
    host.request.fileName = elsewhere.c_str();
    EXPECT_EQ(host.save(), CT_STATUS_SUCCESS);
    Bytes bytes = readBytes(elsewhere);
    fs::remove(elsewhere);
    // The header records the name the module was given.
    std::fill(bytes.begin(), bytes.begin() + 80, 0);
    std::copy_n(name.begin(), std::min<size_t>(80, name.size()), bytes.begin());
    return bytes;
}

// The names in a folder, hidden ones included.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string temporaryOf(const std::string& name) {
    char buffer[4096];
    const int32_t n = replaceTemporaryPath(name.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

int64_t sizeOf(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

class ReplaceTest : public HostTest {};

// ---------------------------------------------------------------------------
// The old file survives every failure

enum class Failure {
    None,              // saved and committed
    Prepare,           // PrepareHook refuses: nothing is opened
    Open,              // the kernel's open fails
    Allocate,          // a separation buffer cannot be had
    HeaderWrite,       // the first write fails
    RowWrite,          // a later write fails
    Source,            // the host's rows break off: further writes fail
    SucceededButInput, // the save succeeded but the host's input was not whole
};

TEST_F(ReplaceTest, AnExistingFileSurvivesEveryFailureByteForByte) {
    struct Case {
        const char* what;
        Failure failure;
        FilterStatus status;
    };
    const Case cases[] = {
        {"success", Failure::None, CT_STATUS_SUCCESS},
        {"prepare hook", Failure::Prepare, 0},
        {"open", Failure::Open, CT_STATUS_CREATE_FAILED},
        {"allocate", Failure::Allocate, CT_STATUS_NO_MEMORY},
        {"header write", Failure::HeaderWrite, CT_STATUS_WRITE_FAILED},
        {"row write", Failure::RowWrite, CT_STATUS_WRITE_FAILED},
        {"input broke off", Failure::Source, CT_STATUS_WRITE_FAILED},
        {"input not whole", Failure::SucceededButInput, CT_STATUS_SUCCESS},
    };
    constexpr int32_t kWidth = 300;
    constexpr int32_t kHeight = 40;
    for (const bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", existing file" : ", new file"));
            const std::string name = tempPath("keep.sct");
            const Bytes precious = pattern(5000, 3);
            if (existing) {
                writeBytes(name, precious);
            }
            const Bytes expected = plainSave(kWidth, kHeight, name);
            const std::set<std::string> before = entries(folderOf(name));

            int32_t error = -1;
            ASSERT_EQ(replaceBegin(name.c_str(), &error), CT_REPLACE_TEMPORARY);
            EXPECT_EQ(error, 0);
            const std::string temporary = temporaryOf(name);
            EXPECT_EQ(folderOf(temporary), folderOf(name)) << "the temporary is beside the file";
            EXPECT_EQ(fs::path(temporary).filename().string().rfind(".keep.sct.", 0), 0u)
                << temporary;
            if (existing) {
                EXPECT_EQ(readBytes(name), precious) << "begin touched the file";
            }

            StreamSave host(kWidth, kHeight, name);
            switch (c.failure) {
            case Failure::Prepare:
                host.prepareFails = true;
                break;
            case Failure::Open:
                kernelTestFailCall(KernelServiceOpenFile, 1);
                break;
            case Failure::Allocate:
                kernelTestFailCall(KernelServiceAllocate, 2);
                break;
            case Failure::HeaderWrite:
                kernelTestFailCall(KernelServiceWriteFile, 1);
                break;
            case Failure::RowWrite:
                kernelTestFailCall(KernelServiceWriteFile, 20);
                break;
            case Failure::Source:
                host.failAtRow = 7;
                break;
            case Failure::None:
            case Failure::SucceededButInput:
                break;
            }
            EXPECT_EQ(host.save(), c.status);
            kernelTestReset();
            if (existing) {
                EXPECT_EQ(readBytes(name), precious) << "the save wrote under the name";
            } else {
                EXPECT_FALSE(fileExists(name)) << "the save wrote under the name";
            }

            if (c.failure == Failure::None) {
                EXPECT_EQ(replaceCommit(name.c_str(), &error), 0);
                EXPECT_EQ(error, 0);
                EXPECT_EQ(readBytes(name), expected);
                std::set<std::string> after = before;
                after.insert("keep.sct");
                EXPECT_EQ(entries(folderOf(name)), after);
            } else {
                EXPECT_EQ(replaceDiscard(name.c_str(), &error), 0);
                if (existing) {
                    EXPECT_EQ(readBytes(name), precious);
                }
                EXPECT_EQ(entries(folderOf(name)), before) << "something was left beside it";
            }
            EXPECT_EQ(replaceDiscard(name.c_str(), nullptr), -1) << "the registration ended";
            fs::remove(name);
        }
    }
}

TEST_F(ReplaceTest, ACommitAfterTheHostsInputFailedIsRefused) {
    const std::string name = tempPath("keep.sct");
    const Bytes precious = pattern(100, 4);
    writeBytes(name, precious);
    ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
    StreamSave host(10, 10, name);
    ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
    EXPECT_EQ(replaceFailWrites(name.c_str()), 0);
    int32_t error = -1;
    EXPECT_EQ(replaceCommit(name.c_str(), &error), -1);
    EXPECT_EQ(readBytes(name), precious);
    EXPECT_EQ(entries(folderOf(name)), std::set<std::string>{"keep.sct"});
}

// ---------------------------------------------------------------------------
// Failing further writes stops the save within a row

TEST_F(ReplaceTest, FailingFurtherWritesStopsTheSaveWithinARow) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t failAtRow;
    };
    const Case cases[] = {
        {100000, 100000, 3}, // 30 GB claimed; rows larger than the kernel's buffer
        {10, 2000000, 5000}, // rows the kernel buffers many of
        {1, 1, 0},           // the only row
        {4000, 50, 49},      // the last row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", row " +
                     std::to_string(c.failAtRow));
        const std::string name = tempPath("bomb.sct");
        ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
        const std::string temporary = temporaryOf(name);
        StreamSave host(c.width, c.height, name);
        host.failAtRow = c.failAtRow;
        const int64_t writesBefore = kernelTestCalls(KernelServiceWriteFile);
        EXPECT_EQ(host.save(), CT_STATUS_WRITE_FAILED);
        EXPECT_EQ(host.rowsFetched, c.failAtRow + 1)
            << "the saver asked for rows after the failure";
        const int64_t rowBytes = int64_t{3} * c.width;
        EXPECT_EQ(kernelTestCalls(KernelServiceWriteFile) - writesBefore, 1 + c.failAtRow + 1)
            << "the header, the rows before, and the refused one";
        // What the input held (the rows before the failing one), plus one row
        // and one kernel buffer at most.
        const int64_t held = static_cast<int64_t>(kHeaderSize) + rowBytes * c.failAtRow;
        const int64_t written = sizeOf(temporary);
        EXPECT_GE(written, 0);
        EXPECT_LE(written, held + rowBytes + kKernelBuffer);
        EXPECT_EQ(replaceDiscard(name.c_str(), nullptr), 0);
        EXPECT_TRUE(entries(folderOf(name)).empty());
    }
}

// ---------------------------------------------------------------------------
// The length a host expects

// The space of the length a host expects is had at the create, before a byte
// is written, and what the file did not use is given back at the close: the
// file never holds more than was written, on disk or in its length.
TEST_F(ReplaceTest, TheExpectedLengthIsSetAsideAtTheCreateAndTheRestGivenBack) {
    constexpr int64_t kExpected = 5 * 1024 * 1024 + 123;
    constexpr int64_t kSlack = 64 * 1024; // blocks rounded up, the extent tree's own
    struct Case {
        const char* what;
        int64_t written;
    };
    const Case cases[] = {
        {"as expected", kExpected},
        {"less than expected", kExpected / 3},
        {"nothing", 0},
        {"more than expected", kExpected + 3 * kKernelBuffer},
    };
    const int32_t fresh = CT_O_BINARY | CT_O_RDWR | CT_O_CREAT | CT_O_TRUNC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = tempPath("expected.sct");
        writeBytes(name, {1, 2, 3});
        ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
        ASSERT_EQ(replaceExpectSize(name.c_str(), kExpected), 0);
        const std::string temporary = temporaryOf(name);
        const int32_t h = openFile(name.c_str(), fresh, CT_S_IWRITE);
        ASSERT_GE(h, 0);
        const bool reserves = setsSpaceAside(folderOf(name));
        if (reserves) {
            EXPECT_GE(diskBytes(temporary), kExpected) << "set aside at the create";
        }
        EXPECT_EQ(sizeOf(temporary), 0) << "the length is still what was written";
        const Bytes data = pattern(static_cast<size_t>(c.written), 11);
        for (size_t at = 0; at < data.size();) {
            const int32_t piece = static_cast<int32_t>(std::min<size_t>(data.size() - at, 300001));
            ASSERT_EQ(writeFile(h, data.data() + at, piece), piece);
            at += static_cast<size_t>(piece);
        }
        EXPECT_EQ(closeFile(h), 0);
        EXPECT_EQ(readBytes(temporary), data);
        if (reserves) {
            EXPECT_LE(diskBytes(temporary), c.written + kSlack)
                << "what was not written is given back";
        }
        EXPECT_EQ(replaceCommit(name.c_str(), nullptr), 0);
        EXPECT_EQ(readBytes(name), data);
        fs::remove(name);
    }
}

// Only the create that starts the file afresh gets the expected length: an
// open of the file as it is under the name sets nothing aside.
TEST_F(ReplaceTest, OnlyAFreshCreateSetsTheExpectedLengthAside) {
    const std::string name = tempPath("kept.sct");
    writeBytes(name, {1, 2, 3});
    ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
    ASSERT_EQ(replaceExpectSize(name.c_str(), 8 * 1024 * 1024), 0);
    const int32_t h = openFile(name.c_str(), CT_O_BINARY | CT_O_RDWR, CT_S_IWRITE);
    ASSERT_GE(h, 0);
    if (setsSpaceAside(folderOf(name))) {
        EXPECT_LT(diskBytes(name), 1024 * 1024);
    }
    EXPECT_EQ(closeFile(h), 0);
    EXPECT_EQ(replaceDiscard(name.c_str(), nullptr), 0);
    EXPECT_EQ(readBytes(name), (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Names

TEST_F(ReplaceTest, OnlyAFreshCreateUnderTheNameGoesToTheTemporary) {
    const std::string name = tempPath("old.sct");
    writeBytes(name, {1, 2, 3});
    ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
    struct Case {
        int32_t flags;
        bool opens;
        Bytes reads; // what a read through the handle gives
    };
    const Case cases[] = {
        {CT_O_BINARY | CT_O_RDONLY, true, {1, 2, 3}}, // the old file
        {CT_O_BINARY | CT_O_RDWR, true, {1, 2, 3}},   // kept, so the old one
        {CT_O_BINARY | CT_O_RDWR | CT_O_CREAT | CT_O_EXCL | CT_O_TRUNC, false, {}}, // it exists
        {CT_O_BINARY | CT_O_RDWR | CT_O_CREAT | CT_O_TRUNC, true, {}},              // the temporary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        const int32_t h = openFile(name.c_str(), c.flags, CT_S_IWRITE);
        ASSERT_EQ(h >= 0, c.opens);
        if (h >= 0) {
            uint8_t got[8] = {};
            const int32_t n = readFile(h, got, sizeof got);
            EXPECT_EQ(Bytes(got, got + std::max(n, 0)), c.reads);
            EXPECT_EQ(closeFile(h), 0);
        }
    }
    EXPECT_EQ(replaceDiscard(name.c_str(), nullptr), 0);
    EXPECT_EQ(readBytes(name), (Bytes{1, 2, 3}));
}

// The temporary is made empty, so the first create opens it as it is; a
// later create under the name still starts it afresh.
TEST_F(ReplaceTest, EveryFreshCreateStartsTheTemporaryAfresh) {
    const std::string name = tempPath("again.sct");
    writeBytes(name, {1, 2, 3});
    ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
    const int32_t fresh = CT_O_BINARY | CT_O_RDWR | CT_O_CREAT | CT_O_TRUNC;
    for (const Bytes& written : {Bytes{7, 8, 9, 10}, Bytes{5}}) {
        const int32_t h = openFile(name.c_str(), fresh, CT_S_IWRITE);
        ASSERT_GE(h, 0);
        uint8_t got[8] = {};
        EXPECT_EQ(readFile(h, got, sizeof got), 0) << "the temporary starts empty";
        ASSERT_EQ(writeFile(h, written.data(), static_cast<int32_t>(written.size())),
                  static_cast<int32_t>(written.size()));
        EXPECT_EQ(closeFile(h), 0);
        EXPECT_EQ(readBytes(temporaryOf(name)), written);
    }
    EXPECT_EQ(replaceCommit(name.c_str(), nullptr), 0);
    EXPECT_EQ(readBytes(name), (Bytes{5}));
}

TEST_F(ReplaceTest, RegistrationsAreRefusedInWords) {
    const std::string name = tempPath("a.sct");
    int32_t error = 0;
    EXPECT_EQ(replaceBegin(nullptr, &error), CT_REPLACE_FAILED);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(replaceBegin("", &error), CT_REPLACE_FAILED);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(replaceBegin(tempPath("missing/a.sct").c_str(), &error), CT_REPLACE_FAILED);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(entries(folderOf(name)).empty());

    ASSERT_EQ(replaceBegin(name.c_str(), &error), CT_REPLACE_TEMPORARY);
    EXPECT_EQ(replaceBegin(name.c_str(), &error), CT_REPLACE_FAILED) << "registered twice";
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(replaceExpectSize(name.c_str(), -1), -1) << "a negative length";
    EXPECT_EQ(replaceDiscard(name.c_str(), &error), 0);

    for (const char* unknown : {"never-registered.sct", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(replaceFailWrites(unknown), -1);
        EXPECT_EQ(replaceExpectSize(unknown, 4096), -1);
        EXPECT_EQ(replaceCommit(unknown, &error), -1);
        EXPECT_EQ(replaceDiscard(unknown, &error), -1);
        EXPECT_EQ(replaceError(unknown), 0);
        char buffer[16];
        EXPECT_EQ(replaceTemporaryPath(unknown, buffer, sizeof buffer), -1);
    }
}

// Names up to the folder's limit work: the temporary's stem is shortened,
// never the name, and never in the middle of a character.
TEST_F(ReplaceTest, NamesUpToTheSystemsLimitAreReplaced) {
    struct Case {
        size_t length; // bytes
        bool twoByte;  // made of two-byte UTF-8 characters
        bool replaced; // false: the name itself is too long
    };
    const Case cases[] = {
        {1, false, true},   {100, false, true}, {246, false, true},  {247, false, true},
        {248, false, true}, {254, false, true}, {255, false, true},  {246, true, true},
        {248, true, true},  {254, true, true},  {256, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) +
                     (c.twoByte ? " bytes of two-byte characters" : " bytes"));
        std::string base;
        while (base.size() + (c.twoByte ? 2 : 1) <= c.length) {
            base += c.twoByte ? "\xC3\xA9" : "n";
        }
        base.resize(c.length, 'n');
        const std::string name = tempPath(base);
#if defined(_WIN32)
        // The system's file functions take no longer paths than MAX_PATH.
        if (name.size() + 8 >= MAX_PATH) {
            continue;
        }
#endif
        int32_t error = 0;
        if (!c.replaced) {
            EXPECT_EQ(replaceBegin(name.c_str(), &error), CT_REPLACE_FAILED);
            EXPECT_EQ(error, ENAMETOOLONG);
            continue;
        }
        const Bytes precious = pattern(64, 5);
        writeBytes(name, precious);
        ASSERT_EQ(readBytes(name), precious);
        ASSERT_EQ(replaceBegin(name.c_str(), &error), CT_REPLACE_TEMPORARY) << error;
        const std::string temporary = fs::path(temporaryOf(name)).filename().string();
        EXPECT_LE(temporary.size(), kNameMax);
        ASSERT_GE(temporary.size(), 9u);
        EXPECT_EQ(temporary[0], '.');
        EXPECT_EQ(temporary[temporary.size() - 7], '.');
        const std::string stem = temporary.substr(1, temporary.size() - 8);
        EXPECT_EQ(base.rfind(stem, 0), 0u) << "the stem is the name's beginning";
        // As long as fits: whole characters only.
        size_t longest = std::min(base.size(), kNameMax - 8);
        if (c.twoByte) {
            longest -= longest % 2;
        }
        EXPECT_EQ(stem.size(), longest);
        StreamSave host(4, 3, name);
        ASSERT_EQ(host.save(), CT_STATUS_SUCCESS);
        ASSERT_EQ(replaceCommit(name.c_str(), &error), 0) << error;
        EXPECT_EQ(sizeOf(name), static_cast<int64_t>(kHeaderSize + 3 * 4 * 3));
        EXPECT_EQ(entries(folderOf(name)), std::set<std::string>{base});
        fs::remove(name);
    }
}

// ---------------------------------------------------------------------------
// Many saves at once, each with its own name

TEST_F(ReplaceTest, SavesOnSeveralThreadsEachReplaceTheirOwnFile) {
    constexpr int kThreads = 8;
    std::vector<std::string> names;
    for (int i = 0; i < kThreads; ++i) {
        names.push_back(tempPath("file" + std::to_string(i) + ".sct"));
        writeBytes(names.back(), pattern(300, static_cast<uint32_t>(i)));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::string& name = names[static_cast<size_t>(i)];
            if (replaceBegin(name.c_str(), nullptr) != CT_REPLACE_TEMPORARY) {
                ++failures;
                return;
            }
            StreamSave host(64, 64, name);
            host.failAtRow = i % 2 == 0 ? -1 : 10; // odd threads' inputs break off
            const bool saved = host.save() == CT_STATUS_SUCCESS;
            const bool ok = saved ? replaceCommit(name.c_str(), nullptr) == 0
                                  : replaceDiscard(name.c_str(), nullptr) == 0;
            if (!ok || saved != (i % 2 == 0)) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(names[static_cast<size_t>(i)]);
        const Bytes now = readBytes(names[static_cast<size_t>(i)]);
        if (i % 2 == 0) {
            EXPECT_EQ(now.size(), kHeaderSize + 3 * 64 * 64);
        } else {
            EXPECT_EQ(now, pattern(300, static_cast<uint32_t>(i)));
        }
    }
    EXPECT_EQ(entries(folderOf(names[0])).size(), static_cast<size_t>(kThreads));
}

#if !defined(_WIN32)

// ---------------------------------------------------------------------------
// POSIX: modes, links, folders the process may not write, real write errors,
// and the end of a process

// Runs a check in a child process (which must not call tempPath: its folder
// is named after the process), under an unprivileged user when the tests
// run as root (who may write anything), and returns what it found wrong.
// The check reports through its return value: empty when all was well.
std::string inChild(const std::function<std::string()>& check, bool unprivileged) {
    int channel[2];
    if (pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child < 0) {
        return "no fork";
    }
    if (child == 0) {
        close(channel[0]);
        std::string found;
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            found = "cannot become an unprivileged user";
        } else {
            found = check();
        }
        const ssize_t ignored = write(channel[1], found.data(), found.size());
        (void)ignored;
        _exit(0);
    }
    close(channel[1]);
    std::string found;
    char buffer[512];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
        found.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        found += " (the child did not end normally)";
    }
    return found;
}

// Gives a path to the unprivileged user the tests become under root.
void giveAway(const std::string& path) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
    }
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(ReplaceTest, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    struct Case {
        bool existing;
        mode_t mode; // of the existing file, or the umask for a new one
        mode_t expected;
    };
    const Case cases[] = {
        {true, 0600, 0600}, {true, 0640, 0640}, {true, 0664, 0664}, {true, 0444, 0444},
        {false, 022, 0644}, {false, 027, 0640}, {false, 077, 0600}, {false, 0, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.existing ? "existing file of mode " : "umask ") << std::oct << c.mode);
        const std::string name = tempPath("mode.sct");
        const mode_t previous = umask(c.existing ? 022 : c.mode);
        if (c.existing) {
            writeBytes(name, {1});
            ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
        }
        int32_t error = 0;
        const int32_t how = replaceBegin(name.c_str(), &error);
        if (c.existing && (c.mode & 0200) == 0 && geteuid() != 0) {
            // A file its owner may not write is not replaced, as it would not
            // be overwritten.
            EXPECT_EQ(how, CT_REPLACE_FAILED);
            EXPECT_EQ(error, EACCES);
            umask(previous);
            continue;
        }
        ASSERT_EQ(how, CT_REPLACE_TEMPORARY);
        StreamSave host(3, 3, name);
        EXPECT_EQ(host.save(), CT_STATUS_SUCCESS);
        EXPECT_EQ(replaceCommit(name.c_str(), &error), 0);
        umask(previous);
        EXPECT_EQ(modeOf(name), c.expected);
        EXPECT_EQ(sizeOf(name), static_cast<int64_t>(kHeaderSize + 27));
        chmod(name.c_str(), 0600);
        fs::remove(name);
    }
}

TEST_F(ReplaceTest, ALinkAtTheNameIsFollowedAndStays) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // name -> what it points to
        std::string file;                                       // the file at the chain's end
        bool fileExists;
    };
    const std::string top = tempPath("");
    const Case cases[] = {
        {"relative link into a folder", {{"out.sct", "sub/real.sct"}}, "sub/real.sct", true},
        {"absolute link", {{"out.sct", top + "sub/real.sct"}}, "sub/real.sct", true},
        {"chain of links",
         {{"out.sct", "hop.sct"}, {"hop.sct", "sub/real.sct"}},
         "sub/real.sct",
         true},
        {"link out of its folder", {{"sub/out.sct", "../real.sct"}}, "real.sct", true},
        {"dangling link", {{"out.sct", "sub/new.sct"}}, "sub/new.sct", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(top + "sub");
        const Bytes precious = pattern(77, 6);
        if (c.fileExists) {
            writeBytes(top + c.file, precious);
            ASSERT_EQ(chmod((top + c.file).c_str(), 0640), 0);
        }
        for (const auto& [link, points] : c.links) {
            fs::create_symlink(points, top + link);
        }
        const std::string name = top + c.links.front().first;
        ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
        EXPECT_EQ(fs::canonical(folderOf(temporaryOf(name))), fs::canonical(folderOf(top + c.file)))
            << "the temporary is beside the file the links lead to";

        // A failed save leaves the file behind the links as it was.
        StreamSave failing(5, 5, name);
        failing.failAtRow = 2;
        EXPECT_EQ(failing.save(), CT_STATUS_WRITE_FAILED);
        EXPECT_EQ(replaceDiscard(name.c_str(), nullptr), 0);
        EXPECT_EQ(fileExists(top + c.file), c.fileExists);
        if (c.fileExists) {
            EXPECT_EQ(readBytes(top + c.file), precious);
        }

        ASSERT_EQ(replaceBegin(name.c_str(), nullptr), CT_REPLACE_TEMPORARY);
        StreamSave host(5, 5, name);
        EXPECT_EQ(host.save(), CT_STATUS_SUCCESS);
        int32_t error = 0;
        EXPECT_EQ(replaceCommit(name.c_str(), &error), 0) << error;
        for (const auto& [link, points] : c.links) {
            EXPECT_TRUE(fs::is_symlink(top + link)) << link << " is no longer a link";
            EXPECT_EQ(fs::read_symlink(top + link).string(), points);
        }
        EXPECT_EQ(sizeOf(top + c.file), static_cast<int64_t>(kHeaderSize + 75));
        if (c.fileExists) {
            EXPECT_EQ(modeOf(top + c.file), 0640u);
        }
        const Bytes saved = readBytes(top + c.file);
        EXPECT_EQ(std::string(saved.begin(), saved.begin() + std::min<size_t>(80, name.size())),
                  name.substr(0, 80))
            << "the header records the name as given";
        for (const std::string& folder : {top, top + "sub"}) {
            for (const std::string& entry : entries(folder)) {
                EXPECT_NE(entry[0], '.') << "left behind: " << entry;
            }
        }
        fs::remove_all(top + "sub");
        for (const std::string& entry : entries(top)) {
            fs::remove(top + entry);
        }
    }
}

TEST_F(ReplaceTest, ALoopOfLinksAndThingsThatAreNotFilesAreNeverReplaced) {
    const std::string loop = tempPath("loop.sct");
    fs::create_symlink("back.sct", loop);
    fs::create_symlink("loop.sct", tempPath("back.sct"));
    int32_t error = 0;
    EXPECT_EQ(replaceBegin(loop.c_str(), &error), CT_REPLACE_FAILED);
    EXPECT_EQ(error, ELOOP);

    // A device is written as it is: the save goes to it, nothing replaces it.
    ASSERT_EQ(replaceBegin("/dev/null", &error), CT_REPLACE_NOT_A_FILE);
    StreamSave host(3, 3, "/dev/null");
    EXPECT_EQ(host.save(), CT_STATUS_SUCCESS);
    EXPECT_EQ(replaceCommit("/dev/null", &error), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // So is a folder, which the module's create then fails on.
    const std::string folder = tempPath("folder.sct");
    fs::create_directory(folder);
    ASSERT_EQ(replaceBegin(folder.c_str(), &error), CT_REPLACE_NOT_A_FILE);
    StreamSave onFolder(3, 3, folder);
    EXPECT_EQ(onFolder.save(), CT_STATUS_CREATE_FAILED);
    EXPECT_NE(replaceError(folder.c_str()), 0);
    EXPECT_EQ(replaceDiscard(folder.c_str(), &error), 0);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(ReplaceTest, AFolderThatMayNotBeWrittenIsWrittenInPlaceWithANote) {
    const std::string folder = tempPath("locked");
    fs::create_directory(folder);
    const std::string name = folder + "/in-place.sct";
    const std::string fresh = folder + "/fresh.sct";
    writeBytes(name, pattern(100, 7));
    giveAway(folder);
    giveAway(name);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const std::string found = inChild(
        [&] {
            std::string wrong;
            int32_t error = 0;
            if (replaceBegin(fresh.c_str(), &error) != CT_REPLACE_FAILED || error != EACCES) {
                wrong += "a new file in the folder was not refused with EACCES; ";
            }
            if (replaceBegin(name.c_str(), &error) != CT_REPLACE_IN_PLACE || error != EACCES) {
                return wrong + "not written in place with EACCES as the note";
            }
            StreamSave host(6, 6, name);
            if (host.save() != CT_STATUS_SUCCESS || replaceCommit(name.c_str(), &error) != 0) {
                return wrong + "the save in place failed";
            }
            if (sizeOf(name) != static_cast<int64_t>(kHeaderSize + 108)) {
                wrong += "the file was not written in place; ";
            }
            // A failed save in place cannot give the old file back, and a
            // folder it may not write keeps the partial one: the discard says so.
            replaceBegin(name.c_str(), &error);
            StreamSave failing(6, 6, name);
            failing.failAtRow = 1;
            failing.save();
            if (replaceDiscard(name.c_str(), &error) != -1 || error != EACCES) {
                wrong += "the discard did not report the file it could not remove; ";
            }
            if (entries(folder) != std::set<std::string>{"in-place.sct"}) {
                wrong += "something else was written in the folder; ";
            }
            return wrong;
        },
        true);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(found, "");
}

TEST_F(ReplaceTest, AFullDiskLeavesTheOldFileAndGivesTheSystemsReason) {
    // A file size limit stands for a full disk: writes past it fail with
    // EFBIG (the signal it would raise is ignored, as a host must). The same
    // with the saved length expected: space set aside past the end (which
    // the limit does not stop) changes neither the failure nor its reason.
    for (const bool expected : {false, true}) {
        SCOPED_TRACE(expected ? "length expected" : "length not expected");
        const std::string name = tempPath("full.sct");
        const Bytes precious = pattern(600000, 8); // larger than the limit
        writeBytes(name, precious);
        const std::string found = inChild(
            [&] {
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit = {100000, 100000};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    return std::string("no file size limit");
                }
                int32_t error = 0;
                if (replaceBegin(name.c_str(), &error) != CT_REPLACE_TEMPORARY) {
                    return std::string("no temporary");
                }
                if (expected && replaceExpectSize(name.c_str(), 2048 + 3 * 500 * 500) != 0) {
                    return std::string("the length was refused");
                }
                StreamSave host(500, 500, name);
                std::string wrong;
                if (host.save() != CT_STATUS_WRITE_FAILED) {
                    wrong += "the save did not fail; ";
                }
                if (replaceError(name.c_str()) != EFBIG) {
                    wrong += "the reason is " + std::to_string(replaceError(name.c_str())) + "; ";
                }
                if (replaceDiscard(name.c_str(), &error) != 0) {
                    wrong += "the discard failed; ";
                }
                return wrong;
            },
            false);
        EXPECT_EQ(found, "");
        EXPECT_EQ(readBytes(name), precious);
        EXPECT_EQ(entries(folderOf(name)), std::set<std::string>{"full.sct"});
    }
}

TEST_F(ReplaceTest, AbandoningEverythingLeavesNothingAndRefusesWhatFollows) {
    const std::string a = tempPath("a.sct");
    const std::string b = tempPath("b.sct");
    const std::string c = tempPath("c.sct");
    const std::string d = tempPath("d.sct");
    writeBytes(a, {1, 1});
    writeBytes(b, {2, 2});
    // In a child: a process abandons its registrations once, when it ends.
    const std::string found = inChild(
        [&] {
            std::string wrong;
            for (const std::string& name : {a, b, c}) {
                if (replaceBegin(name.c_str(), nullptr) != CT_REPLACE_TEMPORARY) {
                    return "no temporary for " + name;
                }
            }
            const int32_t open =
                openFile(a.c_str(), CT_O_BINARY | CT_O_RDWR | CT_O_CREAT | CT_O_TRUNC, CT_S_IWRITE);
            if (open < 0 || writeFile(open, "xyz", 3) != 3) {
                return std::string("the temporary would not open");
            }
            replaceAbandonAll();
            if (writeFile(open, "xyz", 3) != 0) {
                wrong += "a write went on; ";
            }
            closeFile(open);
            if (openFile(b.c_str(), CT_O_BINARY | CT_O_RDWR | CT_O_CREAT | CT_O_TRUNC,
                         CT_S_IWRITE) >= 0) {
                wrong += "an open under a registered name went on; ";
            }
            if (replaceBegin(d.c_str(), nullptr) != CT_REPLACE_FAILED) {
                wrong += "a new registration was taken; ";
            }
            if (replaceCommit(a.c_str(), nullptr) != -1) {
                wrong += "a commit went on; ";
            }
            return wrong;
        },
        false);
    EXPECT_EQ(found, "");
    EXPECT_EQ(readBytes(a), (Bytes{1, 1}));
    EXPECT_EQ(readBytes(b), (Bytes{2, 2}));
    EXPECT_EQ(entries(folderOf(a)), (std::set<std::string>{"a.sct", "b.sct"}));
}

#endif // !_WIN32

} // namespace
