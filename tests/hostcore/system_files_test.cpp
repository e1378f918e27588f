// SPDX-License-Identifier: MIT
// The host core's file layer (hostcore/system_files.h), on every system: the
// kinds of names, UTF-8 names outside any ANSI code page, binary bytes, file
// identities, sizes and offsets past 4 GiB, and a lent file whose position
// the host's own reads leave alone. Under Wine these are the Windows layer's
// regression cases: each failed there once (CRLF outputs, identities that were
// always the same, names that could not be created, 32-bit sizes, a loan whose
// position the host moved).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/interface/kernel.h"
#include "hostcore/reader.h"
#include "hostcore/system_files.h"
#include "platform/kernel/host_services/lend.h"
#include "tests/support/host.h"

#if defined(_WIN32)
#include <windows.h>

#include "base/interface/windows_names.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using ct::client::FileIdentity;
using ct::client::PathKind;
using ct::test::Bytes;

// A name no ANSI code page holds whole: CJK, Greek and a letter with a mark.
const std::string kWideName = "\xE5\x86\x99\xE7\x9C\x9F-\xCE\xB1\xCE\xB2-\xC3\xBC.sct";

// A name in the test's own folder, its bytes as given (the support's
// tempPath goes through std::filesystem, which may recode them).
std::string inFolder(const std::string& name) {
    return ct::test::folderOf(ct::test::tempPath("any")) + "/" + name;
}

// Writes `bytes` through the layer (a new file).
void writeThrough(const std::string& path, const Bytes& bytes) {
    const int fd = ct::client::openForWriting(path, true);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    int error = 0;
    EXPECT_TRUE(ct::client::writeAt(fd, bytes.data(), bytes.size(), 0, &error)) << strerror(error);
    EXPECT_EQ(ct::client::closeDescriptor(fd), 0);
}

// The whole file through the layer's stdio stream.
Bytes readThrough(const std::string& path) {
    FILE* file = ct::client::openStream(path, "rb");
    Bytes bytes;
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << strerror(errno);
        return bytes;
    }
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    return bytes;
}

bool makeFolder(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide;
    return ct::windows::widen(path.c_str(), &wide) && CreateDirectoryW(wide.c_str(), nullptr);
#else
    return mkdir(path.c_str(), 0700) == 0;
#endif
}

bool hardLink(const std::string& existing, const std::string& link) {
#if defined(_WIN32)
    std::wstring from;
    std::wstring to;
    return ct::windows::widen(existing.c_str(), &from) && ct::windows::widen(link.c_str(), &to) &&
           CreateHardLinkW(to.c_str(), from.c_str(), nullptr);
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

void removeThrough(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide;
    if (ct::windows::widen(path.c_str(), &wide)) {
        DeleteFileW(wide.c_str());
        RemoveDirectoryW(wide.c_str());
    }
#else
    if (::unlink(path.c_str()) != 0) {
        ::rmdir(path.c_str());
    }
#endif
}

TEST(SystemFilesTest, NamesAreRegularFilesFoldersOrNothing) {
    const std::string file = ct::test::tempPath("kind.sct");
    const std::string folder = ct::test::tempPath("kind-folder");
    writeThrough(file, Bytes{1, 2, 3});
    ASSERT_TRUE(makeFolder(folder));
    struct Case {
        const char* name;
        std::string path;
        int error;
        PathKind kind;
    } cases[] = {
        {"a regular file", file, 0, PathKind::Regular},
        {"a folder", folder, 0, PathKind::Directory},
        {"nothing", ct::test::tempPath("missing.sct"), ENOENT, PathKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathKind kind = PathKind::Other;
        EXPECT_EQ(ct::client::pathKind(c.path, &kind), c.error);
        if (c.error == 0) {
            EXPECT_EQ(kind, c.kind);
        }
    }
    const int fd = ct::client::openForReading(file);
    ASSERT_GE(fd, 0);
    PathKind kind = PathKind::Other;
    EXPECT_EQ(ct::client::descriptorKind(fd, &kind), 0);
    EXPECT_EQ(kind, PathKind::Regular);
    EXPECT_EQ(ct::client::descriptorSize(fd), 3);
    ct::client::closeDescriptor(fd);
    EXPECT_LT(ct::client::openForReading(ct::test::tempPath("missing.sct")), 0);
    EXPECT_EQ(errno, ENOENT);
    removeThrough(file);
    removeThrough(folder);
}

TEST(SystemFilesTest, ANameOutsideTheAnsiCodePageIsMadeReadAndOpenedByTheKernel) {
    const std::string path = inFolder(kWideName);
    const Bytes bytes{'C', 'T', '\n', 0, 0xFF};
    writeThrough(path, bytes);
    PathKind kind = PathKind::Other;
    EXPECT_EQ(ct::client::pathKind(path, &kind), 0);
    EXPECT_EQ(kind, PathKind::Regular);
    EXPECT_EQ(readThrough(path), bytes);
    // The kernel, as the module reaches it, opens the same name.
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    ASSERT_GE(handle, 0);
    uint8_t read[8] = {};
    EXPECT_EQ(readFile(handle, read, sizeof read), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(Bytes(read, read + bytes.size()), bytes);
    EXPECT_EQ(closeFile(handle), 0);
    removeThrough(path);
#if defined(_WIN32)
    // Bytes that are not UTF-8 are refused in words, never guessed at.
    EXPECT_LT(ct::client::openForReading(inFolder("\xFF\xFE.sct")), 0);
    EXPECT_EQ(errno, EILSEQ);
#endif
}

TEST(SystemFilesTest, LineEndsAreWrittenAndReadAsTheyAre) {
    const std::string path = ct::test::tempPath("binary.ppm");
    FILE* file = ct::client::openStream(path, "wb");
    ASSERT_NE(file, nullptr);
    fputs("P6\n1 1\n255\n\r\n", file);
    ASSERT_EQ(fclose(file), 0);
    const Bytes expected{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', '\r', '\n'};
    const int fd = ct::client::openForReading(path);
    ASSERT_GE(fd, 0);
    uint8_t read[32] = {};
    int error = 0;
    EXPECT_EQ(ct::client::readAt(fd, read, sizeof read, 0, &error), expected.size());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Bytes(read, read + expected.size()), expected);
    ct::client::closeDescriptor(fd);
    removeThrough(path);
}

TEST(SystemFilesTest, IdentitiesTellFilesApartAndSeeEveryChange) {
    const std::string first = ct::test::tempPath("identity-1.sct");
    const std::string twin = ct::test::tempPath("identity-2.sct");
    const std::string link = ct::test::tempPath("identity-link.sct");
    writeThrough(first, Bytes{1, 2, 3});
    writeThrough(twin, Bytes{1, 2, 3});
    ASSERT_TRUE(hardLink(first, link));
    FileIdentity a;
    FileIdentity b;
    FileIdentity c;
    ASSERT_TRUE(ct::client::identityOf(first, &a));
    ASSERT_TRUE(ct::client::identityOf(twin, &b));
    ASSERT_TRUE(ct::client::identityOf(link, &c));
    EXPECT_FALSE(a.device == b.device && a.inode == b.inode) << "two files, one identity";
    EXPECT_TRUE(a.device == c.device && a.inode == c.inode) << "one file under two names";
    EXPECT_EQ(a.size, 3);
    // The open file and its name agree, until the file changes.
    const int fd = ct::client::openForUpdate(first);
    ASSERT_GE(fd, 0);
    FileIdentity open;
    ASSERT_TRUE(ct::client::identityOf(fd, &open));
    EXPECT_EQ(open, a);
    int error = 0;
    const uint8_t more = 4;
    ASSERT_TRUE(ct::client::writeAt(fd, &more, 1, 3, &error));
    FileIdentity grown;
    ASSERT_TRUE(ct::client::identityOf(fd, &grown));
    EXPECT_NE(grown, a);
    EXPECT_EQ(grown.size, 4);
    EXPECT_EQ(ct::client::emptyFile(fd), 0);
    EXPECT_EQ(ct::client::descriptorSize(fd), 0);
    ct::client::closeDescriptor(fd);
    FileIdentity missing;
    EXPECT_FALSE(ct::client::identityOf(ct::test::tempPath("missing.sct"), &missing));
    for (const std::string& path : {first, twin, link}) {
        removeThrough(path);
    }
}

TEST(SystemFilesTest, SizesAndOffsetsPassFourGib) {
    const std::string path = ct::test::tempPath("beyond-4-gib.sct");
    const int64_t offset = (int64_t{5} << 30) + 7;
    const int fd = ct::client::openForWriting(path, true);
    ASSERT_GE(fd, 0);
    const uint8_t byte = 0xA5;
    int error = 0;
    if (!ct::client::writeAt(fd, &byte, 1, offset, &error)) {
        ct::client::closeDescriptor(fd);
        removeThrough(path);
        GTEST_SKIP() << "no file of over 4 GiB here: " << strerror(error);
    }
    EXPECT_EQ(ct::client::descriptorSize(fd), offset + 1);
    ct::client::closeDescriptor(fd);
    FileIdentity identity;
    ASSERT_TRUE(ct::client::identityOf(path, &identity));
    EXPECT_EQ(identity.size, offset + 1);
    const int reading = ct::client::openForReading(path);
    ASSERT_GE(reading, 0);
    uint8_t read[2] = {};
    EXPECT_EQ(ct::client::readAt(reading, read, sizeof read, offset, &error), 1u);
    EXPECT_EQ(read[0], byte);
    ct::client::closeDescriptor(reading);
    removeThrough(path);
}

// The module reads a lent file through the kernel while the host reads its
// own descriptor of it: neither moves where the other reads. The file is
// longer than the kernel's first read-ahead, so the kernel goes back to the
// system in the middle.
TEST(SystemFilesTest, TheHostsReadsOfALentFileLeaveTheModulesPositionAlone) {
    const std::string path = ct::test::tempPath("lent.sct");
    const Bytes bytes = ct::test::pattern(size_t{1} << 16, 35);
    writeThrough(path, bytes);
    const int fd = ct::client::openForReading(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lendFile(path.c_str(), fd), 0);
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> module(40000);
    ASSERT_EQ(readFile(handle, module.data(), 10000), 10000);
    uint8_t host[100] = {};
    int error = 0;
    ASSERT_EQ(ct::client::readAt(fd, host, sizeof host, 60000, &error), sizeof host);
    EXPECT_EQ(Bytes(host, host + sizeof host), Bytes(bytes.begin() + 60000, bytes.begin() + 60100));
    ASSERT_EQ(readFile(handle, module.data() + 10000, 30000), 30000);
    EXPECT_TRUE(std::equal(module.begin(), module.end(), bytes.begin()))
        << "the module's reads went on from where the host read";
    EXPECT_EQ(closeFile(handle), 0);
    EXPECT_EQ(lendEnd(path.c_str()), 0);
    ct::client::closeDescriptor(fd);
    removeThrough(path);
}

} // namespace
