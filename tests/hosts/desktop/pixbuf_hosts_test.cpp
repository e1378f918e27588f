// SPDX-License-Identifier: MIT
// The three hosts of the module given the same damaged files: ctconv, the
// Python package and the gdk-pixbuf loader read through one host core, so a
// refusal is the same words from each.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hosts/desktop/support.h"

namespace {

using namespace ct::test;
using namespace ct::test::desktop;
using namespace ct::test::layout;

Bytes rgbFile() {
    return fileBytes(Header::saverStyle(40, 30), Bytes(40 * 30 * 3, 0x5A));
}

Bytes withByte(size_t offset, uint8_t value) {
    Bytes bytes = rgbFile();
    bytes.at(offset) = value;
    return bytes;
}

Bytes withTag(const char* tag) {
    Bytes bytes = rgbFile();
    bytes.at(kTag) = static_cast<uint8_t>(tag[0]);
    bytes.at(kTag + 1) = static_cast<uint8_t>(tag[1]);
    return bytes;
}

Bytes cutTo(size_t size) {
    Bytes bytes = rgbFile();
    bytes.resize(size);
    return bytes;
}

struct SameWordsCase {
    const char* name;
    Bytes (*bytes)(); // null: a FIFO
    const char* words;
};

const SameWordsCase kCases[] = {
    {"NoPixels", [] { return Header::saverStyle(0, 30).bytes; },
     "the header gives no pixels (width 0, height 30)"},
    {"CutPixelData",
     [] {
         Bytes bytes = rgbFile();
         bytes.resize(bytes.size() - 1000);
         return bytes;
     },
     "truncated pixel data: 2600 of 3600 bytes"},
    // Gray (one-separation) files are read by every host; five separations
    // are refused by all of them.
    {"FiveSeparations", [] { return withByte(kSeparationCount, 5); },
     "a file of 5 separations: only gray, RGB and CMYK files are read"},
    {"BadMask", [] { return withByte(kMaskSecond, 0); }, "a bad separation mask"},
    // Files of the family's other types, and files too short to tell: one
    // table of words in the host core.
    {"Linework", [] { return withTag("LW"); },
     "a linework (LW) file: only continuous-tone (CT) files are read"},
    {"OtherType", [] { return withTag("QZ"); }, "a file of type QZ"},
    {"TooShort", [] { return cutTo(81); }, "too short to be a CT file (81 bytes)"},
    {"CutHeader", [] { return cutTo(2000); }, "truncated header"},
    {"NotRegular", nullptr, "not a regular file"},
};

// Python's words for a read of the file: str() of what it raises.
std::string pythonWords(const std::string& path) {
    const std::string script = "import sys, ctfilter\n"
                               "try:\n"
                               "    ctfilter.read(sys.argv[1])\n"
                               "except Exception as e:\n"
                               "    print(str(e))\n";
    const Ran ran = run({CT_TEST_PYTHON, "-c", script, path});
    EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    return ran.out;
}

class SameWords : public ::testing::TestWithParam<SameWordsCase> {};

TEST_P(SameWords, FromEveryHost) {
    const SameWordsCase& c = GetParam();
    const std::string path = tempPath("damaged.sct");
    if (c.bytes != nullptr) {
        writeBytes(path, c.bytes());
    } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }

    const Ran ctconv = run({CT_CTCONV_PATH, "decode", path, tempPath("out.png")});
    EXPECT_TRUE(ctconv.exited && ctconv.status == 1) << ctconv.describe();
    EXPECT_EQ(ctconv.err, "ctconv: " + path + ": " + c.words + "\n");

    if (access(CT_TEST_PYTHON, X_OK) == 0) {
        EXPECT_EQ(pythonWords(path), path + ": " + c.words + "\n");
    } else {
        ADD_FAILURE() << "no Python package at " << CT_TEST_PYTHON;
    }

    // The loader is handed bytes by gdk-pixbuf, never a name: a FIFO is not
    // its to refuse (gdk-pixbuf itself would wait for a writer).
    if (c.bytes == nullptr) {
        return;
    }
    CT_NEED(needMimeDatabase());
    CT_NEED(needLoaderCache());
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    // gdk-pixbuf puts "Failed to load image NAME: " before the loader's words.
    const std::string message = error->message;
    const std::string loaders = std::string(": Scitex CT image: ") + c.words;
    EXPECT_TRUE(message.size() >= loaders.size() &&
                message.compare(message.size() - loaders.size(), loaders.size(), loaders) == 0)
        << message;
    g_clear_error(&error);
    if (pixbuf != nullptr) {
        g_object_unref(pixbuf);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SameWords, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
