// SPDX-License-Identifier: MIT
// GIMP run as a user's batch runs it, for the plug-in's tests: the console
// program without a display (gimp-console-2.10 -i -d -f), a GIMP folder of
// its own for every run (GIMP2_DIRECTORY, made by GIMP on its first start)
// and a gimprc (-g) whose plug-in path holds the build's plug-in, running
// Script-Fu batch commands one after another; and the pictures it writes,
// compared pixel by pixel.
#pragma once

#include <string>
#include <vector>

#include "tests/hosts/desktop/support.h"

namespace ct::test::gimp {

// A Scheme string literal of the text.
std::string scheme(const std::string& text);

// What a GIMP run left: its exit, and what it printed (both streams, in the
// order of each).
struct Console {
    ct::test::desktop::Ran ran;
    // The texts of the run's (gimp-message "...") calls, in order.
    std::vector<std::string> messages() const;
    // Everything printed, for failure messages and for the words of errors.
    std::string printed() const { return ran.out + ran.err; }
};

struct Settings {
    std::string plugInPath;  // the folder of plug-in folders to add to GIMP's own
    std::string cmykProfile; // colour management's CMYK profile, or none
};

// The build's plug-in folder, where every test looks for file-sct.
Settings buildSettings();

// Runs the batch commands in a new GIMP folder, then quits. A missing
// gimp-console makes the calling test skip (CT_NEED).
ct::test::desktop::Need needConsole();
Console runBatch(const std::vector<std::string>& commands, const Settings& settings);

// The first difference between two pictures (any format gdk-pixbuf reads:
// PNG from GIMP and from ctconv) in words, or empty when every pixel's red,
// green and blue agree and so do the sizes.
std::string comparePictures(const std::string& got, const std::string& expected);

// The path of the ctconv the build made.
std::string ctconvPath();
// ctconv with these arguments; empty when it succeeded, else what it said.
std::string ctconv(const std::vector<std::string>& arguments);

} // namespace ct::test::gimp
