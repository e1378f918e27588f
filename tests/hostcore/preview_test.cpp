// SPDX-License-Identifier: MIT
// The preview call against the full load: CT files built here (gray, RGB and
// CMYK, padded and not, a photo-like picture, fine patterns that alias, noise)
// are loaded whole through the host core's reader, reduced here by a box
// filter over the whole image, and compared byte for byte with the preview.
// The bound is exact equality (a PSNR without limit): the preview is the
// full box reduction, for every size, kind and number of threads.
#include <math.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcore/preview.h"
#include "hostcore/reader.h"
#include "platform/colour/settings.h"
#include "tests/support/host.h"

namespace {

using ct::client::Failure;
using ct::client::PreviewRequest;
using ct::client::PreviewSize;
using ct::client::RowShape;
using ct::test::Bytes;
using ct::test::Header;

// Keeps what a load or a preview hands over.
class KeepingSink : public ct::client::RowSink {
public:
    bool begin(const RowShape& shape, Failure*) override {
        shape_ = shape;
        ++begins_;
        rows_.clear();
        return true;
    }
    bool row(int32_t index, const uint8_t* pixels, Failure* failure) override {
        if (index != static_cast<int32_t>(rows_.size())) {
            return ct::client::fail(failure, ct::client::FailureKind::Failed, "", "out of order");
        }
        rows_.emplace_back(pixels,
                           pixels + static_cast<size_t>(shape_.width) * shape_.bytesPerPixel);
        return true;
    }
    RowShape shape_;
    int begins_ = 0;
    std::vector<Bytes> rows_;
};

// The box reduction of whole rows of `bytes` bytes a pixel, summed over the
// whole image at once: pixel (x, y) the rounded mean of the source pixels (c,
// r) with floor(c * w / W) = x and floor(r * h / H) = y.
std::vector<Bytes> boxReference(const std::vector<Bytes>& rows, int32_t sourceWidth, int32_t bytes,
                                int32_t width, int32_t height) {
    const int64_t sourceHeight = static_cast<int64_t>(rows.size());
    std::vector<uint64_t> sums(static_cast<size_t>(width) * height * bytes, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(width) * height, 0);
    for (int64_t r = 0; r < sourceHeight; ++r) {
        const int64_t y = r * height / sourceHeight;
        for (int64_t c = 0; c < sourceWidth; ++c) {
            const size_t at = static_cast<size_t>(y * width + c * width / sourceWidth);
            ++counts[at];
            for (int32_t k = 0; k < bytes; ++k) {
                sums[at * bytes + k] += rows[static_cast<size_t>(r)][c * bytes + k];
            }
        }
    }
    std::vector<Bytes> out(static_cast<size_t>(height), Bytes(static_cast<size_t>(width) * bytes));
    for (size_t i = 0; i < sums.size(); ++i) {
        const uint64_t count = counts[i / bytes];
        out[i / (static_cast<size_t>(width) * bytes)][i % (static_cast<size_t>(width) * bytes)] =
            static_cast<uint8_t>((sums[i] + count / 2) / count);
    }
    return out;
}

// The peak signal-to-noise ratio of b against a in dB (infinity when equal).
double psnr(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
    double squares = 0;
    size_t count = 0;
    for (size_t y = 0; y < a.size() && y < b.size(); ++y) {
        for (size_t i = 0; i < a[y].size() && i < b[y].size(); ++i) {
            const double d = double(a[y][i]) - double(b[y][i]);
            squares += d * d;
            ++count;
        }
    }
    return squares == 0 ? INFINITY : 10 * log10(255.0 * 255.0 / (squares / double(count)));
}

// Sample s of pixel (x, y) of a picture.
using Picture = std::function<uint8_t(int32_t x, int32_t y, int32_t s)>;

struct Content {
    const char* what;
    Picture sample;
};

const Content kContents[] = {
    // Smooth shading with a little grain, as a scanned photograph.
    {"a photo-like picture",
     [](int32_t x, int32_t y, int32_t s) {
         const double v = 128 + 60 * sin(x * 0.021 + s) * cos(y * 0.017 - s) +
                          30 * sin((x + y) * 0.005) + ((x * 7919 + y * 104729 + s) % 9) - 4;
         return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
     }},
    // One-pixel stripes both ways and a zone plate: what a reduction that
    // skips rows or columns aliases.
    {"fine stripes and a zone plate",
     [](int32_t x, int32_t y, int32_t s) {
         if (s == 0) {
             return static_cast<uint8_t>(y % 2 == 0 ? 255 : 0);
         }
         if (s == 1) {
             return static_cast<uint8_t>((x + y) % 2 == 0 ? 250 : 5);
         }
         const double r = double(x) * x + double(y) * y;
         return static_cast<uint8_t>(127.5 + 127.5 * cos(r * 0.05));
     }},
    {"noise",
     [](int32_t x, int32_t y, int32_t s) {
         uint32_t state = static_cast<uint32_t>(x) * 73856093u ^
                          static_cast<uint32_t>(y) * 19349663u ^
                          static_cast<uint32_t>(s) * 83492791u ^ 0x9E3779B9u;
         return static_cast<uint8_t>(ct::test::nextRandom(state) >> 7);
     }},
};

// A file of the picture: `separations` lines a row, each `width` samples and
// a pad byte when `pad`.
std::string writePicture(const std::string& name, int32_t width, int32_t height,
                         int32_t separations, bool pad, const Picture& sample) {
    Header header = Header::saverStyle(width, height, separations);
    header.set(1027, separations == 1 ? 8 : separations == 4 ? 15 : 7);
    const int32_t line = width + (pad ? 1 : 0);
    Bytes pixels;
    pixels.reserve(static_cast<size_t>(line) * height * separations);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t s = 0; s < separations; ++s) {
            for (int32_t x = 0; x < width; ++x) {
                pixels.push_back(sample(x, y, s));
            }
            if (pad) {
                pixels.push_back(0x5A);
            }
        }
    }
    const std::string path = ct::test::tempPath(name);
    ct::test::writeBytes(path, ct::test::fileBytes(header, pixels));
    return path;
}

// The full load, through the reader as every host loads.
KeepingSink loadWhole(const std::string& path) {
    KeepingSink sink;
    ct::client::Reader reader(ct::test::module());
    Failure failure;
    EXPECT_TRUE(reader.open(path, &failure) && reader.check({}, &failure) &&
                reader.load(&sink, &failure))
        << failure.words;
    return sink;
}

KeepingSink preview(const std::string& path, const PreviewRequest& request) {
    KeepingSink sink;
    Failure failure;
    EXPECT_TRUE(ct::client::readPreview(ct::test::module(), path, request, &sink, &failure))
        << failure.words;
    return sink;
}

struct Size {
    const char* what;
    int32_t sourceWidth, sourceHeight, boxWidth, boxHeight;
    bool exact;
};

const Size kSizes[] = {
    {"halves that divide evenly", 8, 6, 4, 3, true},
    {"sizes that do not divide", 7, 5, 3, 2, true},
    {"odd sizes both ways", 13, 11, 5, 7, true},
    {"one less than the image", 9, 9, 8, 8, true},
    {"only the width reduced", 10, 4, 3, 4, true},
    {"only the height reduced", 5, 9, 5, 2, true},
    {"to one pixel", 9, 7, 1, 1, true},
    {"a one-pixel-wide image", 1, 9, 1, 4, true},
    {"a wide stripe of odd width", 257, 3, 10, 1, true},
    {"a box, the width limiting", 301, 203, 64, 64, false},
    {"a box, the height limiting", 97, 311, 50, 50, false},
    // More source rows to a preview row than a 16-bit column sum holds.
    {"600 rows to one", 33, 600, 4, 1, true},
    // Sixteen source columns or more to a preview column: lines are summed
    // across first, in pieces of 16 and a shorter last piece.
    {"ranges of 16 columns", 64, 6, 4, 2, true},
    {"uneven ranges of 29 and 30 columns", 203, 9, 7, 3, true},
    {"ranges of 150 columns", 601, 5, 4, 5, true},
};

class PreviewTest : public ct::test::HostTest {};

TEST_F(PreviewTest, IsTheBoxReductionOfTheFullLoadForEveryKindSizeAndThreadCount) {
    for (const Content& content : kContents) {
        for (const int32_t separations : {1, 3, 4}) {
            for (const bool pad : {false, true}) {
                for (const Size& size : kSizes) {
                    SCOPED_TRACE(std::string(content.what) + ", " + size.what + ", " +
                                 std::to_string(separations) + " separations" +
                                 (pad ? ", padded" : ""));
                    const std::string path =
                        writePicture("preview.sct", size.sourceWidth, size.sourceHeight,
                                     separations, pad, content.sample);
                    const KeepingSink whole = loadWhole(path);
                    ASSERT_EQ(whole.rows_.size(), static_cast<size_t>(size.sourceHeight));
                    PreviewRequest request;
                    request.width = size.boxWidth;
                    request.height = size.boxHeight;
                    request.exact = size.exact;
                    const PreviewSize expected =
                        ct::client::previewSize(size.sourceWidth, size.sourceHeight, request);
                    const std::vector<Bytes> reference =
                        boxReference(whole.rows_, size.sourceWidth, whole.shape_.bytesPerPixel,
                                     expected.width, expected.height);
                    for (const int32_t threads : {1, 3}) {
                        SCOPED_TRACE(std::to_string(threads) + " threads");
                        request.threads = threads;
                        const KeepingSink got = preview(path, request);
                        EXPECT_EQ(got.begins_, 1);
                        EXPECT_EQ(got.shape_.width, expected.width);
                        EXPECT_EQ(got.shape_.height, expected.height);
                        EXPECT_EQ(got.shape_.bytesPerPixel, whole.shape_.bytesPerPixel);
                        EXPECT_EQ(got.shape_.separations, separations);
                        ASSERT_EQ(got.rows_, reference) << "PSNR " << psnr(reference, got.rows_);
                    }
                }
            }
        }
    }
}

// CMYK through the colour path of the full load: under an ICC setting of
// the calling thread, the preview is that load's box reduction too (and
// differs from the device formula's).
TEST_F(PreviewTest, ConvertsCmykUnderTheCallingThreadsColourSettings) {
#if defined(CT_TEST_HAVE_LCMS2)
    const std::string path = writePicture("preview-icc.sct", 61, 47, 4, false, kContents[0].sample);
    PreviewRequest request;
    request.width = 16;
    request.height = 16;
    request.threads = 2;
    const KeepingSink device = preview(path, request);
    char reason[256] = {};
    CtColourSettings* icc = colourSettingsIcc(
        CT_TEST_CMYK_PROFILE, nullptr, CT_COLOUR_INTENT_PERCEPTUAL, 0, reason, sizeof reason);
    ASSERT_NE(icc, nullptr) << reason;
    colourSetThread(icc);
    const KeepingSink whole = loadWhole(path);
    const KeepingSink got = preview(path, request);
    colourSetThread(nullptr);
    colourSettingsFree(icc);
    const std::vector<Bytes> reference =
        boxReference(whole.rows_, 61, 4, got.shape_.width, got.shape_.height);
    EXPECT_EQ(got.rows_, reference);
    EXPECT_NE(got.rows_, device.rows_);
#else
    GTEST_SKIP() << "no ICC support in this build";
#endif
}

// A size that does not reduce is the full load; a file cut short goes
// through the module when allowed, and is refused as the reader refuses it
// otherwise.
TEST_F(PreviewTest, FullSizesCutFilesAndRefusals) {
    const std::string path =
        writePicture("preview-edge.sct", 20, 10, 3, false, kContents[2].sample);
    const KeepingSink whole = loadWhole(path);
    for (const auto& box :
         {std::pair{0, 0}, std::pair{20, 10}, std::pair{40, 40}, std::pair{-1, 5}}) {
        PreviewRequest request;
        request.width = box.first;
        request.height = box.second;
        EXPECT_EQ(preview(path, request).rows_, whole.rows_) << box.first << "x" << box.second;
    }

    Bytes bytes = ct::test::readBytes(path);
    bytes.resize(bytes.size() - 150);
    const std::string cut = ct::test::tempPath("preview-cut.sct");
    ct::test::writeBytes(cut, bytes);
    PreviewRequest request;
    request.width = 5;
    request.height = 5;
    KeepingSink refused;
    Failure failure;
    EXPECT_FALSE(ct::client::readPreview(ct::test::module(), cut, request, &refused, &failure));
    EXPECT_EQ(failure.words, "truncated pixel data: 450 of 600 bytes");
    EXPECT_EQ(refused.begins_, 0);

    request.limits.allowTruncated = true;
    KeepingSink cutWhole;
    {
        ct::client::Reader reader(ct::test::module());
        Failure f;
        ASSERT_TRUE(reader.open(cut, &f) && reader.check(request.limits, &f) &&
                    reader.load(&cutWhole, &f));
    }
    const KeepingSink got = preview(cut, request);
    EXPECT_EQ(got.shape_.width, 5);
    EXPECT_EQ(got.shape_.height, 3);
    EXPECT_EQ(got.rows_, boxReference(cutWhole.rows_, 20, 3, 5, 3));

    Failure missing;
    KeepingSink none;
    EXPECT_FALSE(ct::client::readPreview(ct::test::module(), ct::test::tempPath("absent.sct"),
                                         request, &none, &missing));
    EXPECT_EQ(missing.words, "cannot open: No such file or directory");
}

// A sink that refuses stops the preview with its own words, on one thread
// or several, and nothing is left open.
TEST_F(PreviewTest, ASinkThatRefusesStopsIt) {
    class Refusing : public KeepingSink {
    public:
        explicit Refusing(bool atBegin) : atBegin_(atBegin) {}
        bool begin(const RowShape& shape, Failure* failure) override {
            KeepingSink::begin(shape, failure);
            return !atBegin_ ||
                   ct::client::fail(failure, ct::client::FailureKind::Memory, "", "no room");
        }
        bool row(int32_t index, const uint8_t* pixels, Failure* failure) override {
            return index < 2
                       ? KeepingSink::row(index, pixels, failure)
                       : ct::client::fail(failure, ct::client::FailureKind::Failed, "", "enough");
        }
        bool atBegin_;
    };
    const std::string path =
        writePicture("preview-refused.sct", 40, 30, 4, true, kContents[0].sample);
    for (const bool atBegin : {true, false}) {
        for (const int32_t threads : {1, 2}) {
            Refusing sink(atBegin);
            PreviewRequest request;
            request.width = 8;
            request.height = 8;
            request.threads = threads;
            Failure failure;
            EXPECT_FALSE(
                ct::client::readPreview(ct::test::module(), path, request, &sink, &failure));
            EXPECT_EQ(failure.words, atBegin ? "no room" : "enough");
        }
    }
}

// The preview of bytes handed over in pieces, as gdk-pixbuf hands a loader
// a file: the same as the preview of the file, whatever the pieces, for
// files padded, unpadded and with stray bytes after their pixels; a file cut
// short is refused in the reader's words.
TEST_F(PreviewTest, OfStreamedBytesIsThePreviewOfTheFile) {
    for (const int32_t separations : {1, 3, 4}) {
        for (const int extra : {0, 1, 7}) { // 0: exact; 1: stray bytes; 7: padded
            SCOPED_TRACE(std::to_string(separations) + " separations, extra " +
                         std::to_string(extra));
            const bool pad = extra == 7;
            const std::string path =
                writePicture("preview-stream.sct", 37, 29, separations, pad, kContents[2].sample);
            Bytes bytes = ct::test::readBytes(path);
            if (extra == 1) {
                bytes.push_back(9);
                ct::test::writeBytes(path, bytes);
            }
            ct::client::Reader reader(ct::test::module());
            Failure failure;
            ASSERT_TRUE(reader.open(path, &failure)) << failure.words;
            // 9 columns: summed down first; 2 (18 columns each): across.
            for (const int32_t width : {9, 2}) {
                PreviewRequest request;
                request.width = width;
                request.height = 5;
                request.exact = true;
                const KeepingSink expected = preview(path, request);
                ASSERT_TRUE(ct::client::PreviewStream::streams(37, 29, request));
                for (const size_t piece :
                     {size_t{1}, size_t{7}, size_t{36}, size_t{64}, size_t{100000}}) {
                    ct::client::PreviewStream stream;
                    ASSERT_TRUE(stream.start(reader.shape(), request, path, &failure))
                        << failure.words;
                    for (size_t at = 2048; at < bytes.size(); at += piece) {
                        ASSERT_TRUE(stream.add(bytes.data() + at,
                                               std::min(piece, bytes.size() - at), &failure));
                    }
                    KeepingSink got;
                    ASSERT_TRUE(stream.finish(&got, &failure)) << failure.words;
                    EXPECT_EQ(got.rows_, expected.rows_) << "pieces of " << piece;
                    EXPECT_EQ(got.shape_.separations, separations);
                }
            }
            PreviewRequest request;
            request.width = 9;
            request.height = 5;
            request.exact = true;
            ct::client::PreviewStream cut;
            ASSERT_TRUE(cut.start(reader.shape(), request, path, &failure));
            ASSERT_TRUE(cut.add(bytes.data() + 2048, 100, &failure));
            KeepingSink none;
            EXPECT_FALSE(cut.finish(&none, &failure));
            EXPECT_EQ(failure.words, "truncated pixel data: 100 of " +
                                         std::to_string(37 * 29 * separations) + " bytes");
            EXPECT_EQ(none.begins_, 0);
        }
    }
    PreviewRequest whole;
    EXPECT_FALSE(ct::client::PreviewStream::streams(37, 29, whole));
}

// A CMYK stream of more bytes than its readings hold at once, handed over in
// gdk-pixbuf's pieces and in odd ones, padded and not: the preview of the
// file, at a size summed down and at one summed across.
TEST_F(PreviewTest, OfALargeStreamedCmykFileIsThePreviewOfTheFile) {
    for (const bool pad : {false, true}) {
        const std::string path =
            writePicture("preview-stream-large.sct", 801, 700, 4, pad, kContents[0].sample);
        const Bytes bytes = ct::test::readBytes(path);
        ct::client::Reader reader(ct::test::module());
        Failure failure;
        ASSERT_TRUE(reader.open(path, &failure)) << failure.words;
        for (const int32_t width : {300, 40}) {
            PreviewRequest request;
            request.width = width;
            request.height = 30;
            request.exact = true;
            const KeepingSink expected = preview(path, request);
            for (const size_t piece : {size_t{65536}, size_t{100003}}) {
                SCOPED_TRACE("pad " + std::to_string(pad) + ", width " + std::to_string(width) +
                             ", pieces of " + std::to_string(piece));
                ct::client::PreviewStream stream;
                ASSERT_TRUE(stream.start(reader.shape(), request, path, &failure)) << failure.words;
                for (size_t at = 2048; at < bytes.size(); at += piece) {
                    ASSERT_TRUE(stream.add(bytes.data() + at, std::min(piece, bytes.size() - at),
                                           &failure));
                }
                KeepingSink got;
                ASSERT_TRUE(stream.finish(&got, &failure)) << failure.words;
                EXPECT_EQ(got.rows_, expected.rows_);
            }
        }
        // A stream left unfinished gives everything back (its threads too).
        ct::client::PreviewStream left;
        PreviewRequest request;
        request.width = 40;
        request.height = 30;
        request.exact = true;
        ASSERT_TRUE(left.start(reader.shape(), request, path, &failure));
        ASSERT_TRUE(left.add(bytes.data() + 2048, bytes.size() / 2, &failure));
    }
}

TEST(PreviewSize, FitsTheBoxKeepingTheProportions) {
    const struct {
        int32_t width, height, boxWidth, boxHeight;
        PreviewSize fit;
    } cases[] = {
        {8000, 6000, 256, 256, {256, 192}},
        {6000, 8000, 256, 256, {192, 256}},
        {8000, 6000, 512, 100, {133, 100}},
        {100, 50, 256, 256, {100, 50}},
        {100, 50, 100, 10, {20, 10}},
        {10000, 1, 256, 256, {256, 1}},
        {1, 10000, 256, 256, {1, 256}},
        {300, 200, 0, 0, {300, 200}},
        {300, 200, -5, 40, {300, 200}},
        {301, 203, 64, 64, {64, 43}},
        {INT32_MAX, INT32_MAX - 1, 2, 2, {2, 2}},
    };
    for (const auto& c : cases) {
        const PreviewSize got = ct::client::fitPreview(c.width, c.height, c.boxWidth, c.boxHeight);
        EXPECT_EQ(got.width, c.fit.width) << c.width << "x" << c.height << " in " << c.boxWidth;
        EXPECT_EQ(got.height, c.fit.height) << c.width << "x" << c.height << " in " << c.boxWidth;
    }
    PreviewRequest exact;
    exact.exact = true;
    exact.width = 300;
    exact.height = 10;
    EXPECT_EQ(ct::client::previewSize(8000, 6000, exact).width, 300);
    EXPECT_EQ(ct::client::previewSize(8000, 6000, exact).height, 10);
    exact.width = 9000; // larger one way: the full size
    EXPECT_EQ(ct::client::previewSize(8000, 6000, exact).width, 8000);
    EXPECT_EQ(ct::client::previewSize(8000, 6000, exact).height, 6000);
}

} // namespace
