// SPDX-License-Identifier: MIT
// What ctbench's parts share: running commands and timing them, peak memory,
// the test files' expected pixels, and the machine's description.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/ctfile.h"

namespace ctbench {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;

[[noreturn]] void die(const std::string& message);
double now();
Bytes readAll(const std::string& path);
int64_t fileSize(const std::string& path);

struct RunResult {
    double seconds = 0;
    long maxRssKiB = 0;
};

// Runs a command to completion (stderr to /dev/null when quiet); its wall
// time. A command that fails ends the benchmark.
RunResult run(const std::vector<std::string>& argv, bool quiet = true);
// Runs every command, at most `parallel` at a time; the wall time of all.
double runAll(const std::vector<std::vector<std::string>>& commands, int parallel);
// Peak resident memory of a command, in KiB (through /usr/bin/time, which
// writes its figure to `report`).
long peakMemory(const std::vector<std::string>& argv, const std::string& report);

// The decoded image of an unpadded file of three or four separation lines a
// row, worked out from its bytes.
struct Expected {
    int32_t width = 0;
    int32_t height = 0;
    Bytes rgb; // width x height red, green, blue
};
Expected expectedPixels(const Bytes& file, int32_t width, int32_t height, int separations);
// A binary PPM's header and pixels against the expected ones; ends the
// benchmark when they differ.
void checkPpm(const std::string& path, const Expected& e);
// A binary PPM file's pixels (maxval 255), its size in *width and *height.
Bytes ppmPixels(const std::string& path, int32_t* width, int32_t* height);

struct Timing {
    std::string name;
    int64_t bytes = 0; // the input's size
    std::vector<double> seconds;
    double best() const;
    double median() const;
};

// Removes the last run's output and flushes the system's dirty pages, so the
// run about to start neither frees nor writes back what an earlier one made.
void freshOutput(const std::string& path);

std::string machine();
std::string fileSystem(const std::string& dir);
std::string executableFolder();
// Whether an executable of that path exists.
bool haveProgram(const std::string& path);

} // namespace ctbench
