// SPDX-License-Identifier: MIT
// What the desktop tests share: programs run as a desktop runs them (argument
// vectors, no shell), a per-process desktop set-up (a loader cache made by
// gdk-pixbuf-query-loaders from the built loader, a MIME database made by
// update-mime-database from our package file, a folder for the loader's
// spool files), and Scitex CT images whose every pixel a test knows.
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tests/support/host.h"

namespace ct::test::desktop {

// The full path of a program on PATH (or the path itself when it names an
// executable file), or empty.
std::string findProgram(const std::string& name);

struct Ran {
    bool exited = false; // ended by exit, not by a signal
    int status = -1;     // its exit status
    int signal = 0;      // the signal that ended it
    std::string out;
    std::string err;
    std::string describe() const; // for failure messages
};
// Runs a program with these arguments, the environment of this process plus
// `environment` (NAME=VALUE each), no standard input; waits for it.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// The per-process set-up, made on first use. It sets, for this process and
// every program it runs: GDK_PIXBUF_MODULE_FILE (the cache naming the built
// loader), XDG_DATA_DIRS (the MIME database first, then /usr/share),
// XDG_DATA_HOME (an empty folder, so that nothing of the user's counts) and
// TMPDIR (the spool folder). Each part is made only when a test asks for it.
struct Desktop {
    std::string folder;
    std::string spool;
};
const Desktop& desktop();

// Whether a part of the set-up is ready: a tool that is not installed makes
// the tests that need it skip; a tool that fails makes them fail.
struct Need {
    bool missing = false;
    bool failed = false;
    std::string reason;
};
Need needLoaderCache();
Need needMimeDatabase();
// The program, or a missing Need naming the Debian package that has it.
Need needProgram(const std::string& name, const std::string& package, std::string* path);

#define CT_NEED(expression)                                                                        \
    do {                                                                                           \
        const ::ct::test::desktop::Need need_ = (expression);                                      \
        if (need_.missing) {                                                                       \
            GTEST_SKIP() << need_.reason;                                                          \
        }                                                                                          \
        ASSERT_FALSE(need_.failed) << need_.reason;                                                \
    } while (0)

// Files the loader spooled and left in the spool folder.
std::vector<std::string> leftSpoolFiles();
// Open file descriptors of this process.
int openDescriptors();

using Rgb = std::array<uint8_t, 3>;
// A four-separation pixel as stored: cyan, magenta, yellow, black.
using Stored4 = std::array<uint8_t, 4>;

// What the colour library's device formula makes of a stored CMYK pixel:
// the loader takes every stored byte as 255 minus its ink, and each channel
// is round((255 - ink) * (255 - black) / 255).
Rgb deviceRgb(const Stored4& stored);

// An image as a test describes it: its size, RGB or CMYK, padded or not
// (one pad byte after every separation line, which belongs to no pixel), and
// every pixel.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    bool cmyk = false;
    bool padded = false;
    std::function<Rgb(int32_t x, int32_t y)> rgb;         // for RGB files
    std::function<Stored4(int32_t x, int32_t y)> stored4; // for CMYK files

    // The colour a loader must give the pixel.
    Rgb expected(int32_t x, int32_t y) const;
    // The whole file.
    Bytes fileBytes() const;
};

// Four quadrants of flat colour, so that a scaled copy keeps them exactly
// away from their edges.
Image quadrants(int32_t width, int32_t height, bool cmyk, bool padded);
// A pattern that differs from pixel to pixel and row to row, so that a
// shifted line, a swapped channel or a pad byte taken for a pixel shows.
Image pattern(int32_t width, int32_t height, bool cmyk, bool padded);

// Compares every pixel of an RGB pixbuf with the image; the first difference
// in words, or empty.
std::string comparePixels(const GdkPixbuf* pixbuf, const Image& image);
// The pixel at (x, y) of an RGB or RGBA pixbuf.
Rgb pixelAt(const GdkPixbuf* pixbuf, int x, int y);

} // namespace ct::test::desktop

namespace ct::test::desktop {

// Damaged files, as a loader or a thumbnailer must refuse them: each with
// the words the loader's error carries and the gdk-pixbuf error code.
struct DamagedCase {
    const char* name;
    Bytes (*bytes)();
    const char* words;
    GdkPixbufError code;
};
// Test names and messages show the case's name.
inline void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}
const std::vector<DamagedCase>& damagedCases();

} // namespace ct::test::desktop
