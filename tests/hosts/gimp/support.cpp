// SPDX-License-Identifier: MIT
#include "tests/hosts/gimp/support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <sstream>

#include "tests/support/host.h"

namespace ct::test::gimp {

namespace {

// Runs outside programs for the tests and turns what they leave into strings. A batch goes from
// Settings into a gimprc written to disk, then into one console process that takes every command,
// and comes back as a Console whose messages are filtered from its error stream. Pictures are
// judged separately, by loading both files and wording the first difference. The comparison and
// the converter run share one convention: an empty string means success, anything else is the
// failure text.
constexpr const char kConsole[] = "gimp-console-2.10";
// What Script-Fu prints for each (gimp-message ...) of a batch.
constexpr const char kMessagePrefix[] = "script-fu-Warning: ";

std::string consolePath() {
    return ct::test::desktop::findProgram(kConsole);
}

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

} // namespace

// Only quotes and backslashes are escaped, so a"b becomes "a\"b"; other characters, line breaks
// included, pass through unchanged.
std::string scheme(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::vector<std::string> Console::messages() const {
    std::vector<std::string> result;
    // sizeof counts the literal's closing null, which no output line holds, hence the minus one.
    const size_t prefix = sizeof kMessagePrefix - 1;
    // A message that spans several lines keeps only its first, since the lines after it lack the
    // prefix.
    for (const std::string& line : lines(ran.err)) {
        if (line.compare(0, prefix, kMessagePrefix) == 0) {
            result.push_back(line.substr(prefix));
        }
    }
    return result;
}

Settings buildSettings() {
    Settings settings;
    settings.plugInPath = CT_GIMP_PLUGIN_PATH;
    return settings;
}

ct::test::desktop::Need needConsole() {
    std::string path;
    return ct::test::desktop::needProgram(kConsole, "gimp", &path);
}

Console runBatch(const std::vector<std::string>& commands, const Settings& settings) {
    // A folder GIMP makes itself on its first start (one made beforehand
    // prints warnings of missing parts on every run).
    const std::string home = ct::test::tempPath("gimp-home");
    const std::string gimprc = ct::test::tempPath("gimprc");
    {
        // The stream lives in its own block so that the file is flushed and closed before GIMP is
        // started to read it.
        std::ofstream out(gimprc);
        // The ${gimp_plug_in_dir} part is written literally for GIMP to expand, which keeps its
        // own plug-ins beside the added folder.
        out << "(plug-in-path \"${gimp_plug_in_dir}/plug-ins:" << settings.plugInPath << "\")\n";
        if (!settings.cmykProfile.empty()) {
            out << "(color-management (cmyk-profile " << scheme(settings.cmykProfile) << "))\n";
        }
    }
    std::vector<std::string> argv = {consolePath(), "-i", "-d", "-f", "-g", gimprc};
    for (const std::string& command : commands) {
        argv.push_back("-b");
        argv.push_back(command);
    }
    // The quit must come last: batch commands run in order, and without it the console would stay
    // running after the tests' commands.
    argv.push_back("-b");
    argv.push_back("(gimp-quit 0)");
    Console console;
    console.ran = ct::test::desktop::run(argv, {"GIMP2_DIRECTORY=" + home});
    return console;
}

std::string comparePictures(const std::string& got, const std::string& expected) {
    GError* error = nullptr;
    GdkPixbuf* a = gdk_pixbuf_new_from_file(got.c_str(), &error);
    if (a == nullptr) {
        // The words are copied out before the error is freed, because the message belongs to it.
        const std::string words = "cannot read " + got + ": " + error->message;
        g_error_free(error);
        return words;
    }
    // The same error variable serves again, still null as GLib requires, since this point is
    // reached only when the first load succeeded.
    GdkPixbuf* b = gdk_pixbuf_new_from_file(expected.c_str(), &error);
    if (b == nullptr) {
        const std::string words = "cannot read " + expected + ": " + error->message;
        g_error_free(error);
        g_object_unref(a);
        return words;
    }
    std::ostringstream text;
    const int width = gdk_pixbuf_get_width(a);
    const int height = gdk_pixbuf_get_height(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) {
        text << "size " << width << "x" << height << ", expected " << gdk_pixbuf_get_width(b) << "x"
             << gdk_pixbuf_get_height(b);
    } else {
        // The break below leaves only the current row; the non-zero write position then stops this
        // loop, so one pixel at most is reported.
        for (int y = 0; y < height && text.tellp() == 0; ++y) {
            for (int x = 0; x < width; ++x) {
                const ct::test::desktop::Rgb p = ct::test::desktop::pixelAt(a, x, y);
                const ct::test::desktop::Rgb q = ct::test::desktop::pixelAt(b, x, y);
                if (p != q) {
                    text << "pixel (" << x << ", " << y << ") is " << int{p[0]} << "," << int{p[1]}
                         << "," << int{p[2]} << ", expected " << int{q[0]} << "," << int{q[1]}
                         << "," << int{q[2]};
                    break;
                }
            }
        }
    }
    g_object_unref(a);
    g_object_unref(b);
    return text.str();
}

std::string ctconvPath() {
    return CT_CTCONV_PATH;
}

std::string ctconv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ctconvPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ct::test::desktop::Ran ran = ct::test::desktop::run(argv);
    if (ran.exited && ran.status == 0) {
        return std::string();
    }
    return ran.describe();
}

} // namespace ct::test::gimp
