// SPDX-License-Identifier: MIT
// hostbench: what people meet of ctfilter's hosts, each row timed side by
// side with its yardstick in one run, round-robin, medians of several:
//
//   thumbnail  gdk-pixbuf-thumbnailer -s 256 of the CT file, against the same
//              thumbnail of a PPM of the image; the peak memory of the CT one,
//              at the test size and at 16000x12000
//   info       ctconv info of one file, against head -c 2048 of it
//   read       ctfilter.read, against numpy.fromfile of the file's bytes
//   write      ctfilter.write, against ndarray.tofile of the same array
//   pillow     Image.open(ct).load(), against the same of the PPM
//   encode     ctconv encode of the PPM, against a dd bs=1M copy of it
//   batch      ctconv decode -j 8 of 64 files to PPM, against -j 1 (64, so
//              that the -j 8 run lasts long enough to time steadily)
//
// The Python rows run in bench/hosts.py under the build's Python package.
// Every output a timed run writes is fresh (the last one removed and the
// system's dirty pages flushed before the clock starts). Before timing, the
// CT file and the PPM are checked to be the same image, and each host's
// output is checked to exist as it should. The report is a Markdown table.
//
//   hostbench [--runs N] [--width W] [--height H] [--dir DIR] [--bin DIR] [--no-huge]
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glob.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

using namespace ctbench;

namespace {

std::string secondsText(double value) {
    char text[32];
    if (value < 0.01) {
        snprintf(text, sizeof text, "%.2f ms", value * 1000);
    } else {
        snprintf(text, sizeof text, "%.3f s", value);
    }
    return text;
}

struct Row {
    std::string what;
    std::string reference;
    std::string ours;
    std::string figure;
    std::string goal;
    bool met = false;
};

void printRow(const Row& row) {
    printf("| %s | %s | %s | %s | %s | %s |\n", row.what.c_str(), row.reference.c_str(),
           row.ours.c_str(), row.figure.c_str(), row.goal.c_str(), row.met ? "met" : "NOT met");
}

// A pair timed alternately `runs` times; the ratio of the medians.
Row ratioRow(const std::string& what, const Timing& reference, const Timing& ours, double goal,
             bool atMost = true) {
    Row row;
    row.what = what;
    row.reference = reference.name + ": " + secondsText(reference.median());
    row.ours = secondsText(ours.median());
    const double quotient = ours.median() / reference.median();
    row.figure = ratio(quotient) + " (best " + ratio(ours.best() / reference.best()) + ")";
    row.goal = (atMost ? "<= " : ">= ") + ratio(goal);
    row.met = atMost ? quotient <= goal : quotient >= goal;
    return row;
}

// The width a PNG's header gives (its IHDR chunk's first field).
int32_t pngWidth(const std::string& path) {
    const Bytes png = readAll(path);
    if (png.size() < 24 || memcmp(png.data() + 1, "PNG", 3) != 0) {
        die(path + ": not a PNG");
    }
    return int32_t(png[16]) << 24 | int32_t(png[17]) << 16 | int32_t(png[18]) << 8 | png[19];
}

// The processors this process may run on (taskset narrows them; the count of
// processors online does not change).
int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

// A word for sh -c: in single quotes, each of its own single quotes closed,
// escaped and reopened, so that a --dir with spaces stays one word.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The thumbnailer's set-up: a loader cache naming the built loader beside
// the system's (PPM among them), and a MIME database that knows the format.
void prepareDesktop(const std::string& dir) {
    const std::string cache = dir + "/loaders.cache";
    std::string command = std::string(CT_BENCH_QUERY_LOADERS) + " " + CT_BENCH_PIXBUF_LOADER;
    glob_t found{};
    if (glob(CT_BENCH_SYSTEM_LOADERS "/*.so", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            command += std::string(" ") + found.gl_pathv[i];
        }
    }
    globfree(&found);
    if (system((command + " > " + quoted(cache) + " 2>/dev/null").c_str()) != 0) {
        die("gdk-pixbuf-query-loaders failed");
    }
    const std::string mime = dir + "/xdg/mime";
    if (system(("mkdir -p " + quoted(mime + "/packages") +
                " && cp " CT_BENCH_SOURCE_DIR "/share/mime/packages/ctfilter.xml " +
                quoted(mime + "/packages/") + " && update-mime-database " + quoted(mime) +
                " >/dev/null 2>&1")
                   .c_str()) != 0) {
        die("update-mime-database failed");
    }
    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir + "/xdg:/usr/share").c_str(), 1);
}

// One run of the benchmark, in the order main calls its steps.
struct HostBench {
    ctbench::BenchOptions options;
    bool huge = true;
    std::string bin, ctconv, ctsample, python = CT_BENCH_PYTHON;
    std::string thumbnailer = "gdk-pixbuf-thumbnailer";
    std::string ct, ppm, batchOut;
    std::vector<std::string> batchInputs;
    Timing thumbPpm{"the PPM's", 0, {}}, thumbCt{"CT", 0, {}};
    Timing head{"`head -c 2048`", 0, {}}, info{"ctconv info", 0, {}};
    Timing dd{"`dd bs=1M`", 0, {}}, encode{"ctconv encode", 0, {}};
    Timing serial{"`-j 1`", 0, {}}, parallel{"`-j 8`", 0, {}};
    long peakCt = 0, peakPpm = 0, peakHuge = -1;
    std::vector<std::string> pythonRows;
    static constexpr int kBatchPairs = 32;  // an RGB and a CMYK file each
    static constexpr int kInfoRepeats = 20; // short runs: many of them

    std::string path(const std::string& name) const { return options.dir + "/" + name; }
    std::vector<std::string> batch(const std::string& jobs) const {
        std::vector<std::string> argv{ctconv, "decode", "--quiet",   "-j",    jobs,
                                      "--to", "ppm",    "--out-dir", batchOut};
        argv.insert(argv.end(), batchInputs.begin(), batchInputs.end());
        return argv;
    }
    void makeFiles();
    void timeRounds();
    void measurePeaks();
    void runPython();
    void report() const;
};

// The files, and the checks.
void HostBench::makeFiles() {
    bin = options.bin;
    ctconv = bin + "/ctconv";
    ctsample = bin + "/ctsample";
    if (!haveProgram(python)) {
        die(python + " is missing: run the python.install test first (scripts/bench does)");
    }
    if (mkdir(options.dir.c_str(), 0777) != 0 && errno != EEXIST) {
        die("cannot make " + options.dir + ": " + strerror(errno));
    }
    const std::string width = std::to_string(options.width);
    const std::string height = std::to_string(options.height);
    ct = path("image.sct");
    ppm = path("image.ppm");
    runSilently({ctsample, width, height, ct});
    runSilently({ctsample, "--ppm", width, height, ppm});
    runSilently({ctconv, "decode", "--quiet", ct, path("check.ppm")});
    if (readAll(path("check.ppm")) != readAll(ppm)) {
        die("the CT file and the PPM are not the same image");
    }
    unlink(path("check.ppm").c_str());
    prepareDesktop(options.dir);
    runSilently({thumbnailer, "-s", "256", ct, path("thumb-ct.png")});
    runSilently({thumbnailer, "-s", "256", ppm, path("thumb-ppm.png")});
    if (pngWidth(path("thumb-ct.png")) != 256 || pngWidth(path("thumb-ppm.png")) != 256) {
        die("a thumbnail is not 256 pixels wide");
    }
    for (int i = 0; i < kBatchPairs; ++i) {
        for (const bool cmyk : {false, true}) {
            const std::string name =
                path("batch-" + std::to_string(i) + (cmyk ? "-cmyk" : "-rgb") + ".sct");
            if (cmyk) {
                runSilently({ctsample, "--cmyk", "2000", "1500", name});
            } else {
                runSilently({ctsample, "2000", "1500", name});
            }
            batchInputs.push_back(name);
        }
    }
    batchOut = path("batch-out");
}

// The timings, round-robin.
void HostBench::timeRounds() {
    for (int r = 0; r < options.runs; ++r) {
        freshOutput(path("thumb-ppm.png"));
        thumbPpm.seconds.push_back(
            runSilently({thumbnailer, "-s", "256", ppm, path("thumb-ppm.png")}));
        freshOutput(path("thumb-ct.png"));
        thumbCt.seconds.push_back(
            runSilently({thumbnailer, "-s", "256", ct, path("thumb-ct.png")}));
        for (int i = 0; i < kInfoRepeats; ++i) {
            head.seconds.push_back(runSilently({"/usr/bin/head", "-c", "2048", ct}));
            info.seconds.push_back(runSilently({ctconv, "info", ct}));
        }
        freshOutput(path("copy.ppm"));
        dd.seconds.push_back(runSilently(
            {"/bin/dd", "if=" + ppm, "of=" + path("copy.ppm"), "bs=1M", "status=none"}));
        freshOutput(path("encoded.sct"));
        encode.seconds.push_back(
            runSilently({ctconv, "encode", "--quiet", ppm, path("encoded.sct")}));
        emptyFolder(batchOut);
        serial.seconds.push_back(runSilently(batch("1")));
        emptyFolder(batchOut);
        parallel.seconds.push_back(runSilently(batch("8")));
    }
    unlink(path("copy.ppm").c_str());
    unlink(path("encoded.sct").c_str());
    emptyFolder(batchOut);
}

// Peak memory of the thumbnails.
void HostBench::measurePeaks() {
    peakCt = peakMemory({thumbnailer, "-s", "256", ct, path("thumb-ct.png")}, path("rss"));
    peakPpm = peakMemory({thumbnailer, "-s", "256", ppm, path("thumb-ppm.png")}, path("rss"));
    if (huge) {
        const std::string big = path("huge.sct");
        runSilently({ctsample, "16000", "12000", big});
        peakHuge = peakMemory({thumbnailer, "-s", "256", big, path("thumb-huge.png")}, path("rss"));
        unlink(big.c_str());
    }
}

// The Python rows, from bench/hosts.py.
void HostBench::runPython() {
    const std::string script = std::string(CT_BENCH_SOURCE_DIR) + "/bench/hosts.py";
    const std::string command = python + " " + script + " " + quoted(ct) + " " + quoted(ppm) + " " +
                                quoted(options.dir) + " " + std::to_string(options.runs);
    FILE* p = popen(command.c_str(), "r");
    char line[256];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        pythonRows.push_back(line);
    }
    if (p == nullptr || pclose(p) != 0) {
        die("bench/hosts.py failed");
    }
}

void HostBench::report() const {
    printf("### Hosts against their yardsticks\n\n");
    printf("%dx%d pixels (16000x12000 for the large thumbnail's memory); %d runs each, "
           "round-robin (ctconv info and head: %d each run); medians.\n\n",
           options.width, options.height, options.runs, kInfoRepeats);
    printf("Machine: %s, %d of them usable by this run; files on %s.\n\n", machine().c_str(),
           usableProcessors(), fileSystem(options.dir).c_str());
    printf("| case | yardstick | ours | ratio | goal | |\n|---|---|---|---|---|---|\n");
    printRow(ratioRow("`gdk-pixbuf-thumbnailer -s 256` of the CT file", thumbPpm, thumbCt, 1.0));
    Row memory;
    memory.what = "its peak memory (PPM's: " + mib(peakPpm) + ")";
    memory.reference = "32 MiB";
    memory.ours = mib(peakCt) + (peakHuge >= 0 ? ", 16000x12000: " + mib(peakHuge) : "");
    memory.goal = "<= 32 MiB";
    memory.met = peakCt <= 32 * 1024 && peakHuge <= 32 * 1024;
    printRow(memory);
    printRow(ratioRow("`ctconv info` of one file", head, info, 2.0));
    for (const std::string& line : pythonRows) {
        char name[32] = {};
        double reference = 0;
        double ours = 0;
        if (sscanf(line.c_str(), "%31s %lf %lf", name, &reference, &ours) != 3) {
            die("bench/hosts.py: unexpected line " + line);
        }
        const Timing timing{"", 0, {ours}};
        const std::string which = name;
        if (which == "read") {
            printRow(ratioRow("`ctfilter.read`", {"`np.fromfile`", 0, {reference}}, timing, 3.0));
        } else if (which == "write") {
            printRow(
                ratioRow("`ctfilter.write`", {"`ndarray.tofile`", 0, {reference}}, timing, 1.5));
        } else if (which == "pillow") {
            printRow(ratioRow("Pillow `Image.open(ct).load()`", {"the PPM's", 0, {reference}},
                              timing, 1.2));
        }
    }
    printRow(ratioRow("`ctconv encode` of the PPM", dd, encode, 1.2));
    Row row = ratioRow("batch of " + std::to_string(batchInputs.size()) +
                           " x 2000x1500 to PPM, `-j 8` speed-up over `-j 1`",
                       parallel, serial, 4.0, false);
    row.reference = serial.name + ": " + secondsText(serial.median());
    row.ours = parallel.name + ": " + secondsText(parallel.median());
    printRow(row);
}

} // namespace

int main(int argc, char** argv) {
    HostBench bench;
    bench.options.runs = 9;
    bench.options.dir = "/tmp/ctfilter-hostbench";
    std::vector<ctbench::Flag> flags = ctbench::commonFlags(&bench.options);
    flags.push_back(
        {"--no-huge", nullptr, [&](const std::string&) { return !(bench.huge = false); }});
    ctbench::parseFlags(argc, argv, 1, "hostbench", flags, &bench.options);
    bench.makeFiles();
    bench.timeRounds();
    bench.measurePeaks();
    bench.runPython();
    bench.report();
    return 0;
}
