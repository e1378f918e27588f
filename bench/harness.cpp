// SPDX-License-Identifier: MIT
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

// Runs external commands for a benchmark, times them, and checks the images they write against
// pixels worked out independently. Commands are started through posix_spawn and waited for; a
// failure usually goes to die(), which ends the process, so a figure that comes back belongs to a
// command that exited with 0. Flags fill the options first, and the comparison flags fill a global
// that the reporting reads later. Comparison rows pile up in a process-wide list as timings are
// noted, so the table has to be printed after the last one.
extern char** environ;

namespace ctbench {

// Ends the process with status 1, which sets it apart from the 2 that parseFlags uses for a bad
// command line. Being noreturn, it lets callers carry on after a check without a return of their
// own.
[[noreturn]] void die(const std::string& message) {
    fprintf(stderr, "ctbench: %s\n", message.c_str());
    exit(1);
}

// The setters keep the options pointer, so the options must outlive the returned flags. The local
// number parser is captured by copy because it is gone once this function returns.
std::vector<Flag> commonFlags(BenchOptions* options) {
    auto number = [](const std::string& text, int32_t* out) {
        char* end = nullptr;
        const long value = strtol(text.c_str(), &end, 10);
        // Empty text needs its own test: strtol then stops at the terminator, which looks like a
        // complete parse. "12x" stops at the x and is refused, and so are 0 and negative numbers.
        if (text.empty() || *end != '\0' || value < 1 || value > INT32_MAX) {
            return false;
        }
        *out = static_cast<int32_t>(value);
        return true;
    };
    return {
        {"--runs", "N",
         [options, number](const std::string& v) {
             int32_t runs = 0;
             // The comma expression stores the number and then yields true, so the setter reports
             // success only after a valid parse.
             return number(v, &runs) && (options->runs = runs, true);
         }},
        {"--width", "W",
         [options, number](const std::string& v) { return number(v, &options->width); }},
        {"--height", "H",
         [options, number](const std::string& v) { return number(v, &options->height); }},
        {"--dir", "DIR", [options](const std::string& v) { return options->dir = v, !v.empty(); }},
        {"--bin", "DIR", [options](const std::string& v) { return options->bin = v, !v.empty(); }},
    };
}

// Walks the arguments from index first and hands each to its flag's setter. An unknown name, a
// missing value or a setter that returns false prints a usage line built from the flags and exits
// with 2. Defaults are filled in only after all arguments are read.
void parseFlags(int argc, char** argv, int first, const char* program,
                const std::vector<Flag>& flags, BenchOptions* options) {
    for (int i = first; i < argc; ++i) {
        const Flag* flag = nullptr;
        for (const Flag& f : flags) {
            // The search does not stop at a match, so if two flags shared a name the later one in
            // the list would win.
            flag = strcmp(argv[i], f.name) == 0 ? &f : flag;
        }
        const bool takesValue = flag != nullptr && flag->value != nullptr;
        // The bound is tested before ++i reads the value, so a flag at the very end that lacks its
        // value falls through to the usage text. The value is taken as it stands, even if it looks
        // like another flag.
        if (flag != nullptr && (!takesValue || i + 1 < argc) &&
            flag->set(takesValue ? argv[++i] : "")) {
            continue;
        }
        std::string usage = std::string("usage: ") + program;
        for (const Flag& f : flags) {
            usage += std::string(" [") + f.name +
                     (f.value != nullptr ? std::string(" ") + f.value : "") + "]";
        }
        fprintf(stderr, "%s\n", usage.c_str());
        exit(2);
    }
    // The bin folder is settled before dir, because dir's default is built from it.
    if (options->bin.empty()) {
        options->bin = executableFolder();
    }
    if (options->dir.empty()) {
        options->dir = options->bin + "/../bench-data";
    }
}

// Seconds on the monotonic clock, which setting the wall clock does not move. The zero point is
// arbitrary, so only differences between two calls mean something.
double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Bytes readAll(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        die(path + ": cannot open");
    }
    Bytes bytes;
    uint8_t block[1 << 16];
    size_t n;
    // Reads blocks of 64 KiB until fread returns 0, so the size need not be known beforehand; an
    // empty file gives an empty result.
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        bytes.insert(bytes.end(), block, block + n);
    }
    fclose(f);
    return bytes;
}

int64_t fileSize(const std::string& path) {
    struct stat info {};
    // -1 keeps a file that cannot be examined apart from an empty one, which gives 0.
    return stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

namespace {

// Where a command's output goes.
enum class Output { Shown, ErrorsMuted, AllMuted };

// Starts a command (looked up on the path when its name has no slash), its
// standard error, or its standard output and error, sent to /dev/null. False
// when it cannot start. posix_spawn starts it without copying this process's
// page tables, which hold a whole image while the timings run.
bool spawn(const std::vector<std::string>& argv, Output output, pid_t* pid) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // The pointers borrow the strings in argv, which stay alive through the call. posix_spawn
        // takes non-const pointers but does not change the text, hence the cast.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::AllMuted) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (output != Output::Shown) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // posix_spawnp returns an error number instead of setting errno, so 0 is the only success.
    const bool started = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Runs a command to completion; its wall time and peak resident memory. A
// command that fails ends the benchmark.
RunResult runChecked(const std::vector<std::string>& argv, Output output) {
    const double start = now();
    pid_t pid = 0;
    if (!spawn(argv, output, &pid)) {
        die(argv[0] + ": cannot start");
    }
    int status = 0;
    rusage usage{};
    // wait4 is used because it returns the resource usage of this one child along with its status;
    // getrusage would merge all children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid) {
        die("wait4 failed");
    }
    RunResult result;
    // Taken right after the wait, so the time covers starting the process as well as its work and
    // exit.
    result.seconds = now() - start;
    result.maxRssKiB = usage.ru_maxrss;
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; death by a
    // signal counts as failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& a : argv) {
            line += a + " ";
        }
        die("failed: " + line);
    }
    return result;
}

} // namespace

// Quiet mutes standard error only; what the command writes to standard output still shows.
RunResult run(const std::vector<std::string>& argv, bool quiet) {
    return runChecked(argv, quiet ? Output::ErrorsMuted : Output::Shown);
}

double runSilently(const std::vector<std::string>& argv) {
    return runChecked(argv, Output::AllMuted).seconds;
}

// For commands that are allowed to fail: it returns false where runChecked would end the
// benchmark. Standard output stays visible.
bool tryRun(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    int status = 0;
    // The wait is skipped when the start failed. pid would then still be 0, which waitpid takes as
    // a request for any child in the process group.
    if (!spawn(argv, Output::ErrorsMuted, &pid) || waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------
// The comparison with another build.

Against g_against;

bool comparing() {
    return !g_against.bin.empty();
}

// These setters write to the global, not to the options. An empty folder is refused, since an
// empty one means that no comparison was asked for; the name may be anything.
std::vector<Flag> againstFlags() {
    return {
        {"--against", "DIR", [](const std::string& v) { return g_against.bin = v, !v.empty(); }},
        {"--against-name", "NAME", [](const std::string& v) { return g_against.name = v, true; }},
    };
}

// Redirects a command to the same program in another build. Only argv[0] changes, and only if it
// lies under from; other arguments keep their paths even if they point there.
std::vector<std::string> inBuild(const std::vector<std::string>& argv, const std::string& from,
                                 const std::string& to) {
    std::vector<std::string> other = argv;
    // The slash keeps a sibling folder from matching: with from "/a/bin", "/a/bin/dec" is
    // rewritten but "/a/bin2/dec" is not.
    const std::string prefix = from + "/";
    if (!other.empty() && other[0].compare(0, prefix.size(), prefix) == 0) {
        other[0] = to + "/" + other[0].substr(prefix.size());
    }
    return other;
}

namespace {

// One row of the table. A non-empty reason marks it as not comparable, and its figures then stay 0
// and must not be divided.
struct ComparedRow {
    std::string name;
    double ours = 0; // medians, seconds
    double theirs = 0;
    double ourRatio = 0;
    double theirRatio = 0;
    std::string why; // not comparable: why
};

std::vector<ComparedRow>& comparedRows() {
    static std::vector<ComparedRow> rows;
    return rows;
}

// The share by which a row may be slower than the other build before it is
// marked.
constexpr double kSlowerMark = 1.10;

} // namespace

// Reduces four timings to one row, so each must hold at least one run. With medians of 0.6 s for
// ours and 0.2 s for our yardstick, ourRatio is 3.
void noteComparison(const Timing& ours, const Timing& theirs, const Timing& ourYardstick,
                    const Timing& theirYardstick) {
    ComparedRow row;
    row.name = ours.name;
    row.ours = ours.median();
    row.theirs = theirs.median();
    row.ourRatio = row.ours / ourYardstick.median();
    row.theirRatio = row.theirs / theirYardstick.median();
    comparedRows().push_back(row);
}

void noteNotComparable(const std::string& name, const std::string& why) {
    ComparedRow row;
    row.name = name;
    row.why = why;
    comparedRows().push_back(row);
}

// Prints the rows in the order they were noted and returns true if none was marked slower. Rows
// that were not compared do not affect the result, and an empty list gives true.
bool printComparison() {
    printf("### Against %s\n\n", g_against.name.c_str());
    printf("Both builds timed in the same rounds, one right after the other; ratios are medians "
           "against the row's yardstick (each build's own where the yardstick is one of its "
           "rows); quotient = this build's median / %s's. Marked: more than %.0f%% slower.\n\n",
           g_against.name.c_str(), (kSlowerMark - 1) * 100);
    printf("| operation | this build | %s | quotient | |\n|---|---:|---:|---:|---|\n",
           g_against.name.c_str());
    bool none = true;
    for (const ComparedRow& row : comparedRows()) {
        if (!row.why.empty()) {
            printf("| %s | | | | not compared: %s |\n", row.name.c_str(), row.why.c_str());
            continue;
        }
        const double quotient = row.ours / row.theirs;
        // Decided on the unrounded quotient: 1.104 prints as 1.10 yet is marked.
        const bool slower = quotient > kSlowerMark;
        none = none && !slower;
        printf("| %s | %.2fx (%.3f s) | %.2fx (%.3f s) | %.2f | %s |\n", row.name.c_str(),
               row.ourRatio, row.ours, row.theirRatio, row.theirs, quotient,
               slower ? "**SLOWER**" : "");
    }
    printf("\n");
    return none;
}

// Peak resident memory of a command, in KiB. A process's high-water mark
// survives exec, and a child starts from its parent's, so the command is run
// under /usr/bin/time: a small process of its own whose child's figure is the
// command's alone.
long peakMemory(const std::vector<std::string>& argv, const std::string& report) {
    // The -o option sends the figure to its own file, so it cannot mix with what the command
    // prints on standard error.
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    // time passes on the command's exit status, so a failing command ends the benchmark here,
    // before the report is read.
    run(timed);
    FILE* f = fopen(report.c_str(), "r");
    long kib = -1;
    if (f == nullptr || fscanf(f, "%ld", &kib) != 1) {
        die("/usr/bin/time gave no figure");
    }
    fclose(f);
    unlink(report.c_str());
    return kib;
}

// ---------------------------------------------------------------------------
// Expected pixels, worked out here from the file's bytes.

// The decoded image of an unpadded file of three or four separation lines a
// row: RGB as stored, or CMYK through round(ink x black / 255) of the stored
// bytes (red from the first line, green from the second, blue from the third).
Expected expectedPixels(const Bytes& file, int32_t width, int32_t height, int separations) {
    Expected e;
    e.width = width;
    e.height = height;
    e.rgb.resize(size_t(width) * height * 3);
    const size_t w = size_t(width);
    // An exact match on size is what keeps the indexing below within the file, including the black
    // line at offset 3 * w.
    if (file.size() != size_t(kHeaderSize) + w * height * separations) {
        die("test file has an unexpected size");
    }
    for (int32_t y = 0; y < height; ++y) {
        // The separations of a row lie one after another, w bytes each. With w = 4 and four
        // separations a row takes 16 bytes; for x = 1, blue comes from line[9] and black from
        // line[13].
        const uint8_t* line = file.data() + kHeaderSize + size_t(y) * w * separations;
        uint8_t* out = e.rgb.data() + size_t(y) * w * 3;
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = line[size_t(c) * w + x];
                // Three separations are copied as they are. With four, ink 200 and black 128 give
                // 25600 / 255 = 100.39, stored as 100.
                out[3 * x + c] = separations == 3
                                     ? uint8_t(v)
                                     : uint8_t(lround(double(v) * double(line[3 * w + x]) / 255.0));
            }
        }
    }
    return e;
}

// Demands a byte-for-byte match, header spelling included, and ends the benchmark on a difference.
// A 2 by 1 image needs 11 header bytes and 6 pixel bytes.
void checkPpm(const std::string& path, const Expected& e) {
    const Bytes ppm = readAll(path);
    const std::string header =
        "P6\n" + std::to_string(e.width) + " " + std::to_string(e.height) + "\n255\n";
    // The size test comes first so that neither memcmp can read past the end of a short file.
    if (ppm.size() != header.size() + e.rgb.size() ||
        memcmp(ppm.data(), header.data(), header.size()) != 0 ||
        memcmp(ppm.data() + header.size(), e.rgb.data(), e.rgb.size()) != 0) {
        die(path + ": decoded pixels differ from the file's");
    }
}

// ---------------------------------------------------------------------------
// Timing

// Removes the last run's output and flushes the system's dirty pages, so the
// run about to start neither frees nor writes back what an earlier one made.
void freshOutput(const std::string& path) {
    unlink(path.c_str());
    sync();
}

// Removes the files directly inside the folder. Names starting with a dot are skipped, which
// covers "." and "..", and subfolders stay because unlink does not remove them. A folder that
// cannot be opened is passed over.
void emptyFolder(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') {
                unlink((dir + "/" + entry->d_name).c_str());
            }
        }
        closedir(d);
    }
    // Flushed for the same reason as in freshOutput: write-back from earlier work should not fall
    // into the next timing.
    sync();
}

std::string ratio(double value) {
    char text[32];
    // Keeps about three significant digits: 3.456 gives "3.46x" and 12.34 gives "12.3x".
    snprintf(text, sizeof text, value >= 10 ? "%.1fx" : "%.2fx", value);
    return text;
}

std::string mib(long kib) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", double(kib) / 1024.0);
    return text;
}

std::string machine() {
    std::string model = "unknown";
    if (FILE* p = popen("lscpu 2>/dev/null", "r")) {
        char line[512];
        // Reads to the end of the output, so with several model lines the last one is kept; with
        // none, or without lscpu, the model stays "unknown".
        while (fgets(line, sizeof line, p) != nullptr) {
            if (strncmp(line, "Model name:", 11) == 0) {
                char* v = line + 11;
                while (*v == ' ') {
                    ++v;
                }
                v[strcspn(v, "\n")] = '\0';
                model = v;
            }
        }
        pclose(p);
    }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs online";
}

// Names the file system by the magic number that statfs reports. A type not listed comes back as
// its number in hex, while "unknown" means that the call itself failed.
std::string fileSystem(const std::string& dir) {
    struct statfs info {};
    if (statfs(dir.c_str(), &info) != 0) {
        return "unknown";
    }
    switch (info.f_type) {
    case 0x01021994:
        return "tmpfs";
    case 0xEF53:
        return "ext4 (disk)";
    case 0x9123683E:
        return "btrfs (disk)";
    case 0x58465342:
        return "xfs (disk)";
    case 0x794c7630:
        return "overlayfs";
    default: {
        char hex[32];
        snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
        return hex;
    }
    }
}

std::string executableFolder() {
    char path[4096];
    // readlink does not terminate its result, so one byte is held back for the terminator written
    // below. The link gives an absolute path, so there is a slash to cut at: "/a/bin/bench"
    // becomes "/a/bin".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = '\0';
    *strrchr(path, '/') = '\0';
    return path;
}

// Needs at least one run, since the minimum of an empty list cannot be dereferenced.
double Timing::best() const {
    return *std::min_element(seconds.begin(), seconds.end());
}

// Sorts a copy, so the runs keep their order. An even count averages the middle two: 3, 1, 2, 10
// gives 2.5. There must be at least one run.
double Timing::median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// Wall time for running all commands with at most parallel of them at once, which must be 1 or
// more. Programs are not looked up on the path here, unlike in spawn, and their output is not
// muted.
double runAll(const std::vector<std::vector<std::string>>& commands, int parallel) {
    // The argument arrays are built before the clock starts, so that work is not timed. They
    // borrow the strings in commands.
    std::vector<std::vector<char*>> args(commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        for (const std::string& a : commands[i]) {
            args[i].push_back(const_cast<char*>(a.c_str()));
        }
        args[i].push_back(nullptr);
    }
    const double start = now();
    size_t next = 0;
    int running = 0;
    while (next < commands.size() || running > 0) {
        // Fills the free slots before waiting. With five commands and parallel = 2, two start at
        // once and each later one starts when a running one ends.
        if (next < commands.size() && running < parallel) {
            pid_t pid = 0;
            if (posix_spawn(&pid, args[next][0], nullptr, nullptr, args[next].data(), environ) !=
                0) {
                die(commands[next][0] + ": cannot start");
            }
            ++next;
            ++running;
            continue;
        }
        int status = 0;
        // Accepts whichever child ends first, so the caller must have no other children
        // outstanding, or they would be counted as these commands.
        if (wait(&status) < 0) {
            die("wait failed");
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            die("a parallel command failed");
        }
        --running;
    }
    return now() - start;
}

Bytes ppmPixels(const std::string& path, int32_t* width, int32_t* height) {
    const Bytes ppm = readAll(path);
    int maxval = 0;
    int consumed = 0;
    // sscanf needs terminated text, which the raw bytes are not, so the first 64 bytes are copied
    // into a string; the header has to fit in them.
    const std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 64));
    // %n stores how many characters were read and does not add to the return value, hence 3 and
    // not 4.
    if (sscanf(head.c_str(), "P6 %d %d %d%n", width, height, &maxval, &consumed) != 3 ||
        maxval != 255) {
        die(path + ": not a binary PPM of maxval 255");
    }
    // Exactly one whitespace byte separates the maxval from the pixels. For "P6\n2 1\n255\n"
    // consumed is 10 and the pixels start at 11. Skipping more could swallow pixel bytes that look
    // like whitespace.
    const size_t start = static_cast<size_t>(consumed) + 1;
    const size_t bytes = size_t(*width) * size_t(*height) * 3;
    if (ppm.size() != start + bytes) {
        die(path + ": PPM of an unexpected size");
    }
    return Bytes(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
}

// Tests the path as given, without a search of the path variable, so a bare name is looked for in
// the current folder.
bool haveProgram(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

} // namespace ctbench
