// SPDX-License-Identifier: MIT
// Files whose pixel data passes 4 GiB: the data size, the line-length choice
// and the row offsets all need 64 bits. The files are sparse (the header and a
// few marker bytes written, the rest a hole), so they cost no disk; the loader
// still reads every byte of them, holes read as zeros.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"
#include "tests/support/layout.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using ct::test::Bytes;
using ct::test::Header;

// 3 x 2^21 x 683 bytes is just over 4 GiB; in the unpadded file the blue line
// of the last row starts exactly at 2048 + 4 GiB.
constexpr int64_t kWidth = int64_t{1} << 21;
constexpr int64_t kHeight = 683;
constexpr int64_t kSeparations = 3;
constexpr int64_t kHeaderSize = ct::test::layout::kHeaderSize;
static_assert(kSeparations * kWidth * kHeight > (int64_t{1} << 32));

class LargeFileTest : public ct::test::HostTest {};

#ifndef _WIN32

// A marker byte placed in the file, and where it must show up in a row.
struct Marker {
    int32_t row;
    int64_t pixel; // index within the row
    int channel;   // 0 blue, 1 green, 2 red within the delivered pixel
    uint8_t value;
};

// Rows seen by the callback; the bitmap's hostData points here.
struct Seen {
    const std::vector<Marker>* markers = nullptr;
    int32_t rows = 0;
    bool flagsRight = true;
    bool orderRight = true;
    std::vector<std::string> wrong;
};

int32_t CT_CALL checkRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t flags,
                         int32_t index, int32_t, uint32_t) {
    Seen& seen = *static_cast<Seen*>(bitmap->hostData);
    uint32_t expected = CT_ROW_FLAGS_BASE;
    if (index == 0) {
        expected |= CT_ROW_FLAG_FIRST;
    }
    if (index == kHeight - 1) {
        expected |= CT_ROW_FLAG_LAST;
    }
    seen.flagsRight = seen.flagsRight && flags == expected;
    seen.orderRight = seen.orderRight && index == seen.rows;
    ++seen.rows;
    for (const Marker& m : *seen.markers) {
        if (m.row == index && row[3 * m.pixel + m.channel] != m.value) {
            seen.wrong.push_back("row " + std::to_string(m.row) + " pixel " +
                                 std::to_string(m.pixel) + " channel " + std::to_string(m.channel));
        }
    }
    return 0;
}

// Makes the sparse file: header, a hole up to its length, and the markers at
// the offsets their row, separation and pixel give for this line length.
bool makeSparseFile(const std::string& path, int64_t lineLength,
                    const std::vector<Marker>& markers) {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) {
        return false;
    }
    const Bytes header = Header::saverStyle(int32_t(kWidth), int32_t(kHeight)).bytes;
    bool ok = pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
    ok = ok && ftruncate(fd, kHeaderSize + kSeparations * lineLength * kHeight) == 0;
    for (const Marker& m : markers) {
        // Delivered channel 0 (blue) comes from separation 3, channel 2 (red)
        // from separation 1.
        const int64_t separation = 2 - m.channel;
        const off_t offset =
            off_t(kHeaderSize + (m.row * kSeparations + separation) * lineLength + m.pixel);
        ok = ok && pwrite(fd, &m.value, 1, offset) == 1;
    }
    struct stat st {};
    // A file system without holes would have to write gigabytes: skip there.
    ok = ok && fstat(fd, &st) == 0 && int64_t(st.st_blocks) * 512 < (int64_t{64} << 20);
    return close(fd) == 0 && ok;
}

// The last pixel of each line: in the padded file its bytes are the pad bytes,
// delivered as the extra pixel at index width.
std::vector<Marker> markersFor(int64_t pixels) {
    std::vector<Marker> markers;
    uint8_t value = 0x10;
    for (const int32_t row :
         {0, 1, int32_t(kHeight / 2), int32_t(kHeight - 2), int32_t(kHeight - 1)}) {
        for (int channel = 0; channel < 3; ++channel) {
            markers.push_back({row, 0, channel, value++});
            markers.push_back({row, pixels - 1, channel, value++});
        }
    }
    return markers;
}

TEST_F(LargeFileTest, PixelDataBeyondFourGibProbesAndLoadsWithTheRightLineLength) {
    struct Case {
        const char* name;
        int64_t lineLength;
    };
    for (const Case& c : {Case{"exact", kWidth}, Case{"padded", kWidth + 1}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Marker> markers = markersFor(c.lineLength);
        const std::string path = ct::test::tempPath(std::string(c.name) + ".sct");
        if (!makeSparseFile(path, c.lineLength, markers)) {
            remove(path.c_str());
            GTEST_SKIP() << "no cheap sparse file of over 4 GiB in " << path;
        }

        const ct::test::ProbeResult probed = ct::test::probeFile(path);
        const FileInformation& info = probed.info;
        EXPECT_EQ(probed.status, CT_STATUS_SUCCESS);
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        EXPECT_EQ(info.bitsPerPixel, 24);

        // The record comes set up, so that no 4 GiB bitmap is made; rows go
        // to the checking callback only.
        Seen seen;
        seen.markers = &markers;
        BitmapRecord bitmap{};
        bitmap.flags = CT_BITMAP_FLAG_SET_UP;
        bitmap.hostData = &seen;
        LoadRequest load{};
        load.fileName = path.c_str();
        load.bitmap = &bitmap;
        load.rowCallback = checkRow;
        EXPECT_EQ(ct::test::module().load(&load), CT_STATUS_SUCCESS);
        EXPECT_EQ(seen.rows, kHeight);
        EXPECT_TRUE(seen.flagsRight);
        EXPECT_TRUE(seen.orderRight);
        EXPECT_TRUE(seen.wrong.empty())
            << seen.wrong.size() << " markers misplaced, first at " << seen.wrong.front();
        remove(path.c_str());
    }
}

#else

TEST_F(LargeFileTest, PixelDataBeyondFourGibProbesAndLoadsWithTheRightLineLength) {
    GTEST_SKIP() << "sparse files are not made cheaply here";
}

#endif

} // namespace
