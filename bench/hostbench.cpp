// SPDX-License-Identifier: MIT
// hostbench: what people meet of ctfilter's hosts, each row timed side by
// side with its yardstick in one run, round-robin, medians of several:
//
//   thumbnail  gdk-pixbuf-thumbnailer -s 256 of the CT file, against the same
//              thumbnail of a PPM and of a JPEG of the image (netpbm's
//              pnmtojpeg -quality 90) and against the limit (a dd of the CT
//              file plus the thumbnailer's own start-up, its thumbnail of a
//              64x48 file); the same for a CMYK file of the image and, unless
//              --no-huge, for 16000x12000; the peak memory of each
//   info       ctconv info of one file, against head -c 2048 of it
//   read       ctfilter.read, against numpy.fromfile of the file's bytes
//   write      ctfilter.write, against ndarray.tofile of the same array
//   pillow     Image.open(ct).load(), against the same of the PPM; and
//              Image.open(ct).thumbnail((256, 256)) against the same of the JPEG
//   encode     ctconv encode of the PPM, against a dd bs=1M copy of it
//   batch      ctconv decode -j 8 of 64 files to PPM, against -j 1 (64, so
//              that the -j 8 run lasts long enough to time steadily)
//   qt         QImageReader through the Qt 5 plug-in (bench/qtread), where
//              it is built: a full read against ctconv decode to PPM, a read
//              at the size that fits 256x256 against the gdk-pixbuf
//              thumbnail, and the full read's peak memory less that of the
//              same program reading nothing, against the image's own size
//
// With --against DIR (scripts/bench --against REV), the thumbnails of the CT
// and CMYK files are also made by the gdk-pixbuf loader in DIR (an earlier
// revision's build), each right beside this build's in the same rounds, and a
// last table gives both builds' medians and their quotient.
//
// The Python rows run in bench/hosts.py under the build's Python package.
// Every output a timed run writes is fresh (the last one removed and the
// system's dirty pages flushed before the clock starts). Before timing, the
// CT file and the PPM are checked to be the same image, and each host's
// output is checked to exist as it should. The report is a Markdown table.
//
//   hostbench [--runs N] [--width W] [--height H] [--dir DIR] [--bin DIR] [--no-huge]
//             [--against DIR --against-name NAME]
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
Row ratioRow(const std::string& what, Timing& reference, Timing& ours, double goal,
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
void writeLoaderCache(const std::string& loader, const std::string& cache) {
    std::string command = std::string(CT_BENCH_QUERY_LOADERS) + " " + quoted(loader);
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
}

void prepareDesktop(const std::string& dir) {
    const std::string cache = dir + "/loaders.cache";
    writeLoaderCache(CT_BENCH_PIXBUF_LOADER, cache);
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

// One run of the bench: its settings, its files and every timing, filled by
// the steps main takes in order.
struct HostBench {
    int runs = 9;
    bool huge = true;
    std::string width, height, dir, bin, ctconv, ctsample, python;
    std::string ct, ppm, cmyk, jpeg, tiny, batchOut;
    std::string qtread;
    const std::string thumbnailer = "gdk-pixbuf-thumbnailer";
    std::vector<std::string> batchInputs;
    std::vector<std::string> pythonRows;
    static constexpr int kBatchPairs = 32;  // an RGB and a CMYK file each
    static constexpr int kInfoRepeats = 20; // short runs: many of them

    Timing thumbPpm{"the PPM's", 0, {}}, thumbCt{"CT", 0, {}};
    Timing thumbJpeg{"the JPEG's", 0, {}}, thumbCmyk{"CMYK", 0, {}};
    Timing thumbStart{"start-up", 0, {}}, ddCt{"dd", 0, {}}, ddCmyk{"dd", 0, {}};
    Timing head{"`head -c 2048`", 0, {}}, info{"ctconv info", 0, {}};
    Timing dd{"`dd bs=1M`", 0, {}}, encode{"ctconv encode", 0, {}};
    Timing serial{"`-j 1`", 0, {}}, parallel{"`-j 8`", 0, {}};
    Timing decodePpm{"`ctconv decode` to PPM", 0, {}}, qtFull{"QImageReader", 0, {}};
    Timing qtBox{"QImageReader at 256", 0, {}};
    Timing thumbHuge{"16000x12000", 0, {}}, thumbHugeJpeg{"its JPEG's", 0, {}};
    Timing ddHuge{"dd", 0, {}};
    long peakCt = -1, peakPpm = -1, peakCmyk = -1, peakHuge = -1;
    // The other build's thumbnails (--against), and the loader caches of both.
    Timing otherCt{"", 0, {}}, otherCmyk{"", 0, {}};
    std::string ourCache, otherCache;

    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> batch(const std::string& jobs) const {
        std::vector<std::string> argv{ctconv, "decode", "--quiet",   "-j",    jobs,
                                      "--to", "ppm",    "--out-dir", batchOut};
        argv.insert(argv.end(), batchInputs.begin(), batchInputs.end());
        return argv;
    }
    void freshBatch() const { emptyFolder(batchOut); }

    void setUp(const BenchOptions& options) {
        runs = options.runs;
        width = std::to_string(options.width);
        height = std::to_string(options.height);
        dir = options.dir;
        bin = options.bin;
        ctconv = bin + "/ctconv";
        ctsample = bin + "/ctsample";
        python = CT_BENCH_PYTHON;
        if (!haveProgram(python)) {
            die(python + " is missing: run the python.install test first (scripts/bench does)");
        }
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            die("cannot make " + dir + ": " + strerror(errno));
        }
        ct = path("image.sct");
        ppm = path("image.ppm");
        cmyk = path("image-cmyk.sct");
        jpeg = path("image.jpg");
        tiny = path("tiny.sct");
        batchOut = path("batch-out");
#ifdef CT_BENCH_QT_PLUGIN_DIR
        qtread = bin + "/qtread";
#endif
    }

    // The files, and the checks.
    void makeFiles() {
        runSilently({ctsample, width, height, ct});
        runSilently({ctsample, "--ppm", width, height, ppm});
        runSilently({ctconv, "decode", "--quiet", ct, path("check.ppm")});
        if (readAll(path("check.ppm")) != readAll(ppm)) {
            die("the CT file and the PPM are not the same image");
        }
        unlink(path("check.ppm").c_str());
        runSilently({ctsample, "--cmyk", width, height, cmyk});
        runSilently({ctsample, "64", "48", tiny});
        if (system(("pnmtojpeg -quality 90 " + quoted(ppm) + " > " + quoted(jpeg)).c_str()) != 0) {
            die("pnmtojpeg failed (netpbm)");
        }
        prepareDesktop(dir);
        ourCache = path("loaders.cache");
        if (comparing()) {
            const std::string loader = g_against.bin + "/libpixbufloader-sct.so";
            if (access(loader.c_str(), R_OK) != 0) {
                die(loader + " is missing: the other build has no gdk-pixbuf loader");
            }
            otherCache = path("against-loaders.cache");
            writeLoaderCache(loader, otherCache);
        }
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
#ifdef CT_BENCH_QT_PLUGIN_DIR
        runSilently({qtread, CT_BENCH_QT_PLUGIN_DIR, ct}); // the plug-in reads it (or ends the run)
#endif
    }

    // A thumbnail by the other build's loader (its cache named for this one
    // spawn only).
    double otherThumbnail(const std::string& in, const std::string& out) const {
        setenv("GDK_PIXBUF_MODULE_FILE", otherCache.c_str(), 1);
        const double seconds = runSilently({thumbnailer, "-s", "256", in, out});
        setenv("GDK_PIXBUF_MODULE_FILE", ourCache.c_str(), 1);
        return seconds;
    }

    // This build's thumbnail of `in` into `timing` and, when comparing, the
    // other build's into `other`, which of the two goes first alternating by
    // round.
    void thumbnailPair(int round, const std::string& in, const std::string& out, Timing* timing,
                       Timing* other) const {
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side == 0) == (round % 2 == 0);
            if (!ours && !comparing()) {
                continue;
            }
            freshOutput(out);
            if (ours) {
                timing->seconds.push_back(runSilently({thumbnailer, "-s", "256", in, out}));
            } else {
                other->seconds.push_back(otherThumbnail(in, out));
            }
        }
    }

    // The timings, round-robin.
    void timeRounds() {
        for (int r = 0; r < runs; ++r) {
            freshOutput(path("thumb-ppm.png"));
            thumbPpm.seconds.push_back(
                runSilently({thumbnailer, "-s", "256", ppm, path("thumb-ppm.png")}));
            thumbnailPair(r, ct, path("thumb-ct.png"), &thumbCt, &otherCt);
            freshOutput(path("thumb-jpeg.png"));
            thumbJpeg.seconds.push_back(
                runSilently({thumbnailer, "-s", "256", jpeg, path("thumb-jpeg.png")}));
            thumbnailPair(r, cmyk, path("thumb-cmyk.png"), &thumbCmyk, &otherCmyk);
            freshOutput(path("thumb-tiny.png"));
            thumbStart.seconds.push_back(
                runSilently({thumbnailer, "-s", "256", tiny, path("thumb-tiny.png")}));
            ddCt.seconds.push_back(
                runSilently({"/bin/dd", "if=" + ct, "of=/dev/null", "bs=1M", "status=none"}));
            ddCmyk.seconds.push_back(
                runSilently({"/bin/dd", "if=" + cmyk, "of=/dev/null", "bs=1M", "status=none"}));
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
            freshBatch();
            serial.seconds.push_back(runSilently(batch("1")));
            freshBatch();
            parallel.seconds.push_back(runSilently(batch("8")));
#ifdef CT_BENCH_QT_PLUGIN_DIR
            freshOutput(path("decoded.ppm"));
            decodePpm.seconds.push_back(
                runSilently({ctconv, "decode", "--quiet", ct, path("decoded.ppm")}));
            qtFull.seconds.push_back(runSilently({qtread, CT_BENCH_QT_PLUGIN_DIR, ct}));
            qtBox.seconds.push_back(
                runSilently({qtread, CT_BENCH_QT_PLUGIN_DIR, "--box", "256", ct}));
#endif
        }
        unlink(path("decoded.ppm").c_str());
        unlink(path("copy.ppm").c_str());
        unlink(path("encoded.sct").c_str());
        freshBatch();
    }

    void timeLargeAndPeaks() {
        // Peak memory of the thumbnails.
        peakCt = peakMemory({thumbnailer, "-s", "256", ct, path("thumb-ct.png")}, path("rss"));
        peakPpm = peakMemory({thumbnailer, "-s", "256", ppm, path("thumb-ppm.png")}, path("rss"));
        peakCmyk =
            peakMemory({thumbnailer, "-s", "256", cmyk, path("thumb-cmyk.png")}, path("rss"));
        if (huge) {
            const std::string big = path("huge.sct");
            const std::string bigPpm = path("huge.ppm");
            const std::string bigJpeg = path("huge.jpg");
            runSilently({ctsample, "16000", "12000", big});
            runSilently({ctsample, "--ppm", "16000", "12000", bigPpm});
            if (system(("pnmtojpeg -quality 90 " + quoted(bigPpm) + " > " + quoted(bigJpeg))
                           .c_str()) != 0) {
                die("pnmtojpeg failed (netpbm)");
            }
            unlink(bigPpm.c_str());
            peakHuge =
                peakMemory({thumbnailer, "-s", "256", big, path("thumb-huge.png")}, path("rss"));
            for (int r = 0; r < runs; ++r) {
                thumbHugeJpeg.seconds.push_back(
                    runSilently({thumbnailer, "-s", "256", bigJpeg, path("thumb-huge.png")}));
                thumbHuge.seconds.push_back(
                    runSilently({thumbnailer, "-s", "256", big, path("thumb-huge.png")}));
                ddHuge.seconds.push_back(
                    runSilently({"/bin/dd", "if=" + big, "of=/dev/null", "bs=1M", "status=none"}));
            }
            unlink(big.c_str());
            unlink(bigJpeg.c_str());
        }
    }

    void runPython() {
        // The Python rows.
        {
            const std::string script = std::string(CT_BENCH_SOURCE_DIR) + "/bench/hosts.py";
            const std::string count = std::to_string(runs);
            const std::string command = python + " " + script + " " + quoted(ct) + " " +
                                        quoted(ppm) + " " + quoted(dir) + " " + count + " " +
                                        quoted(jpeg);
            FILE* p = popen(command.c_str(), "r");
            char line[256];
            while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
                pythonRows.push_back(line);
            }
            if (p == nullptr || pclose(p) != 0) {
                die("bench/hosts.py failed");
            }
        }
    }

    void report() {
        printf("### Hosts against their yardsticks\n\n");
        printf("%sx%s pixels (16000x12000 for the large thumbnail's memory); %d runs each, "
               "round-robin (ctconv info and head: %d each run); medians.\n\n",
               width.c_str(), height.c_str(), runs, kInfoRepeats);
        printf("Machine: %s, %d of them usable by this run; files on %s.\n\n", machine().c_str(),
               usableProcessors(), fileSystem(dir).c_str());
        printf("| case | yardstick | ours | ratio | goal | |\n|---|---|---|---|---|---|\n");
        // The limit of a thumbnail: every byte read once (dd) and the thumbnailer's own start-up.
        auto limit = [&](const Timing& copy, const std::string& name) {
            Timing sum{name, 0, {}};
            for (size_t i = 0; i < copy.seconds.size() && i < thumbStart.seconds.size(); ++i) {
                sum.seconds.push_back(copy.seconds[i] + thumbStart.seconds[i]);
            }
            return sum;
        };
        Timing limitCt = limit(ddCt, "dd + start-up");
        Timing limitCmyk = limit(ddCmyk, "dd + start-up");
        const std::string thumb = "`gdk-pixbuf-thumbnailer -s 256` of the ";
        printRow(ratioRow(thumb + "CT file", thumbJpeg, thumbCt, 0.5));
        printRow(ratioRow(thumb + "CT file", thumbPpm, thumbCt, 0.15));
        printRow(ratioRow(thumb + "CT file", limitCt, thumbCt, 1.5));
        printRow(ratioRow(thumb + "CMYK file", thumbJpeg, thumbCmyk, 0.7));
        printRow(ratioRow(thumb + "CMYK file", limitCmyk, thumbCmyk, 1.5));
        if (huge) {
            Timing limitHuge{"dd + start-up", 0, {}};
            for (size_t i = 0; i < ddHuge.seconds.size(); ++i) {
                limitHuge.seconds.push_back(ddHuge.seconds[i] + thumbStart.median());
            }
            printRow(ratioRow(thumb + "16000x12000 CT file", thumbHugeJpeg, thumbHuge, 1.0));
            printRow(ratioRow(thumb + "16000x12000 CT file", limitHuge, thumbHuge, 1.5));
        }
        {
            Row row;
            row.what = "its peak memory (PPM's: " + mib(peakPpm) + ")";
            row.reference = "16 MiB";
            row.ours = mib(peakCt) + ", CMYK: " + mib(peakCmyk) +
                       (peakHuge >= 0 ? ", 16000x12000: " + mib(peakHuge) : "");
            row.figure = "";
            row.goal = "<= 16 MiB";
            row.met = peakCt <= 16 * 1024 && peakCmyk <= 16 * 1024 && peakHuge <= 16 * 1024;
            printRow(row);
        }
        printRow(ratioRow("`ctconv info` of one file", head, info, 2.0));
        for (const std::string& line : pythonRows) {
            char name[32] = {};
            double reference = 0;
            double ours = 0;
            if (sscanf(line.c_str(), "%31s %lf %lf", name, &reference, &ours) != 3) {
                die("bench/hosts.py: unexpected line " + line);
            }
            Timing yard{"", 0, {reference}};
            Timing timing{"", 0, {ours}};
            const std::string which = name;
            if (which == "read") {
                yard.name = "`np.fromfile`";
                printRow(ratioRow("`ctfilter.read`", yard, timing, 1.2));
            } else if (which == "write") {
                yard.name = "`ndarray.tofile`";
                printRow(ratioRow("`ctfilter.write`", yard, timing, 1.2));
            } else if (which == "pillow") {
                yard.name = "the PPM's";
                printRow(ratioRow("Pillow `Image.open(ct).load()`", yard, timing, 1.2));
            } else if (which == "thumbnail") {
                yard.name = "the JPEG's";
                printRow(
                    ratioRow("Pillow `Image.open(ct).thumbnail((256, 256))`", yard, timing, 0.5));
            }
        }
        printRow(ratioRow("`ctconv encode` of the PPM", dd, encode, 1.2));
#ifdef CT_BENCH_QT_PLUGIN_DIR
        printRow(ratioRow("Qt 5 `QImageReader` read", decodePpm, qtFull, 1.2));
        printRow(
            ratioRow("Qt 5 `QImageReader` at the 256 box (`setScaledSize`)", thumbCt, qtBox, 1.0));
        {
            const long full = peakMemory({qtread, CT_BENCH_QT_PLUGIN_DIR, ct}, path("rss"));
            const long idle =
                peakMemory({qtread, CT_BENCH_QT_PLUGIN_DIR, "--nothing", ct}, path("rss"));
            const long image = std::stol(width) * std::stol(height) * 3 / 1024;
            Row row;
            row.what = "its peak memory less reading nothing (" + mib(idle) + ")";
            row.reference = "the image: " + mib(image);
            row.ours = mib(full - idle);
            row.goal = "<= image + 16 MiB";
            row.met = full - idle <= image + 16 * 1024;
            printRow(row);
        }
#endif
        {
            Row row = ratioRow("batch of " + std::to_string(batchInputs.size()) +
                                   " x 2000x1500 to PPM, `-j 8` speed-up over `-j 1`",
                               parallel, serial, 4.0, false);
            row.reference = serial.name + ": " + secondsText(serial.median());
            row.ours = parallel.name + ": " + secondsText(parallel.median());
            printRow(row);
        }
    }

    // The table of the two builds side by side (--against). True when no
    // row of this build is marked slower.
    bool reportComparison() {
        Timing limitCt{"dd + start-up", 0, {}};
        Timing limitCmyk{"dd + start-up", 0, {}};
        for (size_t i = 0; i < thumbStart.seconds.size(); ++i) {
            limitCt.seconds.push_back(ddCt.seconds[i] + thumbStart.seconds[i]);
            limitCmyk.seconds.push_back(ddCmyk.seconds[i] + thumbStart.seconds[i]);
        }
        Timing ours = thumbCt;
        ours.name = "`gdk-pixbuf-thumbnailer -s 256` of the CT file (against dd + start-up)";
        noteComparison(ours, otherCt, limitCt, limitCt);
        ours = thumbCmyk;
        ours.name = "`gdk-pixbuf-thumbnailer -s 256` of the CMYK file (against dd + start-up)";
        noteComparison(ours, otherCmyk, limitCmyk, limitCmyk);
        printf("\n");
        return printComparison();
    }
};

} // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    options.runs = 9;
    options.dir = "/tmp/ctfilter-hostbench";
    HostBench bench;
    std::vector<Flag> flags = commonFlags(&options);
    flags.push_back({"--no-huge", nullptr, [&bench](const std::string&) {
                         bench.huge = false;
                         return true;
                     }});
    const std::vector<Flag> against = againstFlags();
    flags.insert(flags.end(), against.begin(), against.end());
    parseFlags(argc, argv, 1, "hostbench", flags, &options);
    bench.setUp(options);
    bench.makeFiles();
    bench.timeRounds();
    bench.timeLargeAndPeaks();
    bench.runPython();
    bench.report();
    if (comparing() && !bench.reportComparison()) {
        return 3;
    }
    return 0;
}
