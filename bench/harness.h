// SPDX-License-Identifier: MIT
// What ctbench's parts share: running commands and timing them, peak memory,
// the test files' expected pixels, and the machine's description.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format/ctfile.h"

namespace ctbench {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;

[[noreturn]] void die(const std::string& message);

// The options every bench program takes; each sets its own defaults before
// parsing.
struct BenchOptions {
    int runs = 5;
    int32_t width = 8000;
    int32_t height = 6000;
    std::string bin; // the build's programs; empty: this program's folder
    std::string dir; // where the files go; empty: bin/../bench-data
};
// One option of a bench program: its name, the word its value is shown by
// in the usage (null: an option without a value), and what it sets; a false
// return refuses the value.
struct Flag {
    const char* name;
    const char* value;
    std::function<bool(const std::string& value)> set;
};
// --runs N, --width W, --height H, --dir DIR and --bin DIR over `options`.
std::vector<Flag> commonFlags(BenchOptions* options);
// Parses argv[first] onwards by `flags`, then fills the options' empty
// folders. Anything else prints the usage, made from the table, and exits 2.
void parseFlags(int argc, char** argv, int first, const char* program,
                const std::vector<Flag>& flags, BenchOptions* options);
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
// The same with stdout muted too (a name without a slash is looked up on the
// path); its wall time.
double runSilently(const std::vector<std::string>& argv);
// The same, but a command that fails or cannot start is no error: false.
bool tryRun(const std::vector<std::string>& argv);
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
// Removes every file in a folder (a batch's outputs; the folder stays) and
// flushes the same way.
void emptyFolder(const std::string& dir);

// A ratio as a table shows it ("2.41x"; one decimal from 10 up).
std::string ratio(double value);
// A size in KiB as MiB with one decimal ("31.4 MiB").
std::string mib(long kib);

// The build this run is timed against (scripts/bench --against REV): the
// folder of its ctconv and libctfilter.so, and the revision's name. Empty bin:
// no comparison.
struct Against {
    std::string bin;
    std::string name;
};
extern Against g_against;
bool comparing();
// --against DIR and --against-name NAME over g_against.
std::vector<Flag> againstFlags();
// The command with its program taken from the other build's folder when it
// is a program of `from` (ctconv); other programs (dd, ImageMagick) are left.
std::vector<std::string> inBuild(const std::vector<std::string>& argv, const std::string& from,
                                 const std::string& to);

// One row of the comparison: both builds' timings of it, timed in the same
// rounds, and each build's yardstick (the same Timing where the yardstick is
// no program of either build, such as a dd copy). Copied, so the Timings may
// go away afterwards.
void noteComparison(const Timing& ours, const Timing& theirs, const Timing& ourYardstick,
                    const Timing& theirYardstick);
// A row the other build cannot run (an option it does not know).
void noteNotComparable(const std::string& name, const std::string& why);
// The table of every row noted, as Markdown: each build's ratio to its
// yardstick, and the quotient of the two builds' medians; a row more than 10%
// slower than the other build is marked. True when none is.
bool printComparison();

std::string machine();
std::string fileSystem(const std::string& dir);
std::string executableFolder();
// Whether an executable of that path exists.
bool haveProgram(const std::string& path);

} // namespace ctbench
