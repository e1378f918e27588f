// SPDX-License-Identifier: MIT
// The loader as desktops use it: gdk-pixbuf-thumbnailer (what a file manager
// runs for a thumbnail) through the loader cache that gdk-pixbuf-query-loaders
// makes from the built loader, with GIO's MIME sniffing reading our package
// file.
#include <stdlib.h>

#include <string>
#include <vector>

#include <glib.h>

#include "tests/hosts/desktop/support.h"

namespace ct::test::desktop {
namespace {

// Each test writes a Scitex CT file, runs the thumbnailer on it as a separate process and judges
// the result by exit status, error output and PNG. CT_NEED_THUMBNAILER must come first in a test:
// it has the loader cache and MIME database made, whose environment variables the child process
// inherits, and declares the program's path as a local variable. That lookup hands its Need back
// through a pointer, because a skip or fatal assertion has to return from the test body itself,
// not from a helper that returns a string.
std::string thumbnailerProgram(Need* need) {
    std::string path;
    *need = needProgram("gdk-pixbuf-thumbnailer", "libgdk-pixbuf2.0-bin", &path);
    return path;
}

// Every desktop part a thumbnail needs; skips or fails the test as they say.
#define CT_NEED_THUMBNAILER(path)                                                                  \
    CT_NEED(needLoaderCache());                                                                    \
    CT_NEED(needMimeDatabase());                                                                   \
    Need thumbnailerNeed_;                                                                         \
    const std::string path = thumbnailerProgram(&thumbnailerNeed_);                                \
    CT_NEED(thumbnailerNeed_)

// The caller owns the returned pixbuf and must unref it. A failed read is recorded here but does
// not stop the test, so callers still have to assert that the result is not null before using it.
GdkPixbuf* readPng(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << (error ? error->message : "?");
        g_clear_error(&error);
    }
    return pixbuf;
}

// The colour at the middle of each quadrant of the thumbnail against the
// image's; scaling keeps a flat area's colour, give or take one.
void expectQuadrantColours(const GdkPixbuf* thumb, const Image& image) {
    // Sample points lie at one and three quarters of each side, as far as possible from the
    // quadrant edges, where scaling mixes colours. For a 300 x 200 image and its 128 x 85
    // thumbnail, the first quadrant is read at (75, 50) in the image and (32, 21) in the
    // thumbnail, the last at (225, 150) and (96, 63).
    const int tw = gdk_pixbuf_get_width(thumb);
    const int th = gdk_pixbuf_get_height(thumb);
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            const Rgb got = pixelAt(thumb, (2 * qx + 1) * tw / 4, (2 * qy + 1) * th / 4);
            const Rgb want =
                image.expected((2 * qx + 1) * image.width / 4, (2 * qy + 1) * image.height / 4);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(got[c], want[c], 1)
                    << "quadrant " << qx << "," << qy << " channel " << c;
            }
        }
    }
}

struct ThumbnailCase {
    const char* name;
    int32_t width;
    int32_t height;
    bool cmyk;
    bool padded;
    int thumbWidth; // what a thumbnail of 128 pixels keeps of the aspect
    int thumbHeight;
};
// Test names and messages show the case's name.
void PrintTo(const ThumbnailCase& c, std::ostream* out) {
    *out << c.name;
}

class Thumbnailer : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(Thumbnailer, GivesAPictureOfTheImagesSizeAndColours) {
    CT_NEED_THUMBNAILER(thumbnailer);
    const ThumbnailCase& c = GetParam();
    const Image image = quadrants(c.width, c.height, c.cmyk, c.padded);
    const std::string input = tempPath("x.sct");
    const std::string thumb = tempPath("thumb.png");
    writeBytes(input, image.fileBytes());

    // The size is a bound on both sides, not an exact size: the longer side becomes 128 and the
    // other follows the aspect.
    const Ran made = run({thumbnailer, "-s", "128", input, thumb});
    ASSERT_TRUE(made.exited && made.status == 0) << made.describe();
    GdkPixbuf* picture = readPng(thumb);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), c.thumbWidth);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), c.thumbHeight);
    expectQuadrantColours(picture, image);
    g_object_unref(picture);
    // The child shares this process's TMPDIR, so a spool file it failed to remove would show up
    // here after it has ended.
    EXPECT_EQ(leftSpoolFiles(), std::vector<std::string>{});
}

// The expected heights are height * 128 / width, rounded to nearest: 301 x 151 gives 64.2, so 64,
// and 37 x 21 gives 72.6, so 73. The last case also shows that an image smaller than the bound is
// enlarged to it. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, Thumbnailer,
    ::testing::Values(ThumbnailCase{"Rgb", 300, 200, false, false, 128, 85},
                      ThumbnailCase{"Cmyk", 300, 200, true, false, 128, 85},
                      ThumbnailCase{"OddWidthRgb", 301, 151, false, false, 128, 64},
                      ThumbnailCase{"OddWidthPaddedRgb", 301, 151, false, true, 128, 64},
                      ThumbnailCase{"OddWidthPaddedCmyk", 203, 99, true, true, 128, 62},
                      ThumbnailCase{"SmallerThanTheThumbnail", 37, 21, false, true, 128, 73}),
    [](const ::testing::TestParamInfo<ThumbnailCase>& info) { return info.param.name; });

class ThumbnailerDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(ThumbnailerDamaged, FailsWithTheLoadersWordsAndNoPicture) {
    CT_NEED_THUMBNAILER(thumbnailer);
    const std::string input = tempPath("damaged.sct");
    const std::string thumb = tempPath("thumb.png");
    writeBytes(input, GetParam().bytes());

    const Ran made = run({thumbnailer, "-s", "128", input, thumb});
    // Checked apart from the status: Ran starts with a status of -1, so a non-zero status alone
    // would not tell a refusal from a crash by a signal.
    EXPECT_TRUE(made.exited) << made.describe();
    EXPECT_NE(made.status, 0) << made.describe();
    // Only text crosses the process boundary, so the loader's message is looked for within the
    // program's error output and the case's GdkPixbufError code is not compared here.
    EXPECT_NE(made.err.find(std::string("Scitex CT image: ") + GetParam().words), std::string::npos)
        << made.describe();
    EXPECT_FALSE(fileExists(thumb));
    EXPECT_EQ(leftSpoolFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, ThumbnailerDamaged, ::testing::ValuesIn(damagedCases()),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             return info.param.name;
                         });

// The entry a file manager reads: its command line, with the size, the
// file's URI and the output substituted, run as the file manager runs it.
TEST(ThumbnailerEntry, RunsAsAFileManagerRunsIt) {
    CT_NEED_THUMBNAILER(thumbnailer);
    GKeyFile* entry = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(entry, CT_THUMBNAILER_ENTRY, G_KEY_FILE_NONE, &error))
        << error->message;
    const char* group = "Thumbnailer Entry";
    // The key file hands out copies, so each string or list fetched from it is freed here
    // separately from the key file itself.
    gchar** types = g_key_file_get_string_list(entry, group, "MimeType", nullptr, nullptr);
    ASSERT_NE(types, nullptr);
    EXPECT_TRUE(g_strv_contains(types, "image/x-sct"));
    g_strfreev(types);
    gchar* tryExec = g_key_file_get_string(entry, group, "TryExec", nullptr);
    ASSERT_NE(tryExec, nullptr);
    EXPECT_FALSE(findProgram(tryExec).empty()) << tryExec;
    g_free(tryExec);
    gchar* exec = g_key_file_get_string(entry, group, "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    // Splits the command line by shell quoting rules without running a shell. The error pointer
    // can be used again because the successful load above left it null.
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, &error)) << error->message;
    g_free(exec);
    g_key_file_free(entry);

    const Image image = quadrants(90, 60, true, false);
    // The space in the name makes the URI differ from the plain path (it is escaped as %20), so
    // the command works only if the URI is decoded on the way to the file.
    const std::string input = tempPath("entry test.sct");
    const std::string thumb = tempPath("thumb.png");
    writeBytes(input, image.fileBytes());
    gchar* uri = g_filename_to_uri(input.c_str(), nullptr, nullptr);
    std::vector<std::string> command;
    for (gint i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only an argument that is exactly a placeholder is replaced; others pass through
        // unchanged. Each result is copied into a std::string, so uri and argv can be freed after
        // the loop.
        command.push_back(arg == "%s" ? "64" : arg == "%u" ? uri : arg == "%o" ? thumb : arg);
    }
    g_free(uri);
    g_strfreev(argv);
    command[0] = findProgram(command[0]);
    ASSERT_FALSE(command[0].empty());

    const Ran made = run(command);
    ASSERT_TRUE(made.exited && made.status == 0) << made.describe();
    GdkPixbuf* picture = readPng(thumb);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 64);
    // 60 * 64 / 90 is 42.7, rounded to 43.
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 43);
    expectQuadrantColours(picture, image);
    g_object_unref(picture);
}

// CTFILTER_MODULE names the module the loader loads: the built one works, a
// missing one is an error in words, not a crash.
TEST(ThumbnailerModule, TakesTheModuleFromTheEnvironment) {
    CT_NEED_THUMBNAILER(thumbnailer);
    const std::string input = tempPath("x.sct");
    const std::string thumb = tempPath("thumb.png");
    writeBytes(input, quadrants(40, 20, false, false).fileBytes());

    // The variable is passed to this one child only, so the second run below can name another
    // module without undoing anything.
    const Ran built = run({thumbnailer, "-s", "32", input, thumb},
                          {std::string("CTFILTER_MODULE=") + modulePath()});
    EXPECT_TRUE(built.exited && built.status == 0) << built.describe();
    EXPECT_TRUE(fileExists(thumb));

    const std::string missing = tempPath("no-such-module.so");
    // A second output path, because the first run has already made thumb.png and the check that no
    // picture was written would otherwise fail on that file.
    const std::string thumb2 = tempPath("thumb2.png");
    const Ran failed =
        run({thumbnailer, "-s", "32", input, thumb2}, {"CTFILTER_MODULE=" + missing});
    EXPECT_TRUE(failed.exited && failed.status != 0) << failed.describe();
    // The message has to include the path that was asked for, which shows that the variable was
    // followed and no other module was loaded in its place.
    EXPECT_NE(failed.err.find("cannot load the filter module " + missing), std::string::npos)
        << failed.describe();
    EXPECT_FALSE(fileExists(thumb2));
}

} // namespace
} // namespace ct::test::desktop
