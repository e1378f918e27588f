// SPDX-License-Identifier: MIT
// What ctconv loads, and when: a command that reads and writes no PNG or TIFF
// (info, a PPM decode) loads neither libpng, libtiff, zlib nor LittleCMS; a
// PNG or TIFF conversion loads its formats' library on first use, an ICC
// conversion LittleCMS; and a missing formats library is a failure in words
// that leaves no output behind. The dynamic loader reports the libraries it
// loads (LD_DEBUG=libs) on the program's stderr.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"

namespace {

using ct::test::Header;
using ct::test::shellQuoted;
using ct::test::tempPath;

struct RunResult {
    int status = -1;
    std::string err;
};

// Runs `program` with the dynamic loader's library report on stderr.
RunResult runReporting(const std::string& program, const std::vector<std::string>& args,
                       const std::string& environment = "") {
    const std::string err = tempPath("run.err");
    std::string line = "LD_DEBUG=libs " + environment + " exec " + shellQuoted(program);
    for (const std::string& arg : args) {
        line += " " + shellQuoted(arg);
    }
    line += " >/dev/null 2>" + shellQuoted(err) + " </dev/null";
    const int raw = system(("sh -c " + shellQuoted(line)).c_str());
    RunResult run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = ct::test::fileText(err);
    return run;
}

// Whether the loader's report shows a library of this name initialised.
bool loaded(const std::string& report, const std::string& library) {
    size_t at = 0;
    while ((at = report.find("calling init: ", at)) != std::string::npos) {
        const size_t end = report.find('\n', at);
        if (report.substr(at, end - at).find(library) != std::string::npos) {
            return true;
        }
        at = end;
    }
    return false;
}

std::string writeSample(const char* name) {
    const std::string path = tempPath(name);
    ct::test::writeBytes(
        path, ct::test::fileBytes(Header::saverStyle(5, 3), ct::test::pattern(5 * 3 * 3, 7)));
    return path;
}

TEST(CtconvLibraries, LoadsOnlyWhatTheCommandUses) {
    const std::string input = writeSample("in.sct");
    const std::string folder = ct::test::folderOf(input);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> wanted;   // loaded
        std::vector<std::string> unwanted; // not loaded
    } cases[] = {
        {{"info", input},
         {"libctfilter"},
         {"libpng", "libtiff", "libz.so", "liblcms2", "libctconv_images"}},
        {{"info", "--json", input, folder + "/missing.sct"}, {}, {"libpng", "libtiff", "liblcms2"}},
        {{"decode", input, folder + "/out.ppm"}, {}, {"libpng", "libtiff", "liblcms2"}},
        {{"decode", input, folder + "/out.png"}, {"libctconv_images", "libpng"}, {"liblcms2"}},
        {{"decode", input, folder + "/out.tif"}, {"libctconv_images", "libtiff"}, {"liblcms2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const RunResult run = runReporting(CT_CTCONV_PATH, c.args);
        EXPECT_LE(run.status, 1);
        for (const std::string& library : c.wanted) {
            EXPECT_TRUE(loaded(run.err, library)) << library;
        }
        for (const std::string& library : c.unwanted) {
            EXPECT_FALSE(loaded(run.err, library)) << library;
        }
    }
    EXPECT_TRUE(ct::test::fileExists(folder + "/out.png"));
    EXPECT_TRUE(ct::test::fileExists(folder + "/out.tif"));
}

#if defined(CT_TEST_CMYK_PROFILE)
TEST(CtconvLibraries, LoadsLittleCmsForAProfile) {
    const std::string path = tempPath("cmyk.sct");
    ct::test::writeBytes(
        path, ct::test::fileBytes(Header::saverStyle(4, 2, 4), ct::test::pattern(4 * 2 * 4, 3)));
    const RunResult run =
        runReporting(CT_CTCONV_PATH, {"decode", "--cmyk-profile", CT_TEST_CMYK_PROFILE, path,
                                      ct::test::folderOf(path) + "/out.ppm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(loaded(run.err, "liblcms2"));
    EXPECT_FALSE(loaded(run.err, "libpng"));
}
#endif

// A ctconv whose formats library is missing converts PPM as ever, and refuses
// a PNG or TIFF output in words, leaving no file under the name or beside it.
TEST(CtconvLibraries, MissingFormatsLibraryIsAFailureInWords) {
    const std::string input = writeSample("in.sct");
    const std::string folder = ct::test::folderOf(input);
    const std::string program = folder + "/ctconv";
    ct::test::writeBytes(program, ct::test::readBytes(CT_CTCONV_PATH));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // ctconv finds its libraries beside itself: copies of the kernel and the
    // colour library come along, the formats library does not.
    const std::string built = ct::test::folderOf(ct::test::modulePath());
    for (const char* library : {"libctkernel.so", "libctcolour.so"}) {
        ct::test::writeBytes(folder + "/" + library, ct::test::readBytes(built + "/" + library));
    }
    const std::string environment = "CTFILTER_MODULE=" + shellQuoted(ct::test::modulePath());

    const RunResult ppm =
        runReporting(program, {"decode", input, folder + "/out.ppm"}, environment);
    EXPECT_EQ(ppm.status, 0) << ppm.err;
    EXPECT_TRUE(ct::test::fileExists(folder + "/out.ppm"));

    for (const char* output : {"out.png", "out.tif"}) {
        SCOPED_TRACE(output);
        const RunResult run =
            runReporting(program, {"decode", input, folder + "/" + output}, environment);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot load the PNG and TIFF support"), std::string::npos)
            << run.err;
        EXPECT_FALSE(ct::test::fileExists(folder + "/" + output));
    }
    const RunResult encode =
        runReporting(program, {"encode", folder + "/out.ppm", folder + "/back.sct"}, environment);
    EXPECT_EQ(encode.status, 0) << encode.err;
    const std::string png = folder + "/in.png";
    ct::test::writeBytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
    const RunResult encodePng =
        runReporting(program, {"encode", png, folder + "/png.sct"}, environment);
    EXPECT_EQ(encodePng.status, 1);
    EXPECT_NE(encodePng.err.find("cannot load the PNG and TIFF support"), std::string::npos)
        << encodePng.err;
    EXPECT_FALSE(ct::test::fileExists(folder + "/png.sct"));
    // Nothing but the files named above is left in the folder.
    const std::string listing = folder + "/listing";
    ASSERT_EQ(system(("ls -A " + shellQuoted(folder) + " > " + shellQuoted(listing)).c_str()), 0);
    EXPECT_EQ(ct::test::fileText(listing),
              "back.sct\nctconv\nin.png\nin.sct\nlibctcolour.so\nlibctkernel.so\nlisting\nout.ppm\n"
              "run.err\n");
}

} // namespace
