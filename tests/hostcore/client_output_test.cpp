// SPDX-License-Identifier: MIT
// A file a host writes itself under the replacement's temporary (ctconv's
// PNG, TIFF and PPM outputs): the temporary, made empty when the name is
// registered, is opened as it is, and one that already holds bytes is emptied
// first, so that a second open never leaves the first one's tail behind and
// the committed file holds exactly what was written last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "hostcore/saver.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;
using ct::client::Failure;

class ClientOutput : public HostTest {};

void writeThrough(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(close(fd), 0);
}

TEST_F(ClientOutput, TheTemporaryHoldsOnlyWhatItsLastOpenWrote) {
    const std::string path = tempPath("out.ppm");
    writeBytes(path, Bytes{'o', 'l', 'd'});
    Failure failure;
    ct::client::Replacement output;
    ASSERT_TRUE(output.begin(path, &failure)) << about(failure);
    ASSERT_NE(output.writtenPath(), path);

    int fd = output.openForWriting(&failure);
    ASSERT_GE(fd, 0) << about(failure);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, 0);
    writeThrough(fd, "the first open's longer text");

    fd = output.openForWriting(&failure);
    ASSERT_GE(fd, 0) << about(failure);
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, 0) << "a temporary that holds bytes is emptied";
    writeThrough(fd, "second");
    EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'})) << "the name is untouched until the commit";

    ASSERT_TRUE(output.commit(&failure)) << about(failure);
    const std::string expected = "second";
    EXPECT_EQ(readBytes(path), Bytes(expected.begin(), expected.end()));
}

} // namespace
