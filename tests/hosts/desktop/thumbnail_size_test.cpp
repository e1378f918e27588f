// SPDX-License-Identifier: MIT
// The loader at the size its caller asks for, as gdk_pixbuf_new_from_file_at_scale
// and the thumbnailer ask: a smaller size comes out reduced as the rows
// stream, each pixel the rounded mean of the pixels it covers, within one
// level of a box filter of the full image; the full size gives exactly the
// full load's bytes; a size larger in any direction is the full image scaled
// by gdk-pixbuf. After each case the kernel holds nothing more than
// before, no descriptor is left open and no spool file is left behind.
#include <string>
#include <vector>

#include "tests/hosts/desktop/support.h"

namespace ct::test::desktop {
namespace {

class ThumbnailSize : public ::testing::Test {
protected:
    void SetUp() override {
        CT_NEED(needMimeDatabase());
        CT_NEED(needLoaderCache());
        // The first load loads the module, which keeps a block for the thread
        // that loaded it; the counts are taken after it.
        const std::string warm = tempPath("warm-up.sct");
        writeBytes(warm, pattern(3, 2, false, false).fileBytes());
        GdkPixbuf* pixbuf = load(warm, -1, -1);
        ASSERT_NE(pixbuf, nullptr);
        g_object_unref(pixbuf);
        before_ = LiveCounts::now();
        descriptors_ = openDescriptors();
        ready_ = true;
    }

    void TearDown() override {
        if (!ready_) {
            return;
        }
        EXPECT_EQ(LiveCounts::now(), before_) << "the kernel holds something the loader left";
        EXPECT_EQ(openDescriptors(), descriptors_) << "a descriptor was left open";
        EXPECT_EQ(leftSpoolFiles(), std::vector<std::string>{});
    }

    // The file at width x height (-1 -1: as gdk_pixbuf_new_from_file), the
    // aspect not kept.
    static GdkPixbuf* load(const std::string& path, int width, int height) {
        GError* error = nullptr;
        GdkPixbuf* pixbuf = width < 0 ? gdk_pixbuf_new_from_file(path.c_str(), &error)
                                      : gdk_pixbuf_new_from_file_at_scale(path.c_str(), width,
                                                                          height, FALSE, &error);
        if (pixbuf == nullptr) {
            ADD_FAILURE() << path << ": " << (error != nullptr ? error->message : "no error");
        }
        g_clear_error(&error);
        return pixbuf;
    }

    LiveCounts before_;
    int descriptors_ = 0;
    bool ready_ = false;
};

// The box filter of a full pixbuf: column c to floor(c * w / W), row r to
// floor(r * h / H), each pixel the rounded mean of its sources.
std::vector<Rgb> boxFiltered(const GdkPixbuf* full, int width, int height) {
    const int sourceWidth = gdk_pixbuf_get_width(full);
    const int sourceHeight = gdk_pixbuf_get_height(full);
    std::vector<uint64_t> sums(static_cast<size_t>(width) * height * 3, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(width) * height, 0);
    for (int r = 0; r < sourceHeight; ++r) {
        const int y = static_cast<int>(int64_t{r} * height / sourceHeight);
        for (int c = 0; c < sourceWidth; ++c) {
            const int x = static_cast<int>(int64_t{c} * width / sourceWidth);
            const size_t at = static_cast<size_t>(y) * width + x;
            const Rgb p = pixelAt(full, c, r);
            ++counts[at];
            for (size_t k = 0; k < 3; ++k) {
                sums[at * 3 + k] += p[k];
            }
        }
    }
    std::vector<Rgb> out(counts.size());
    for (size_t i = 0; i < out.size(); ++i) {
        for (size_t k = 0; k < 3; ++k) {
            out[i][k] = static_cast<uint8_t>((sums[i * 3 + k] + counts[i] / 2) / counts[i]);
        }
    }
    return out;
}

// The first pixel more than one level off the reference, in words, or empty.
std::string compareWithin1(const GdkPixbuf* reduced, const std::vector<Rgb>& reference, int width) {
    for (size_t i = 0; i < reference.size(); ++i) {
        const int x = static_cast<int>(i % width);
        const int y = static_cast<int>(i / width);
        const Rgb got = pixelAt(reduced, x, y);
        for (size_t k = 0; k < 3; ++k) {
            const int d = int{got[k]} - int{reference[i][k]};
            if (d > 1 || d < -1) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                       std::to_string(k) + " is " + std::to_string(got[k]) + ", the box filter " +
                       std::to_string(reference[i][k]);
            }
        }
    }
    return std::string();
}

struct SizeCase {
    const char* what;
    int32_t width, height; // the image's
    bool cmyk, padded;
    int asksWidth, asksHeight;
};

TEST_F(ThumbnailSize, SmallerSizesAreTheBoxFilterOfTheFullImage) {
    const SizeCase cases[] = {
        {"halves that divide evenly", 64, 48, false, false, 32, 24},
        {"an eighth that divides evenly", 64, 48, true, false, 8, 6},
        {"sizes that do not divide", 37, 21, false, false, 10, 7},
        {"odd sizes, padded CMYK", 37, 21, true, true, 9, 5},
        {"only the height smaller", 37, 21, false, true, 37, 4},
        {"to one pixel", 37, 21, false, false, 1, 1},
        {"a one-column image", 1, 9, true, false, 1, 4},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("x.sct");
        writeBytes(path, pattern(c.width, c.height, c.cmyk, c.padded).fileBytes());
        GdkPixbuf* full = load(path, -1, -1);
        GdkPixbuf* reduced = load(path, c.asksWidth, c.asksHeight);
        ASSERT_NE(full, nullptr);
        ASSERT_NE(reduced, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(reduced), c.asksWidth);
        EXPECT_EQ(gdk_pixbuf_get_height(reduced), c.asksHeight);
        EXPECT_EQ(gdk_pixbuf_get_n_channels(reduced), 3);
        EXPECT_EQ(
            compareWithin1(reduced, boxFiltered(full, c.asksWidth, c.asksHeight), c.asksWidth), "");
        g_object_unref(reduced);
        g_object_unref(full);
    }
}

// Bytes of a pixbuf's rows, without the padding at the end of each.
Bytes rowBytes(const GdkPixbuf* pixbuf) {
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t line = static_cast<size_t>(gdk_pixbuf_get_width(pixbuf)) *
                        static_cast<size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    Bytes bytes;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        const guchar* row = pixels + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
        bytes.insert(bytes.end(), row, row + line);
    }
    return bytes;
}

// The image's own size gives the full load byte for byte; a size larger in
// any direction gives the full image as gdk-pixbuf scales it, exactly as if
// the loader had ignored the request.
TEST_F(ThumbnailSize, OtherSizesLoadTheFullImage) {
    const SizeCase cases[] = {
        {"the full size", 37, 21, false, true, 37, 21},
        {"the full size, CMYK", 64, 48, true, false, 64, 48},
        {"a one-pixel image at its size", 1, 1, false, false, 1, 1},
        {"wider, though lower", 37, 21, false, false, 40, 10},
        {"higher, though narrower", 37, 21, true, false, 10, 30},
        {"larger both ways", 8, 6, false, false, 16, 12},
        {"a one-pixel image made larger", 1, 1, false, false, 3, 2},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("x.sct");
        writeBytes(path, pattern(c.width, c.height, c.cmyk, c.padded).fileBytes());
        GdkPixbuf* full = load(path, -1, -1);
        GdkPixbuf* asked = load(path, c.asksWidth, c.asksHeight);
        ASSERT_NE(full, nullptr);
        ASSERT_NE(asked, nullptr);
        GdkPixbuf* scaled =
            c.asksWidth == c.width && c.asksHeight == c.height
                ? GDK_PIXBUF(g_object_ref(full))
                : gdk_pixbuf_scale_simple(full, c.asksWidth, c.asksHeight, GDK_INTERP_BILINEAR);
        ASSERT_NE(scaled, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(asked), c.asksWidth);
        EXPECT_EQ(gdk_pixbuf_get_height(asked), c.asksHeight);
        EXPECT_EQ(rowBytes(asked), rowBytes(scaled));
        g_object_unref(scaled);
        g_object_unref(asked);
        g_object_unref(full);
    }
}

} // namespace
} // namespace ct::test::desktop
