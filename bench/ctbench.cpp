// SPDX-License-Identifier: MIT
// ctbench: how close decoding and encoding come to the cost of moving the
// bytes, and how PNG and TIFF output and batches use every core.
//
// The first part makes a three- and a four-separation test image (and the PPM
// of the same pattern) with ctsample, checks that every path gives back
// exactly the pixels it should, and then times, round-robin so that the
// machine's noise falls on all of them alike:
//
//   dd      a `dd bs=1M` copy of the input file (the yardstick)
//   load    fltLoad into a bitmap in memory, in this process
//   save    fltSave of that bitmap to a file, in this process
//   decode  `ctconv decode IN.sct OUT.ppm`
//   encode  `ctconv encode IN.ppm OUT.sct`
//
// The second part (bench/outputs.cpp) times PNG and TIFF output and batches.
// Every timed run writes a fresh output file: the previous one is removed and
// `sync` run before the clock starts, so that no run pays for the last one's
// pages. The report ends with the table of goals.
//
//   ctbench [--runs N] [--width W] [--height H] [--dir DIR] [--bin DIR]
//           [--part all|module|outputs] [--against DIR [--against-name NAME]]
//
// With --against, every row is timed for a second build too (the folder of
// its ctconv and libctfilter.so), right after this build's in each round, and
// a last table gives both ratios and their quotient, marking a row more than
// 10% slower than the other build (the exit status is then 3).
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
#include <string>
#include <vector>

#include "base/format/ctfile.h"
#include "base/format/ctformat.h"
#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "hostcore/module.h"

#include "harness.h"
#include "outputs.h"

using namespace ctbench;

namespace {

std::string formatRatio(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.2fx", value);
    return text;
}

// The module, loaded as a host loads it.
using Module = ct::client::Module;

Module loadModule(const std::string& path) {
    Module m;
    std::string error;
    if (!ct::client::loadModule(path, &m, &error)) {
        die(error);
    }
    return m;
}

// fltLoad into a bitmap whose storage the kernel obtains.
void loadIntoMemory(const Module& m, const std::string& path, BitmapRecord* bitmap) {
    *bitmap = BitmapRecord{};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.rowCallback = storeBitmapRow;
    if (m.load(&request) != CT_STATUS_SUCCESS || !bitmapHasStorage(bitmap)) {
        die(path + ": fltLoad failed");
    }
}

int32_t CT_CALL prepare(BitmapRecord* bitmap, uint32_t*, uint32_t, void*, uint8_t** rowBuffer,
                        int32_t, uint32_t, uint32_t, uint32_t*) {
    *rowBuffer = static_cast<uint8_t*>(allocate(std::max(bitmap->bytesPerLine, 3 * bitmap->width)));
    return *rowBuffer != nullptr ? CT_STATUS_SUCCESS : CT_STATUS_NO_MEMORY;
}

void CT_CALL restore(BitmapRecord*, uint32_t*, void*, uint8_t** rowBuffer, uint32_t*) {
    release(*rowBuffer);
    *rowBuffer = nullptr;
}

void saveFromMemory(const Module& m, BitmapRecord* bitmap, const std::string& path) {
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.prepareHook = prepare;
    request.restoreHook = restore;
    if (m.save(&request) != CT_STATUS_SUCCESS) {
        die(path + ": fltSave failed");
    }
}

// A stored row of the bitmap, as the kernel hands it back.
Bytes bitmapRow(BitmapRecord* bitmap, int32_t row) {
    Bytes bytes(static_cast<size_t>(bitmap->bytesPerLine));
    getBitmapRow(bitmap, bytes.data(), row, bitmap->bytesPerLine);
    return bytes;
}

// Pixel data of a saved file against the three-separation original, and the
// header fields the saver writes from the image: separations, mask, pixel
// counts and what follows them (its units and physical sizes are its own
// fixed ones, whatever the original's resolution).
void checkSaved(const std::string& path, const Bytes& original) {
    const Bytes saved = readAll(path);
    const size_t separations = size_t(ct::file::kSeparationCountOffset);
    const size_t counts = size_t(ct::file::kHeightOffset); // then the width, the scan direction
    if (saved.size() != original.size() ||
        memcmp(saved.data() + kHeaderSize, original.data() + kHeaderSize,
               original.size() - size_t(kHeaderSize)) != 0 ||
        memcmp(saved.data() + separations, original.data() + separations, 3) != 0 ||
        memcmp(saved.data() + counts, original.data() + counts, size_t(kHeaderSize) - counts) !=
            0) {
        die(path + ": saved file differs from the original");
    }
}

// The loaded bitmap against the expected pixels: BGR (3 bytes) or BGR0 (4).
void checkBitmap(BitmapRecord* bitmap, const Expected& e, int bytesPerPixel) {
    if (bitmap->width != e.width || bitmap->height != e.height) {
        die("loaded bitmap has the wrong size");
    }
    for (int32_t y = 0; y < e.height; ++y) {
        const Bytes row = bitmapRow(bitmap, y);
        const uint8_t* want = e.rgb.data() + size_t(y) * e.width * 3;
        for (int32_t x = 0; x < e.width; ++x) {
            const uint8_t* got = row.data() + size_t(x) * bytesPerPixel;
            if (got[0] != want[3 * x + 2] || got[1] != want[3 * x + 1] || got[2] != want[3 * x] ||
                (bytesPerPixel == 4 && got[3] != 0)) {
                die("loaded bitmap differs at row " + std::to_string(y) + ", pixel " +
                    std::to_string(x));
            }
        }
    }
}

// A row timed in this process, run in a child of its own instead when two
// builds are compared: `ctbench --in-process load|save MODULE INPUT OUTPUT
// REPORT` loads INPUT (and saves it to OUTPUT) through MODULE and writes the
// seconds the timed call took to REPORT. The child runs with the build's own
// folder first on the library path, so that each build's module is served by
// its own kernel and colour library.
int inProcessChild(const std::string& what, const std::string& modulePath, const std::string& input,
                   const std::string& output, const std::string& report) {
    const Module module = loadModule(modulePath);
    BitmapRecord bitmap{};
    double seconds = 0;
    if (what == "load") {
        sync();
        const double start = now();
        loadIntoMemory(module, input, &bitmap);
        seconds = now() - start;
    } else {
        loadIntoMemory(module, input, &bitmap);
        freshOutput(output);
        const double start = now();
        saveFromMemory(module, &bitmap, output);
        seconds = now() - start;
    }
    freeBitmap(&bitmap);
    FILE* f = fopen(report.c_str(), "w");
    if (f == nullptr || fprintf(f, "%.9f\n", seconds) < 0 || fclose(f) != 0) {
        die(report + ": cannot write");
    }
    moduleUnload(module.handle);
    return 0;
}

double inChild(const std::string& bin, const std::string& what, const std::string& input,
               const std::string& output, const std::string& report) {
    run({"/usr/bin/env", "LD_LIBRARY_PATH=" + bin, executableFolder() + "/ctbench", "--in-process",
         what, bin + "/libctfilter.so", input, output, report});
    FILE* f = fopen(report.c_str(), "r");
    double seconds = 0;
    if (f == nullptr || fscanf(f, "%lf", &seconds) != 1) {
        die(report + ": the in-process child gave no time");
    }
    fclose(f);
    unlink(report.c_str());
    return seconds;
}

// The first part: decode and encode of a pattern against a dd copy, fltLoad
// and fltSave in this process, and ctconv's peak memory.
void benchModule(const std::string& bin, const std::string& dir, int runs, int32_t width,
                 int32_t height, std::vector<Goal>* goals, long* peakKiB) {
    const std::string ctconv = bin + "/ctconv";
    const std::string ctsample = bin + "/ctsample";
    const std::string dd = "/bin/dd";
    const Module module = loadModule(bin + "/libctfilter.so");

    auto path = [&](const std::string& name) { return dir + "/" + name; };
    auto sample = [&](const std::vector<std::string>& flags, int32_t w, int32_t h,
                      const std::string& out) {
        std::vector<std::string> argv{ctsample};
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.insert(argv.end(), {std::to_string(w), std::to_string(h), out});
        run(argv, false);
    };

    fprintf(stderr, "ctbench: making %dx%d test files in %s\n", width, height, dir.c_str());
    const std::string rgb = path("rgb.sct");
    const std::string cmyk = path("cmyk.sct");
    const std::string ppm = path("rgb.ppm");
    sample({}, width, height, rgb);
    sample({"--cmyk"}, width, height, cmyk);
    sample({"--ppm"}, width, height, ppm);

    // Round trips, checked before anything is timed.
    fprintf(stderr, "ctbench: checking the round trips\n");
    Bytes rgbFile = readAll(rgb);
    Expected rgbPixels = expectedPixels(rgbFile, width, height, 3);
    Expected cmykPixels;
    {
        const Bytes cmykFile = readAll(cmyk);
        cmykPixels = expectedPixels(cmykFile, width, height, 4);
    }
    checkPpm(ppm, rgbPixels); // the PPM is the same pattern
    run({ctconv, "decode", "--quiet", rgb, path("check.ppm")});
    checkPpm(path("check.ppm"), rgbPixels);
    run({ctconv, "decode", "--quiet", cmyk, path("check.ppm")});
    checkPpm(path("check.ppm"), cmykPixels);
    unlink(path("check.sct").c_str());
    run({ctconv, "encode", "--quiet", ppm, path("check.sct")});
    checkSaved(path("check.sct"), rgbFile);
    BitmapRecord rgbBitmap{};
    loadIntoMemory(module, rgb, &rgbBitmap);
    checkBitmap(&rgbBitmap, rgbPixels, 3);
    unlink(path("check.sct").c_str());
    saveFromMemory(module, &rgbBitmap, path("check.sct"));
    checkSaved(path("check.sct"), rgbFile);
    {
        BitmapRecord bitmap{};
        loadIntoMemory(module, cmyk, &bitmap);
        checkBitmap(&bitmap, cmykPixels, 4);
        freeBitmap(&bitmap);
    }
    const std::string other = g_against.bin;
    if (comparing()) {
        fprintf(stderr, "ctbench: checking the round trips of %s\n", g_against.name.c_str());
        run({other + "/ctconv", "decode", "--quiet", rgb, path("check.ppm")});
        checkPpm(path("check.ppm"), rgbPixels);
        run({other + "/ctconv", "decode", "--quiet", cmyk, path("check.ppm")});
        checkPpm(path("check.ppm"), cmykPixels);
        unlink(path("check.sct").c_str());
        run({other + "/ctconv", "encode", "--quiet", ppm, path("check.sct")});
        checkSaved(path("check.sct"), rgbFile);
        (void)inChild(other, "save", rgb, path("check.sct"), path("child.time"));
        checkSaved(path("check.sct"), rgbFile);
    }
    unlink(path("check.sct").c_str());
    unlink(path("check.ppm").c_str());
    // Only the loaded bitmap stays for the timed saves.
    Expected().rgb.swap(cmykPixels.rgb);
    Bytes().swap(rgbFile);
    Expected().rgb.swap(rgbPixels.rgb);

    // The timed runs, round-robin.
    const int64_t rgbBytes = fileSize(rgb);
    const int64_t cmykBytes = fileSize(cmyk);
    const int64_t ppmBytes = fileSize(ppm);
    Timing ddRgb{"dd bs=1M copy of the RGB file", rgbBytes, {}};
    Timing ddCmyk{"dd bs=1M copy of the CMYK file", cmykBytes, {}};
    Timing ddPpm{"dd bs=1M copy of the PPM file", ppmBytes, {}};
    Timing loadRgb{"fltLoad RGB into memory", rgbBytes, {}};
    Timing loadCmyk{"fltLoad CMYK into memory", cmykBytes, {}};
    Timing saveRgb{"fltSave RGB from memory", rgbBytes, {}};
    Timing decodeRgb{"ctconv decode RGB -> PPM", rgbBytes, {}};
    Timing decodeCmyk{"ctconv decode CMYK -> PPM", cmykBytes, {}};
    // The colour library's threads split only ICC rows: the device formula
    // should cost the same on one thread.
    Timing decodeCmykOne{"ctconv decode CMYK -> PPM --threads 1", cmykBytes, {}};
    Timing encodeRgb{"ctconv encode PPM -> CT", ppmBytes, {}};
    // The other build's rows, when two are compared; the dd rows serve both.
    Timing loadRgbOther = loadRgb;
    Timing loadCmykOther = loadCmyk;
    Timing saveRgbOther = saveRgb;
    Timing decodeRgbOther = decodeRgb;
    Timing decodeCmykOther = decodeCmyk;
    Timing decodeCmykOneOther = decodeCmykOne;
    Timing encodeRgbOther = encodeRgb;
    const std::string out = path("out");
    // An older ctconv may not know --threads.
    const bool otherTakesThreads = comparing() && tryRun({other + "/ctconv", "decode", "--quiet",
                                                          "--threads", "1", cmyk, out + ".ppm"});
    unlink((out + ".ppm").c_str());
    auto timeCommand = [&](Timing& t, const std::vector<std::string>& argv,
                           const std::string& output) {
        freshOutput(output);
        t.seconds.push_back(run(argv).seconds);
    };
    for (int r = 0; r < runs; ++r) {
        fprintf(stderr, "ctbench: run %d of %d\n", r + 1, runs);
        timeCommand(ddRgb, {dd, "if=" + rgb, "of=" + out + ".dd", "bs=1M", "status=none"},
                    out + ".dd");
        timeCommand(ddCmyk, {dd, "if=" + cmyk, "of=" + out + ".dd", "bs=1M", "status=none"},
                    out + ".dd");
        timeCommand(ddPpm, {dd, "if=" + ppm, "of=" + out + ".dd", "bs=1M", "status=none"},
                    out + ".dd");
        unlink((out + ".dd").c_str());

        if (comparing()) {
            // Each build's in-process rows in a child; which build goes first
            // alternates from round to round.
            const std::string report = path("child.time");
            const std::string first = r % 2 == 0 ? bin : other;
            const std::string second = r % 2 == 0 ? other : bin;
            for (const std::string& b : {first, second}) {
                const bool ours = b == bin;
                (ours ? loadRgb : loadRgbOther)
                    .seconds.push_back(inChild(b, "load", rgb, out + ".sct", report));
                (ours ? loadCmyk : loadCmykOther)
                    .seconds.push_back(inChild(b, "load", cmyk, out + ".sct", report));
                (ours ? saveRgb : saveRgbOther)
                    .seconds.push_back(inChild(b, "save", rgb, out + ".sct", report));
            }
        } else {
            for (auto* job : {&loadRgb, &loadCmyk}) {
                BitmapRecord bitmap{};
                sync();
                const double start = now();
                loadIntoMemory(module, job == &loadRgb ? rgb : cmyk, &bitmap);
                job->seconds.push_back(now() - start);
                freeBitmap(&bitmap);
            }
            freshOutput(out + ".sct");
            const double start = now();
            saveFromMemory(module, &rgbBitmap, out + ".sct");
            saveRgb.seconds.push_back(now() - start);
        }
        // With a comparison, each command of this build runs right beside the
        // same command of the other, the first of the two alternating.
        auto timeBoth = [&](Timing& ours, Timing& theirs, const std::vector<std::string>& argv,
                            const std::string& output, bool both = true) {
            both = both && comparing();
            if (both && r % 2 == 1) {
                timeCommand(theirs, inBuild(argv, bin, other), output);
            }
            timeCommand(ours, argv, output);
            if (both && r % 2 == 0) {
                timeCommand(theirs, inBuild(argv, bin, other), output);
            }
        };
        timeBoth(decodeRgb, decodeRgbOther, {ctconv, "decode", "--quiet", rgb, out + ".ppm"},
                 out + ".ppm");
        timeBoth(decodeCmyk, decodeCmykOther, {ctconv, "decode", "--quiet", cmyk, out + ".ppm"},
                 out + ".ppm");
        timeBoth(decodeCmykOne, decodeCmykOneOther,
                 {ctconv, "decode", "--quiet", "--threads", "1", cmyk, out + ".ppm"}, out + ".ppm",
                 otherTakesThreads);
        timeBoth(encodeRgb, encodeRgbOther, {ctconv, "encode", "--quiet", ppm, out + ".sct"},
                 out + ".sct");
    }
    if (comparing()) {
        noteComparison(loadRgb, loadRgbOther, ddRgb, ddRgb);
        noteComparison(saveRgb, saveRgbOther, ddRgb, ddRgb);
        noteComparison(decodeRgb, decodeRgbOther, ddRgb, ddRgb);
        noteComparison(loadCmyk, loadCmykOther, ddCmyk, ddCmyk);
        noteComparison(decodeCmyk, decodeCmykOther, ddCmyk, ddCmyk);
        if (otherTakesThreads) {
            noteComparison(decodeCmykOne, decodeCmykOneOther, ddCmyk, ddCmyk);
        } else {
            noteNotComparable(decodeCmykOne.name, g_against.name + " has no --threads");
        }
        noteComparison(encodeRgb, encodeRgbOther, ddPpm, ddPpm);
    }
    unlink((out + ".sct").c_str());
    unlink((out + ".ppm").c_str());
    freeBitmap(&rgbBitmap);

    // Peak memory of ctconv, small and large.
    const std::string smallRgb = path("small-rgb.sct");
    const std::string smallCmyk = path("small-cmyk.sct");
    const std::string smallPpm = path("small.ppm");
    sample({}, 1000, 1000, smallRgb);
    sample({"--cmyk"}, 1000, 1000, smallCmyk);
    sample({"--ppm"}, 1000, 1000, smallPpm);
    struct Peak {
        std::string what;
        long small = 0;
        long large = 0;
    };
    Peak peaks[3] = {
        {"ctconv decode RGB -> PPM"}, {"ctconv decode CMYK -> PPM"}, {"ctconv encode PPM -> CT"}};
    for (int large = 0; large < 2; ++large) {
        const std::string inRgb = large ? rgb : smallRgb;
        const std::string inCmyk = large ? cmyk : smallCmyk;
        const std::string inPpm = large ? ppm : smallPpm;
        long got[3];
        unlink((out + ".ppm").c_str());
        const std::string report = out + ".rss";
        got[0] = peakMemory({ctconv, "decode", "--quiet", inRgb, out + ".ppm"}, report);
        unlink((out + ".ppm").c_str());
        got[1] = peakMemory({ctconv, "decode", "--quiet", inCmyk, out + ".ppm"}, report);
        unlink((out + ".sct").c_str());
        got[2] = peakMemory({ctconv, "encode", "--quiet", inPpm, out + ".sct"}, report);
        for (int i = 0; i < 3; ++i) {
            (large ? peaks[i].large : peaks[i].small) = got[i];
        }
    }
    unlink((out + ".ppm").c_str());
    unlink((out + ".sct").c_str());

    // The report, as Markdown.
    printf("### Decode and encode against a copy of the bytes\n\n");
    printf("%dx%d pixels; %d runs each, round-robin; ratio = time / time of the dd copy of the "
           "same input file in this run.\n\n",
           width, height, runs);
    printf("| operation | input MB | best s | median s | MB/s (best) | ratio (best) | ratio "
           "(median) | goal |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    struct Row {
        const Timing* t;
        const Timing* yardstick;
        double goal;
    };
    const Row rows[] = {
        {&ddRgb, nullptr, 0},        {&loadRgb, &ddRgb, 0},        {&saveRgb, &ddRgb, 0},
        {&decodeRgb, &ddRgb, 1.5},   {&ddCmyk, nullptr, 0},        {&loadCmyk, &ddCmyk, 0},
        {&decodeCmyk, &ddCmyk, 1.7}, {&decodeCmykOne, &ddCmyk, 0}, {&ddPpm, nullptr, 0},
        {&encodeRgb, &ddPpm, 1.2},
    };
    for (const Row& row : rows) {
        const Timing& t = *row.t;
        const double mb = double(t.bytes) / 1e6;
        printf("| %s | %.1f | %.3f | %.3f | %.0f |", t.name.c_str(), mb, t.best(), t.median(),
               mb / t.best());
        if (row.yardstick != nullptr) {
            const double best = t.best() / row.yardstick->best();
            const double median = t.median() / row.yardstick->median();
            printf(" %.2fx | %.2fx |", best, median);
        } else {
            printf(" 1.00x | 1.00x |");
        }
        if (row.goal > 0) {
            const double ratio = t.median() / row.yardstick->median();
            printf(" within %.1fx: %s |\n", row.goal, ratio <= row.goal ? "met" : "NOT met");
        } else {
            printf(" |\n");
        }
    }
    const double encodeRatio = encodeRgb.median() / ddPpm.median();
    goals->push_back(Goal{
        "encode " + std::to_string(width) + "x" + std::to_string(height) + " PPM -> CT vs `dd`",
        "1.4-1.7x",
        formatRatio(encodeRatio) + " (best " + formatRatio(encodeRgb.best() / ddPpm.best()) + ")",
        "<= 1.2x", encodeRatio <= 1.2 ? "met" : "NOT met"});
    printf("\nPeak resident memory of ctconv (goal: under 16 MiB):\n\n");
    printf("| command | 1000x1000 | %dx%d | goal |\n|---|---:|---:|---|\n", width, height);
    for (const Peak& p : peaks) {
        const bool met = p.small < 16 * 1024 && p.large < 16 * 1024;
        printf("| %s | %.1f MiB | %.1f MiB | %s |\n", p.what.c_str(), p.small / 1024.0,
               p.large / 1024.0, met ? "met" : "NOT met");
        *peakKiB = std::max({*peakKiB, p.small, p.large});
    }
    printf("\n");
    moduleUnload(module.handle);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && strcmp(argv[1], "--in-process") == 0 &&
        (strcmp(argv[2], "load") == 0 || strcmp(argv[2], "save") == 0)) {
        return inProcessChild(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    BenchOptions options;
    std::string part = "all";
    std::vector<Flag> flags = commonFlags(&options);
    flags.push_back({"--part", "all|module|outputs", [&](const std::string& v) {
                         part = v;
                         return v == "all" || v == "module" || v == "outputs";
                     }});
    const std::vector<Flag> against = againstFlags();
    flags.insert(flags.end(), against.begin(), against.end());
    parseFlags(argc, argv, 1, "ctbench", flags, &options);
    const int runs = options.runs;
    const int32_t width = options.width;
    const int32_t height = options.height;
    const std::string& bin = options.bin;
    const std::string& dir = options.dir;
    if (comparing() && g_against.name.empty()) {
        g_against.name = g_against.bin;
    }
    mkdir(dir.c_str(), 0777);
    printf("Machine: %s; files on %s (%s)\n\n", machine().c_str(), fileSystem(dir).c_str(),
           dir.c_str());
    std::vector<Goal> goals;
    long modulePeak = 0;
    if (part != "outputs") {
        benchModule(bin, dir, runs, width, height, &goals, &modulePeak);
    }
    if (part != "module") {
        OutputsBench outputs;
        outputs.bin = bin;
        outputs.dir = dir;
        outputs.runs = runs;
        benchOutputs(outputs, &goals);
    }
    printf("### Goals\n\nRatios are of medians in this run (best in brackets).\n\n");
    printf("| case | before | now | goal | |\n|---|---|---|---|---|\n");
    for (const Goal& g : goals) {
        printf("| %s | %s | %s | %s | %s |\n", g.what.c_str(), g.before.c_str(), g.measured.c_str(),
               g.goal.c_str(), g.verdict.c_str());
    }
    if (part != "outputs") {
        printf("\nPeak memory of the PPM runs above: %.1f MiB.\n", double(modulePeak) / 1024.0);
    }
    if (comparing()) {
        printf("\n");
        return printComparison() ? 0 : 3;
    }
    return 0;
}
