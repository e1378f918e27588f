// SPDX-License-Identifier: MIT
// ctbench, PNG and TIFF output and batches:
//
//   photo   a 4000x3000 photo-like image made by ImageMagick (`convert -seed 7
//           -size 4000x3000 plasma:fractal -blur 0x1 -depth 8`) and encoded to
//           a CT file: decoded to PPM (the yardstick), to PNG at the default
//           level and at level 1 on every core, to PNG on one thread, and the
//           same PPM turned into a PNG by ImageMagick;
//   tiff    an 8000x6000 ctsample pattern decoded to TIFF with no
//           compression, LZW and deflate;
//   batch   32 files of 2000x1500 (16 RGB, 16 CMYK) decoded to PPM with
//           -j 1, 8 and 15, against the same files copied by 1, 8 and 15
//           parallel `dd`s.
//
// Every output is read back (libpng, libtiff, and ImageMagick for the PNG and
// the deflated TIFF) and compared with the pixels it must hold before any
// time is taken.
#include "outputs.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace ctbench {

namespace {

const char kConvert[] = "/usr/bin/convert";
const char kDd[] = "/bin/dd";
// The tables take the photo's size from these constants or the PPM header, but the goal titles in
// benchOutputs spell out 4000x3000, 8000x6000 and 2000x1500 as text, so both must change together.
constexpr int32_t kPhotoWidth = 4000;
constexpr int32_t kPhotoHeight = 3000;
constexpr int32_t kTiffWidth = 8000;
constexpr int32_t kTiffHeight = 6000;
constexpr int32_t kBatchWidth = 2000;
constexpr int32_t kBatchHeight = 1500;
// This many RGB files and as many CMYK ones: 16 of each give the 32 files that the batch's case
// names, heading and goal titles state as plain text.
constexpr int kBatchFilesOfEach = 16;
// ImageMagick and the one-thread PNG take seconds a run: timed this often.
constexpr int kSlowRuns = 2;

// libpng's reading of an 8-bit RGB PNG.
Bytes pngPixels(const std::string& path) {
    // libpng's simplified reader needs a zeroed struct with the version set before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        die(path + ": libpng cannot read it: " + image.message);
    }
    // Set after the header is read, because that call fills in the file's own format, and before
    // the buffer is sized, because PNG_IMAGE_SIZE depends on it. For the 4000x3000 photo it comes
    // to 36,000,000 bytes.
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without padding, the layout the PPM's pixels have, so
    // the two buffers can be compared directly. This call also releases what libpng holds for the
    // image, whether it succeeds or not.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        die(path + ": libpng cannot read it: " + image.message);
    }
    return pixels;
}

// libtiff's reading of an 8-bit RGB TIFF, scanline by scanline.
Bytes tiffPixels(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        die(path + ": libtiff cannot open it");
    }
    // If a tag is missing, its variable stays 0 and the result is an empty buffer, which then
    // fails the caller's comparison.
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Three bytes a pixel holds for interleaved 8-bit RGB alone, which the caller must ensure:
    // TIFFReadScanline writes a row of the file's own length. At 8000 pixels a row takes 24,000
    // bytes.
    const size_t rowBytes = size_t(width) * 3;
    Bytes pixels(rowBytes * height);
    // Rows are read in rising order, since libtiff decodes the rows of a compressed strip one
    // after the other.
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, pixels.data() + y * rowBytes, y, 0) < 0) {
            die(path + ": libtiff cannot read row " + std::to_string(y));
        }
    }
    TIFFClose(tiff);
    return pixels;
}

// ImageMagick's reading of an image, as 8-bit RGB.
Bytes imagemagickPixels(const std::string& path, const std::string& scratch) {
    // The rgb: prefix makes ImageMagick write bare interleaved samples with no header, and -depth
    // 8 makes each one byte, so the scratch file is itself the pixel buffer to compare.
    run({kConvert, path, "-depth", "8", "rgb:" + scratch});
    Bytes pixels = readAll(scratch);
    unlink(scratch.c_str());
    return pixels;
}

// Stops the benchmark on the first mismatch, so that no time is reported for a command whose
// checked output was wrong.
void expectSame(const Bytes& got, const Bytes& want, const std::string& what) {
    if (got != want) {
        die(what + ": pixels differ");
    }
}

// The size of the PNG libpng writes of these pixels at `level`, all else at
// its defaults.
size_t libpngSize(const Bytes& rgb, int32_t width, int32_t height, int level) {
    // The compressed bytes are counted and dropped, so the reference size costs no file and no
    // second large buffer.
    struct Count {
        size_t bytes = 0;
    } count;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero. It
    // has to be in place before the calls below that can fail.
    if (setjmp(png_jmpbuf(png))) {
        die("libpng failed to write the reference PNG");
    }
    // Takes the place of libpng's default output to a FILE. The pointer to count comes back
    // through png_get_io_ptr, as the callback captures nothing.
    png_set_write_fn(
        png, &count,
        [](png_structp p, png_bytep, size_t length) {
            static_cast<Count*>(png_get_io_ptr(p))->bytes += length;
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The offset is computed in size_t, so the product of row, width and 3 cannot overflow 32
    // bits.
    for (int32_t y = 0; y < height; ++y) {
        png_write_row(png, rgb.data() + size_t(y) * size_t(width) * 3);
    }
    // Writes the closing chunk, which belongs in the count because the size it is compared with is
    // that of a whole file.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return count.bytes;
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

// One timed command of a table, or a set of commands run side by side.
struct Case {
    // A case has either a command or, for the parallel copies, an empty one, with parallel and
    // width filled in after construction. timeRound looks at parallel first.
    Case(const std::string& name, int64_t bytes, std::vector<std::string> command, std::string out,
         int limit = 0, bool isFolder = false)
        : argv(std::move(command)), output(std::move(out)), runs(limit), folder(isFolder) {
        timing.name = name;
        timing.bytes = bytes;
    }
    Timing timing;
    std::vector<std::string> argv;
    std::string output;                             // removed before each run ("" for none)
    int runs = 0;                                   // 0: every round
    bool folder = false;                            // the output is a folder to empty
    std::vector<std::vector<std::string>> parallel; // instead of argv
    int width = 0;                                  // how many of them at once
    // The same command of the other build, when two are compared.
    bool ofBuild = false; // a program of this build: one to compare
    // Set once the other build has run the command successfully. ofBuild without compared
    // therefore means that it refused the command, which noteCases reports.
    bool compared = false;
    std::vector<std::string> otherArgv;
    Timing other;
};

// Called before each run and outside its clock, since the time recorded is the one that run or
// runAll returns. Cases share output paths, so without it one case could overwrite what another
// left instead of writing afresh.
void prepareOutput(const Case& c) {
    if (c.folder) {
        emptyFolder(c.output);
    } else if (!c.output.empty()) {
        freshOutput(c.output);
    }
}

// Pairs every case that runs a program of this build with the same command of
// the other build, once that command has been seen to succeed (an older
// build may not know an option).
void pairCases(const std::vector<Case*>& cases, const std::string& bin) {
    // With no other build given, ofBuild and compared stay false, and timeRound and noteCases then
    // have nothing extra to do.
    if (!comparing()) {
        return;
    }
    for (Case* c : cases) {
        // The parallel sets are plain dd copies, with no program of either build in them.
        if (!c->parallel.empty() || c->argv.empty()) {
            continue;
        }
        c->otherArgv = inBuild(c->argv, bin, g_against.bin);
        // A command that comes back unchanged, such as ImageMagick's, has no program of this build
        // in it and is left unpaired.
        c->ofBuild = c->otherArgv != c->argv;
        if (c->ofBuild) {
            // The trial writes to the same output as the timed runs, so it needs the same
            // preparation. Its time is not recorded.
            prepareOutput(*c);
            c->compared = tryRun(c->otherArgv);
            c->other.name = c->timing.name;
            c->other.bytes = c->timing.bytes;
        }
    }
}

// Runs each case once a round, rather than one case many times in a row, so that a slow spell of
// the machine falls on the yardstick as well as on the cases measured against it.
void timeRound(std::vector<Case*>& cases, int round) {
    for (Case* c : cases) {
        // A limit of 2 lets rounds 0 and 1 through and skips the case from round 2 on; a limit of
        // 0 never skips.
        if (c->runs != 0 && round >= c->runs) {
            continue;
        }
        // The other build's run beside this one's, first on odd rounds.
        if (c->compared && round % 2 == 1) {
            prepareOutput(*c);
            c->other.seconds.push_back(run(c->otherArgv).seconds);
        }
        prepareOutput(*c);
        if (!c->parallel.empty()) {
            c->timing.seconds.push_back(runAll(c->parallel, c->width));
        } else {
            c->timing.seconds.push_back(run(c->argv).seconds);
        }
        // On even rounds the other build goes second. Swapping the order from round to round keeps
        // either build from always profiting from caches the other has just warmed.
        if (c->compared && round % 2 == 0) {
            prepareOutput(*c);
            c->other.seconds.push_back(run(c->otherArgv).seconds);
        }
    }
}

// Notes every compared case of a table for the comparison.
void noteCases(const std::vector<Case*>& cases, const Case& yardstick) {
    for (const Case* c : cases) {
        if (c->compared) {
            // Each build is held against its own time for the yardstick when that was compared
            // too, as with the decode to PPM. A dd yardstick belongs to neither build, so its one
            // timing serves both.
            noteComparison(c->timing, c->other, yardstick.timing,
                           yardstick.compared ? yardstick.other : yardstick.timing);
        } else if (c->ofBuild) {
            noteNotComparable(c->timing.name, g_against.name + " refuses the command");
        }
    }
}

// Divides each case's time by the yardstick's, so the yardstick's own row reads 1 and a larger
// figure is slower. The runs column counts the times actually taken, which shows where a case had
// a limit. The other build's times do not appear here.
void printTable(const std::vector<Case*>& cases, const Case& yardstick, const char* against) {
    printf("| operation | runs | best s | median s | ratio to %s (best) | ratio (median) |\n",
           against);
    printf("|---|---:|---:|---:|---:|---:|\n");
    for (const Case* c : cases) {
        const Timing& t = c->timing;
        printf("| %s | %zu | %.3f | %.3f | %s | %s |\n", t.name.c_str(), t.seconds.size(), t.best(),
               t.median(), ratio(t.best() / yardstick.timing.best()).c_str(),
               ratio(t.median() / yardstick.timing.median()).c_str());
    }
    printf("\n");
}

} // namespace

// Works through the photo, the TIFFs and the batch in turn. Each part makes its inputs, checks the
// outputs, times its cases, prints a table and appends to goals; the peaks gathered on the way are
// printed last. Some goal titles say "same", meaning the goal pushed before them, so the order of
// the pushes matters.
void benchOutputs(const OutputsBench& settings, std::vector<Goal>* goals) {
    const std::string ctconv = settings.bin + "/ctconv";
    const std::string ctsample = settings.bin + "/ctsample";
    auto path = [&](const std::string& name) { return settings.dir + "/" + name; };
    const int runs = settings.runs;
    // Asking for a single run gives the slow cases one run too, not two.
    const int slowRuns = std::min(runs, kSlowRuns);
    long peakKiB = 0;
    std::vector<std::pair<std::string, long>> peaks;
    // Measures one command's peak memory, keeps it for the closing table and raises the overall
    // maximum. It deletes the output afterwards, so anything wanted from that file must be read
    // before this is called.
    auto peak = [&](const std::string& what, const std::vector<std::string>& argv,
                    const std::string& output) {
        freshOutput(output);
        const long kib = peakMemory(argv, path("peak.rss"));
        peaks.emplace_back(what, kib);
        peakKiB = std::max(peakKiB, kib);
        unlink(output.c_str());
    };

    // --- The photo.
    const bool imagemagick = haveProgram(kConvert);
    if (!imagemagick) {
        printf("ImageMagick (%s) is not installed: the photo's rows are not measured "
               "(scripts/bench installs it).\n\n",
               kConvert);
        // The goals are pushed here as well, with the reason in place of a verdict, so that the
        // list shows they were not measured.
        for (const char* what : {"4000x3000 photo -> PNG, default level, vs the same decode to PPM",
                                 "same, --png-level 1"}) {
            goals->push_back(Goal{what, "", "", "", "not measured: no ImageMagick"});
        }
    } else {
        fprintf(stderr, "ctbench: making the %dx%d photo with ImageMagick\n", kPhotoWidth,
                kPhotoHeight);
        const std::string photoPpm = path("photo.ppm");
        const std::string photo = path("photo.sct");
        // The fixed seed makes ImageMagick draw the same plasma each time, which keeps the sizes
        // and times of separate runs comparable.
        run({kConvert, "-seed", "7", "-size",
             std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight), "plasma:fractal",
             "-blur", "0x1", "-depth", "8", photoPpm});
        freshOutput(photo);
        run({ctconv, "encode", "--quiet", photoPpm, photo});
        int32_t width = 0;
        int32_t height = 0;
        // The reference pixels come from ImageMagick's PPM and not from a decode of the CT file,
        // so a mistake in either ctconv's encoding or its decoding shows up in the checks.
        const Bytes pixels = ppmPixels(photoPpm, &width, &height);

        fprintf(stderr, "ctbench: checking the photo's PNGs\n");
        const std::string png = path("photo-out.png");
        const std::string ppm = path("photo-out.ppm");
        const std::string imPng = path("photo-im.png");
        freshOutput(png);
        run({ctconv, "decode", "--quiet", photo, png});
        expectSame(pngPixels(png), pixels, "photo PNG read by libpng");
        expectSame(imagemagickPixels(png, path("photo.rgb")), pixels,
                   "photo PNG read by ImageMagick");
        // Taken now because the level 1 check writes to the same path next.
        const size_t ourSize = size_t(fileSize(png));
        freshOutput(png);
        run({ctconv, "decode", "--quiet", "--png-level", "1", photo, png});
        expectSame(pngPixels(png), pixels, "photo PNG at level 1 read by libpng");
        const size_t levelOneSize = size_t(fileSize(png));
        fprintf(stderr, "ctbench: the size libpng gives the photo at level 6\n");
        // Level 6 matches the level that the case below names for ctconv's default, so the two
        // sizes compare like with like.
        const size_t referenceSize = libpngSize(pixels, width, height, 6);

        // The yardstick: the same decode with no compression to do, so the ratios show what making
        // a PNG adds.
        Case toPpm("ctconv decode photo -> PPM", 0, {ctconv, "decode", "--quiet", photo, ppm}, ppm);
        Case toPng("ctconv decode photo -> PNG (level 6, every core)", 0,
                   {ctconv, "decode", "--quiet", photo, png}, png);
        Case toPngFast("ctconv decode photo -> PNG --png-level 1", 0,
                       {ctconv, "decode", "--quiet", "--png-level", "1", photo, png}, png);
        Case toPngOne("ctconv decode photo -> PNG --threads 1", 0,
                      {ctconv, "decode", "--quiet", "--threads", "1", photo, png}, png, slowRuns);
        Case im("ImageMagick convert photo.ppm -> PNG", 0, {kConvert, photoPpm, imPng}, imPng,
                slowRuns);
        // The vector points at the cases above, so pairCases and timeRound fill them in place and
        // the goals below can read the same objects. Its order is the order of the table's rows.
        std::vector<Case*> cases{&toPpm, &toPng, &toPngFast, &toPngOne, &im};
        // Must come before the rounds, as timeRound looks at compared to decide whether to run the
        // other build.
        pairCases(cases, settings.bin);
        for (int r = 0; r < runs; ++r) {
            fprintf(stderr, "ctbench: photo, run %d of %d\n", r + 1, runs);
            timeRound(cases, r);
        }
        printf("### %dx%d photo to PNG\n\n", width, height);
        printTable(cases, toPpm, "PPM");
        noteCases(cases, toPpm);
        // ImageMagick's size is read from the file its last timed run left, which is why that file
        // is removed only further down.
        printf("PNG sizes: %.2f MB at level 6 (libpng's own at level 6: %.2f MB, ours %.2f%% of "
               "it); %.2f MB at level 1. ImageMagick's PNG: %.2f MB.\n\n",
               double(ourSize) / 1e6, double(referenceSize) / 1e6,
               100.0 * double(ourSize) / double(referenceSize), double(levelOneSize) / 1e6,
               double(fileSize(imPng)) / 1e6);

        const double pngRatio = toPng.timing.median() / toPpm.timing.median();
        const double fastRatio = toPngFast.timing.median() / toPpm.timing.median();
        // The other way up from the ratios above: ImageMagick's time over ours, so larger is
        // better. 12 s against 1 s gives 12 and meets the goal of 10.
        const double againstIm = im.timing.median() / toPng.timing.median();
        goals->push_back(Goal{
            "4000x3000 photo -> PNG, default level, vs the same decode to PPM", "~300x",
            ratio(pngRatio) + " (best " + ratio(toPng.timing.best() / toPpm.timing.best()) + ")",
            "<= 30x", verdict(pngRatio <= 30)});
        goals->push_back(Goal{"same, against ImageMagick's PPM -> PNG", "1.6x as fast",
                              ratio(againstIm) + " as fast", ">= 10x as fast",
                              verdict(againstIm >= 10)});
        goals->push_back(Goal{"same, `--png-level 1`", "n/a",
                              ratio(fastRatio) + " (best " +
                                  ratio(toPngFast.timing.best() / toPpm.timing.best()) + ")",
                              "<= 8x", verdict(fastRatio <= 8)});
        // A ratio of 1.015 prints as "+1.50%" and meets the limit of 1.02; a PNG smaller than
        // libpng's prints with a minus sign.
        const double sizeRatio = double(ourSize) / double(referenceSize);
        char size[64];
        snprintf(size, sizeof size, "%+.2f%%", 100.0 * (sizeRatio - 1));
        goals->push_back(Goal{"PNG size at the default level against libpng's own", "0%", size,
                              "within 2%", verdict(sizeRatio <= 1.02)});
        peak("ctconv decode photo -> PNG (every core)", {ctconv, "decode", "--quiet", photo, png},
             png);
        peak("ctconv decode photo -> PNG --png-level 1",
             {ctconv, "decode", "--quiet", "--png-level", "1", photo, png}, png);
        unlink(ppm.c_str());
        unlink(imPng.c_str());
    }

    // --- TIFF compression.
    {
        fprintf(stderr, "ctbench: making and checking the %dx%d TIFFs\n", kTiffWidth, kTiffHeight);
        const std::string input = path("tiff-pattern.sct");
        const std::string tif = path("out.tif");
        run({ctsample, std::to_string(kTiffWidth), std::to_string(kTiffHeight), input}, false);
        // What the TIFFs must hold is worked out from the CT file's bytes, not from another ctconv
        // decode. The last argument is 3 for this RGB pattern and 4 for the batch's CMYK files.
        const Expected expected = expectedPixels(readAll(input), kTiffWidth, kTiffHeight, 3);
        for (const char* compression : {"none", "lzw", "deflate"}) {
            freshOutput(tif);
            run({ctconv, "decode", "--quiet", "--tiff-compression", compression, input, tif});
            expectSame(tiffPixels(tif), expected.rgb,
                       std::string("TIFF (") + compression + ") read by libtiff");
            // The second reader is used if ImageMagick was found; without it, libtiff's reading is
            // the one check of the deflated file.
            if (imagemagick && strcmp(compression, "deflate") == 0) {
                expectSame(imagemagickPixels(tif, path("tiff.rgb")), expected.rgb,
                           "deflated TIFF read by ImageMagick");
            }
        }
        // Puts the options between the fixed start of the command and the two file names, and
        // names the TIFF as the output to clear before each run.
        auto tiffCase = [&](const std::string& name, std::vector<std::string> options) {
            std::vector<std::string> argv{ctconv, "decode", "--quiet"};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.insert(argv.end(), {input, tif});
            return Case(name, 0, argv, tif);
        };
        // No option is passed, so this row's name holds as long as ctconv's default is no
        // compression.
        Case none = tiffCase("ctconv decode -> TIFF, no compression", {});
        Case lzw = tiffCase("ctconv decode -> TIFF LZW (libtiff, one thread)",
                            {"--tiff-compression", "lzw"});
        Case deflate = tiffCase("ctconv decode -> TIFF deflate (every core)",
                                {"--tiff-compression", "deflate"});
        Case deflateOne = tiffCase("ctconv decode -> TIFF deflate --threads 1",
                                   {"--tiff-compression", "deflate", "--threads", "1"});
        std::vector<Case*> cases{&none, &lzw, &deflate, &deflateOne};
        pairCases(cases, settings.bin);
        for (int r = 0; r < runs; ++r) {
            fprintf(stderr, "ctbench: TIFF, run %d of %d\n", r + 1, runs);
            timeRound(cases, r);
        }
        printf("### %dx%d ctsample pattern to TIFF\n\n", kTiffWidth, kTiffHeight);
        printTable(cases, none, "no compression");
        noteCases(cases, none);
        // For example, 0.35 s for deflate against 0.10 s for none gives 3.5, which meets the goal
        // of 4.
        const double deflateRatio = deflate.timing.median() / none.timing.median();
        goals->push_back(Goal{"8000x6000 `ctsample` pattern -> TIFF deflate vs TIFF none", "n/a",
                              ratio(deflateRatio) + " (best " +
                                  ratio(deflate.timing.best() / none.timing.best()) + ")",
                              "<= 4x", verdict(deflateRatio <= 4)});
        peak("ctconv decode 8000x6000 -> TIFF deflate (every core)",
             {ctconv, "decode", "--quiet", "--tiff-compression", "deflate", input, tif}, tif);
        unlink(tif.c_str());
    }

    // --- The batch.
    {
        fprintf(stderr, "ctbench: making and checking the batch\n");
        const std::string folder = path("batch");
        const std::string out = path("batch-out");
        mkdir(folder.c_str(), 0777);
        mkdir(out.c_str(), 0777);
        // Kept as two lists so that the CMYK files can also be timed alone.
        std::vector<std::string> rgb;
        std::vector<std::string> cmyk;
        for (int i = 0; i < kBatchFilesOfEach; ++i) {
            rgb.push_back(folder + "/rgb" + std::to_string(i) + ".sct");
            cmyk.push_back(folder + "/cmyk" + std::to_string(i) + ".sct");
            run({ctsample, std::to_string(kBatchWidth), std::to_string(kBatchHeight), rgb.back()},
                false);
            run({ctsample, "--cmyk", std::to_string(kBatchWidth), std::to_string(kBatchHeight),
                 cmyk.back()},
                false);
        }
        std::vector<std::string> all;
        // The kinds alternate, rgb0, cmyk0, rgb1, cmyk1 and so on, so both are spread through the
        // whole batch instead of all the CMYK work falling at its end.
        for (int i = 0; i < kBatchFilesOfEach; ++i) {
            all.push_back(rgb[i]);
            all.push_back(cmyk[i]);
        }
        auto batch = [&](const std::vector<std::string>& inputs, int jobs) {
            std::vector<std::string> argv{ctconv, "decode", "--quiet",   "-j", std::to_string(jobs),
                                          "--to", "ppm",    "--out-dir", out};
            argv.insert(argv.end(), inputs.begin(), inputs.end());
            return argv;
        };
        // The outputs checked are those of a 15-job run, so a mix-up between files decoded side by
        // side would be caught before timing.
        emptyFolder(out);
        run(batch(all, 15));
        {
            // One expected image of each kind is enough, because the loop below first makes sure
            // that all files of a kind are identical.
            const Expected rgbPixels =
                expectedPixels(readAll(rgb[0]), kBatchWidth, kBatchHeight, 3);
            const Expected cmykPixels =
                expectedPixels(readAll(cmyk[0]), kBatchWidth, kBatchHeight, 4);
            for (int i = 0; i < kBatchFilesOfEach; ++i) {
                if (readAll(rgb[i]) != readAll(rgb[0]) || readAll(cmyk[i]) != readAll(cmyk[0])) {
                    die("the batch's files differ from one another");
                }
                checkPpm(out + "/rgb" + std::to_string(i) + ".ppm", rgbPixels);
                checkPpm(out + "/cmyk" + std::to_string(i) + ".ppm", cmykPixels);
            }
        }
        int64_t bytes = 0;
        auto copies = [&](const std::vector<std::string>& inputs) {
            std::vector<std::vector<std::string>> commands;
            for (const std::string& input : inputs) {
                // The part after the last slash: a path ending in /batch/rgb3.sct is copied to
                // rgb3.sct.copy in the output folder. With no slash, npos + 1 wraps to 0 and the
                // whole name is kept.
                const std::string name = input.substr(input.find_last_of('/') + 1);
                commands.push_back({kDd, "if=" + input, "of=" + out + "/" + name + ".copy", "bs=1M",
                                    "status=none"});
            }
            return commands;
        };
        // The sum has to be complete before the first case is made, since ddCase and jobsCase
        // capture bytes by reference and copy its value into each case.
        for (const std::string& input : all) {
            bytes += fileSize(input);
        }
        auto ddCase = [&](const std::string& name, const std::vector<std::string>& inputs,
                          int parallel) {
            // The empty command makes pairCases pass this case over, and the folder flag has all
            // the copies cleared between runs.
            Case c(name, bytes, {}, out, 0, true);
            c.parallel = copies(inputs);
            c.width = parallel;
            return c;
        };
        auto jobsCase = [&](const std::string& name, const std::vector<std::string>& inputs,
                            int jobs) {
            return Case(name, bytes, batch(inputs, jobs), out, 0, true);
        };
        // The same 32 dd processes run in each of these three cases, so their times differ by how
        // many work at once and not by the cost of starting them.
        Case dd1 = ddCase("32 files copied by one dd at a time", all, 1);
        Case dd8 = ddCase("32 files copied by 8 dd side by side", all, 8);
        Case dd15 = ddCase("32 files copied by 15 dd side by side", all, 15);
        Case j1 = jobsCase("ctconv decode -j 1, 16 RGB + 16 CMYK -> PPM", all, 1);
        Case j8 = jobsCase("ctconv decode -j 8, 16 RGB + 16 CMYK -> PPM", all, 8);
        Case j15 = jobsCase("ctconv decode -j 15, 16 RGB + 16 CMYK -> PPM", all, 15);
        Case c1 = jobsCase("ctconv decode -j 1, 16 CMYK -> PPM", cmyk, 1);
        Case c8 = jobsCase("ctconv decode -j 8, 16 CMYK -> PPM", cmyk, 8);
        std::vector<Case*> cases{&dd1, &dd8, &dd15, &j1, &j8, &j15, &c1, &c8};
        pairCases(cases, settings.bin);
        for (int r = 0; r < runs; ++r) {
            fprintf(stderr, "ctbench: batch, run %d of %d\n", r + 1, runs);
            timeRound(cases, r);
        }
        emptyFolder(out);
        printf("### Batch: 16 RGB and 16 CMYK files of %dx%d (%.0f MB) to PPM\n\n", kBatchWidth,
               kBatchHeight, double(bytes) / 1e6);
        // All rows are held against 15 dd side by side, including those with fewer jobs, so the -j
        // 1 ratio contains the lost parallelism as well as the decoding.
        printTable(cases, dd15, "15 dd");
        noteCases(cases, dd15);
        // Here the one-at-a-time time is divided by the parallel one, so larger is better, unlike
        // the table's ratios. The dd figures show how far plain copying gains from parallel work
        // on the same disk.
        printf("Speed-ups over one at a time (median): dd 8 side by side %s, 15 side by side %s; "
               "ctconv -j 8 %s, -j 15 %s; CMYK alone -j 8 %s.\n\n",
               ratio(dd1.timing.median() / dd8.timing.median()).c_str(),
               ratio(dd1.timing.median() / dd15.timing.median()).c_str(),
               ratio(j1.timing.median() / j8.timing.median()).c_str(),
               ratio(j1.timing.median() / j15.timing.median()).c_str(),
               ratio(c1.timing.median() / c8.timing.median()).c_str());
        const double against = j15.timing.median() / dd15.timing.median();
        // 1.00 s with one job and 0.25 s with eight gives 4, which just meets the goal; 0.30 s
        // gives about 3.3 and does not.
        const double speedUp = j1.timing.median() / j8.timing.median();
        goals->push_back(
            Goal{"batch 32 x 2000x1500 mixed, to PPM, `-j 15` vs 15 parallel `dd`", "2.2x",
                 ratio(against) + " (best " + ratio(j15.timing.best() / dd15.timing.best()) + ")",
                 "<= 1.6x", verdict(against <= 1.6)});
        goals->push_back(Goal{"same batch, speed-up of `-j 8` over `-j 1` (a plain copy: " +
                                  ratio(dd1.timing.median() / dd8.timing.median()) + ")",
                              "3.05x", ratio(speedUp), ">= 4x", verdict(speedUp >= 4)});
    }

    printf("### Peak resident memory, every thread at work\n\n| command | peak |\n|---|---:|\n");
    for (const auto& [what, kib] : peaks) {
        printf("| %s | %s |\n", what.c_str(), mib(kib).c_str());
    }
    printf("\n");
    // Peaks are held in KiB, so the limit is 32 * 1024 = 32768, and a peak of exactly that does
    // not pass. The batch runs are not part of this figure.
    goals->push_back(Goal{"peak memory of these single-file runs (every core)", "7.8 MiB",
                          mib(peakKiB), "< 32 MiB", verdict(peakKiB < 32 * 1024)});
}

} // namespace ctbench
