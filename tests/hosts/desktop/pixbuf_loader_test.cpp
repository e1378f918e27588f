// SPDX-License-Identifier: MIT
// The loader inside this process, as a GTK program uses it: whole files,
// bytes handed over piece by piece, the size alone, damaged files and loads
// on several threads. After each case the kernel holds nothing more than
// before, no descriptor is left open and no spool file is left behind.
#include <string>
#include <thread>
#include <vector>

#include "tests/hosts/desktop/support.h"

namespace ct::test::desktop {
namespace {

class PixbufLoader : public ::testing::Test {
protected:
    void SetUp() override {
        CT_NEED(needMimeDatabase());
        CT_NEED(needLoaderCache());
        // The first load loads the module, which keeps a block for the thread
        // that loaded it; the counts are taken after it.
        const std::string warm = tempPath("warm-up.sct");
        writeBytes(warm, pattern(3, 2, false, false).fileBytes());
        GdkPixbuf* pixbuf = load(warm);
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

    static GdkPixbuf* load(const std::string& path, GError** error = nullptr) {
        GError* local = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), error ? error : &local);
        if (pixbuf == nullptr && error == nullptr) {
            ADD_FAILURE() << path << ": " << (local ? local->message : "no error");
        }
        g_clear_error(&local);
        return pixbuf;
    }

    LiveCounts before_;
    int descriptors_ = 0;
    bool ready_ = false;
};

struct FileCase {
    const char* name;
    int32_t width;
    int32_t height;
    bool cmyk;
    bool padded;
};
// Test names and messages show the case's name.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class PixbufLoaderFiles : public PixbufLoader, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PixbufLoaderFiles, GivesEveryPixel) {
    const FileCase& c = GetParam();
    const Image image = pattern(c.width, c.height, c.cmyk, c.padded);
    const std::string path = tempPath("x.sct");
    writeBytes(path, image.fileBytes());
    GdkPixbuf* pixbuf = load(path);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    EXPECT_EQ(comparePixels(pixbuf, image), "");
    g_object_unref(pixbuf);
}

INSTANTIATE_TEST_SUITE_P(Files, PixbufLoaderFiles,
                         ::testing::Values(FileCase{"Rgb", 64, 48, false, false},
                                           FileCase{"Cmyk", 64, 48, true, false},
                                           FileCase{"OddWidthRgb", 37, 21, false, false},
                                           FileCase{"OddWidthPaddedRgb", 37, 21, false, true},
                                           FileCase{"OddWidthPaddedCmyk", 37, 21, true, true},
                                           FileCase{"OnePixel", 1, 1, false, false},
                                           FileCase{"OneColumnCmyk", 1, 9, true, false}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return info.param.name;
                         });

// The image's resolution, as the probe reports it, becomes the pixbuf's
// "x-dpi" and "y-dpi" options (as PNG and JPEG loaders do).
TEST_F(PixbufLoader, GivesTheResolutionAsDpiOptions) {
    const std::string path = tempPath("x.sct");
    writeBytes(path, quadrants(512, 400, false, false).fileBytes());
    GdkPixbuf* pixbuf = load(path);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf, "x-dpi"), "3810");
    EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf, "y-dpi"), "3810");
    g_object_unref(pixbuf);
}

// The exact resolution to the nearest whole pixel per inch (the probe's
// truncation would give 299 for 200 pixels over 0.66666667 inch), and none
// when the header's physical sizes give none.
TEST_F(PixbufLoader, GivesTheExactResolutionOrNone) {
    struct Case {
        const char* sizes;
        const char* dpi; // null: no option
    };
    const Case cases[] = {
        {"+.66666667E+00+.66666667E+00", "300"},
        {"+-.6666666E+00+-.6666666E+00", nullptr},
    };
    for (const Case& c : cases) {
        Header header = Header::saverStyle(200, 200);
        header.set(1024, 1).text(1028, c.sizes);
        const std::string path = tempPath("dpi.sct");
        writeBytes(path, fileBytes(header, Bytes(3 * 200 * 200, 9)));
        GdkPixbuf* pixbuf = load(path);
        ASSERT_NE(pixbuf, nullptr);
        const gchar* x = gdk_pixbuf_get_option(pixbuf, "x-dpi");
        if (c.dpi == nullptr) {
            EXPECT_EQ(x, nullptr) << c.sizes;
        } else {
            EXPECT_STREQ(x, c.dpi) << c.sizes;
            EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf, "y-dpi"), c.dpi);
        }
        g_object_unref(pixbuf);
    }
}

// The scan direction becomes gdk-pixbuf's "orientation" option (as the JPEG
// loader gives EXIF's), which viewers apply, and the name field the
// "tEXt::Title" option (as the PNG loader gives a Title chunk).
TEST_F(PixbufLoader, GivesTheScanDirectionAndNameAsOptions) {
    struct Case {
        uint8_t direction;
        const char* name;
        const char* orientation; // null: no option
        bool swapped;            // the applied orientation swaps width and height
    };
    const Case cases[] = {
        {0, "", nullptr, false}, {6, "Scan 12", "6", true}, {1, "", "4", false},
        {5, "", "8", true},      {9, "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        Header header = Header::saverStyle(6, 4);
        header.set(1080, c.direction).text(0, c.name);
        const std::string path = tempPath("turned.sct");
        writeBytes(path, fileBytes(header, Bytes(3 * 6 * 4, 9)));
        GdkPixbuf* pixbuf = load(path);
        ASSERT_NE(pixbuf, nullptr);
        const gchar* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
        if (c.orientation == nullptr) {
            EXPECT_EQ(orientation, nullptr);
        } else {
            EXPECT_STREQ(orientation, c.orientation);
        }
        const gchar* title = gdk_pixbuf_get_option(pixbuf, "tEXt::Title");
        EXPECT_STREQ(title == nullptr ? "" : title, c.name);
        GdkPixbuf* applied = gdk_pixbuf_apply_embedded_orientation(pixbuf);
        ASSERT_NE(applied, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(applied), c.swapped ? 4 : 6);
        g_object_unref(applied);
        g_object_unref(pixbuf);
    }
}

// A gray (one-separation) file, padded or not, becomes an RGB pixbuf with
// each sample in all three channels.
TEST_F(PixbufLoader, GivesGrayFilesAsRgb) {
    for (bool padded : {false, true}) {
        const int width = 5;
        const int height = 3;
        Bytes stored;
        Bytes gray;
        for (int r = 0; r < height; ++r) {
            for (int x = 0; x < width; ++x) {
                gray.push_back(static_cast<uint8_t>(40 * r + 7 * x));
            }
            stored.insert(stored.end(), gray.end() - width, gray.end());
            if (padded) {
                stored.push_back(0xEE);
            }
        }
        Header header = Header::saverStyle(width, height, 1);
        header.set(1027, 8);
        const std::string path = tempPath("gray.sct");
        writeBytes(path, fileBytes(header, stored));
        GdkPixbuf* pixbuf = load(path);
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width);
        EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (int r = 0; r < height; ++r) {
            for (int x = 0; x < width; ++x) {
                const guchar* p = pixels + r * stride + 3 * x;
                const uint8_t g = gray[static_cast<size_t>(r * width + x)];
                EXPECT_TRUE(p[0] == g && p[1] == g && p[2] == g) << r << "," << x;
            }
        }
        g_object_unref(pixbuf);
    }
}

struct SizeSeen {
    int width = 0;
    int height = 0;
};

void onSizePrepared(GdkPixbufLoader*, int width, int height, gpointer data) {
    auto* seen = static_cast<SizeSeen*>(data);
    seen->width = width;
    seen->height = height;
}

// Bytes handed over a few at a time: the size is known once the header is
// in, before the last byte, and the picture is the same.
TEST_F(PixbufLoader, TakesBytesPieceByPiece) {
    const Image image = pattern(37, 21, true, true);
    const Bytes bytes = image.fileBytes();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-sct", nullptr);
    ASSERT_NE(loader, nullptr);
    SizeSeen seen;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &seen);
    GError* error = nullptr;
    constexpr size_t kPiece = 7;
    size_t at = 0;
    for (; at < bytes.size() && error == nullptr; at += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - at);
        gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error);
        if (at == 2100) {
            EXPECT_EQ(seen.width, 37) << "the size comes with the header";
            EXPECT_EQ(seen.height, 21);
        }
    }
    ASSERT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error)) << error->message;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(comparePixels(pixbuf, image), "");
    g_object_unref(loader);
}

// A loader closed before the header is complete, early or one byte short of
// it: too short to hold the type tag, else "truncated header" (never a
// negative byte count).
TEST_F(PixbufLoader, ClosedBeforeTheHeaderEnds) {
    const Bytes bytes = pattern(8, 8, false, false).fileBytes();
    for (const size_t given : {size_t{1}, size_t{100}, size_t{1100}, size_t{2047}}) {
        SCOPED_TRACE(given);
        const std::string words =
            given == 1 ? "too short to be a CT file (1 byte)" : "truncated header";
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-sct", nullptr);
        ASSERT_NE(loader, nullptr);
        GError* error = nullptr;
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), given, &error));
        EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error->message), "Scitex CT image: " + words);
        g_clear_error(&error);
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        g_object_unref(loader);
    }
}

// gdk_pixbuf_get_file_info: the format and the size, from the header.
TEST_F(PixbufLoader, TellsTheFormatAndSize) {
    const std::string path = tempPath("x.ct");
    writeBytes(path, quadrants(301, 151, true, true).fileBytes());
    int width = 0;
    int height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "sct");
    g_free(name);
    EXPECT_EQ(width, 301);
    EXPECT_EQ(height, 151);
}

// Loads on several threads at once (the loader says it is thread-safe): each
// gets its own picture, and the threads' kernel blocks go when they end.
TEST_F(PixbufLoader, LoadsOnSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kLoads = 5;
    std::vector<Image> images;
    std::vector<std::string> paths;
    for (int t = 0; t < kThreads; ++t) {
        images.push_back(pattern(50 + t, 30 + 2 * t, t % 2 == 1, t >= 2));
        paths.push_back(tempPath("thread-" + std::to_string(t) + ".sct"));
        writeBytes(paths.back(), images.back().fileBytes());
    }
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLoads && results[t].empty(); ++i) {
                GError* error = nullptr;
                GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(paths[t].c_str(), &error);
                if (pixbuf == nullptr) {
                    results[t] = error != nullptr ? error->message : "no pixbuf";
                    g_clear_error(&error);
                    continue;
                }
                results[t] = comparePixels(pixbuf, images[t]);
                g_object_unref(pixbuf);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], "") << "thread " << t;
    }
}

class PixbufLoaderDamaged : public PixbufLoader,
                            public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(PixbufLoaderDamaged, GivesAnErrorInWords) {
    const std::string path = tempPath("damaged.sct");
    writeBytes(path, GetParam().bytes());
    GError* error = nullptr;
    GdkPixbuf* pixbuf = load(path, &error);
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(error->code, GetParam().code);
    EXPECT_NE(std::string(error->message).find(std::string("Scitex CT image: ") + GetParam().words),
              std::string::npos)
        << error->message;
    g_clear_error(&error);
    if (pixbuf != nullptr) {
        g_object_unref(pixbuf);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PixbufLoaderDamaged, ::testing::ValuesIn(damagedCases()),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace ct::test::desktop
