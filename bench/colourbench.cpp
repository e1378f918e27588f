// SPDX-License-Identifier: MIT
// colourbench: what the colour library's conversions cost against moving the
// bytes.
//
// Makes an 8000x6000 four-separation file of ctsample's pattern and one of
// noise (every separation byte random: no two neighbours alike, the worst
// case for any table or cache), checks every conversion against its
// reference (the device formula worked out here, LittleCMS's own transform
// of the same profiles, intent and flags, the stored inks), and then times,
// round-robin:
//
//   dd       a `dd bs=1M` copy of the input file (the yardstick)
//   decode   the file decoded to PPM in a process of its own (this program's
//            --decode mode: the module loaded as a host loads it, rows written
//            as PPM), under the device formula and under an ICC setting, with
//            the library's default threads and with one
//   ctconv   `ctconv decode` of the same, where ctconv has the colour options
//   lcms     LittleCMS's own cmsDoTransform of the same ink pixels on one
//            thread, in this process (the pixels already in memory)
//   load     fltLoad to a callback that only looks at each row, in this
//            process: device formula against keep inks
//
// Peak resident memory of the ICC decode comes from /usr/bin/time -f %M.
//
//   colourbench [--runs N] [--width W] [--height H] [--dir DIR] [--bin DIR]
//               [--profile CMYK.icc]
//   colourbench --decode device|icc|inks IN.sct OUT [--profile FILE] [--threads N]
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <lcms2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format/ctfile.h"
#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "harness.h"
#include "hostcore/module.h"
#include "platform/colour/settings.h"

namespace {

// Running, timing and describing the machine: the benchmark harness.
using ctbench::Bytes;
using ctbench::die;
using ctbench::executableFolder;
using ctbench::freshOutput;
using ctbench::machine;
using ctbench::now;
using ctbench::peakMemory;
using ctbench::readAll;
using ctbench::run;
using ctbench::Timing;
// Measures CMYK conversion cost by having one executable play two parts: main either decodes a
// single file in a child process or drives a ColourBench that starts this same program again for
// each decode it checks or times. The ColourBench steps depend on their order: makeFiles sets the
// paths and file bytes, check proves the conversions and turns those bytes into ink arrays, the
// timing steps fill the Timing members, and report divides them by their yardsticks. In-process
// loads reach takeRow through a RowTarget that travels in the bitmap's hostData. Failures go to
// die, and the callers rely on it not returning.
constexpr size_t kHeaderSize = CT_FILE_HEADER_SIZE;
// One stride serves both kinds of row: blue, green, red and a zero byte, or the four inks. It has
// to agree with the 32 bits per pixel that load() asks for.
constexpr size_t kPixelBytes = 4;
// 1 MiB, the same as dd's bs=1M. takeRow puts whole rows into a block of this size, so a row must
// fit: 1048576 / 4 = 262144 pixels of raw inks.
constexpr size_t kWriteBlock = 1 << 20;

// The result of fclose counts as much as that of fwrite, because buffered bytes may reach the
// disk, and fail, only at the close.
void writeAll(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        fclose(f) != 0) {
        die(path + ": cannot write");
    }
}

// True for whatever stat can reach, a folder included; every failure of stat counts as absent.
bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Callers get a loaded module or the run ends, so none of them tests the result. Each caller
// unloads it with unloadModule.
ct::client::Module loadModule(const std::string& path) {
    ct::client::Module m;
    std::string error;
    if (!ct::client::loadModule(path, &m, &error)) {
        die(error);
    }
    return m;
}

// ---------------------------------------------------------------------------
// Loading through the module

// Where the rows of one load go: written as PPM (blue, green, red, 0 to red,
// green, blue) or as raw ink pixels, or only looked at.
struct RowTarget {
    // With Look, the default, neither fd nor block is used; Ppm and Raw need both set before the
    // first row arrives.
    enum Kind { Ppm, Raw, Look } kind = Look;
    int fd = -1;
    // Pixels in a row. load() sets it before the module delivers rows, since takeRow works out
    // every length from it.
    size_t width = 0;
    Bytes block;
    // Bytes at the start of block that are still to be written; a PPM header placed there counts
    // too.
    size_t filled = 0;
    uint64_t looked = 0;                // a sum of bytes, so that the rows are read
    std::vector<Bytes>* rows = nullptr; // every row kept, when set

    // Writes out the first `filled` bytes and makes the block empty again. With nothing waiting it
    // makes no system call.
    void flush() {
        size_t done = 0;
        // write may accept less than it was offered: of 1000000 bytes it might take 600000, and
        // the next turn then starts at byte 600000.
        while (done < filled) {
            const ssize_t n = write(fd, block.data() + done, filled - done);
            // Zero is treated like an error, as a loop that makes no progress would never end.
            if (n <= 0) {
                die("cannot write the output");
            }
            done += size_t(n);
        }
        filled = 0;
    }
};

// The row callback of each load here. The unnamed arguments are not used, so rows land in the
// output in the order of the calls, not by any row number.
int32_t CT_CALL takeRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t, int32_t,
                        uint32_t) {
    RowTarget& t = *static_cast<RowTarget*>(bitmap->hostData);
    // Works beside any kind: the row is copied into a vector of its own, so it no longer depends
    // on the caller's buffer.
    if (t.rows != nullptr) {
        t.rows->emplace_back(row, row + kPixelBytes * t.width);
    }
    switch (t.kind) {
    case RowTarget::Look:
        // One byte in every 256 is read, 125 reads for a row of 8000 pixels, so the looking adds
        // little to the time of the load being measured.
        for (size_t k = 0; k < t.width; k += 64) {
            t.looked += row[kPixelBytes * k];
        }
        break;
    case RowTarget::Ppm:
    case RowTarget::Raw: {
        // For 8000 pixels, 24000 bytes as PPM or 32000 as raw inks.
        const size_t bytes = (t.kind == RowTarget::Ppm ? 3 : kPixelBytes) * t.width;
        // Flushing before the copy keeps each row in one piece. At 24000 bytes a row, a 17-byte
        // header and 43 rows make 1032017 bytes; the 44th would pass 1048576, so the block is
        // written first. What remains after the last row is left for the caller to flush.
        if (t.filled + bytes > t.block.size()) {
            t.flush();
        }
        uint8_t* out = t.block.data() + t.filled;
        if (t.kind == RowTarget::Raw) {
            memcpy(out, row, bytes);
        } else {
            // Turns the order round and drops the fourth byte: 10, 20, 30, 0 in the bitmap becomes
            // 30, 20, 10 in the file.
            for (size_t k = 0; k < t.width; ++k) {
                out[3 * k] = row[4 * k + 2];
                out[3 * k + 1] = row[4 * k + 1];
                out[3 * k + 2] = row[4 * k];
            }
        }
        t.filled += bytes;
        break;
    }
    }
    return 0;
}

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};

// Asks the module for the image's dimensions without loading any pixels. The request takes a
// handle rather than a name, so the file is opened and closed here.
Size probe(const ct::client::Module& m, const std::string& path) {
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    if (handle < 0) {
        die(path + ": cannot open");
    }
    FileInformation info{};
    InfoRequest request{};
    request.handle = handle;
    request.info = &info;
    // The status is kept while the handle is closed, so the handle is given back on failure as
    // well as on success.
    const FilterStatus status = m.info(&request);
    closeFile(handle);
    if (status != CT_STATUS_SUCCESS) {
        die(path + ": " + ct::client::statusWords(status));
    }
    return {info.width, info.height};
}

// Runs one whole load into the target. It probes the file first because both the bitmap and
// takeRow need the dimensions, so a timed call includes that probe.
void load(const ct::client::Module& m, const std::string& path, RowTarget* target) {
    const Size size = probe(m, path);
    target->width = size_t(size.width);
    BitmapRecord bitmap{};
    bitmap.flags = CT_BITMAP_FLAG_SET_UP; // the rows go to the target, not to storage
    bitmap.width = size.width;
    bitmap.height = size.height;
    bitmap.bitsPerPixel = 32;
    // This pointer is how takeRow finds its target; the target must stay alive until m.load
    // returns.
    bitmap.hostData = target;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = takeRow;
    const FilterStatus status = m.load(&request);
    if (status != CT_STATUS_SUCCESS) {
        die(path + ": " + ct::client::statusWords(status));
    }
}

// The caller owns the settings returned and frees them with colourSettingsFree. The intent is the
// perceptual one that the LittleCMS references use as well, without which the comparison would
// measure a difference of settings.
CtColourSettings* iccSettings(const std::string& profile) {
    char reason[512] = "";
    CtColourSettings* s = colourSettingsIcc(profile.c_str(), nullptr, CT_COLOUR_INTENT_PERCEPTUAL,
                                            0, reason, sizeof reason);
    if (s == nullptr) {
        die(reason);
    }
    return s;
}

// --decode KIND IN OUT: one file to PPM (device, icc) or raw inks, as a host
// process does it.
int decodeOne(int argc, char** argv) {
    std::string kind, in, out, profile;
    int threads = 0;
    // argv[1] is --decode itself. Words that are not one of the two flags fill kind, input and
    // output in that order, and a fourth one ends the run.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (kind.empty()) {
            kind = a;
        } else if (in.empty()) {
            in = a;
        } else if (out.empty()) {
            out = a;
        } else {
            die("--decode takes KIND IN OUT");
        }
    }
    // Zero leaves the library's own choice of threads; atoi also gives zero for a word that is no
    // number.
    if (threads > 0) {
        colourSetThreads(threads);
    }
    // The colour settings are put in place before the load that should use them. "device" sets
    // nothing and so decodes under the default the process starts with, which checkDevice compares
    // with the formula.
    if (kind == "icc") {
        CtColourSettings* s = iccSettings(profile);
        colourSetDefault(s);
        colourSettingsFree(s);
    } else if (kind == "inks") {
        colourSetDefault(colourSettingsKeepInks());
    } else if (kind != "device") {
        die("unknown kind " + kind);
    }
    ct::client::Module m = loadModule(executableFolder() + "/libctfilter.so");
    RowTarget target;
    target.kind = kind == "inks" ? RowTarget::Raw : RowTarget::Ppm;
    target.block.resize(kWriteBlock);
    target.fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (target.fd < 0) {
        die(out + ": cannot create");
    }
    // A PPM states its dimensions ahead of the pixels, so they have to be known before the first
    // row; load() probes again for its own use.
    const Size size = probe(m, in);
    if (target.kind == RowTarget::Ppm) {
        const std::string header =
            "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
        // The header goes into the block instead of being written alone. Setting `filled` to its
        // length makes takeRow put the first row right behind it.
        memcpy(target.block.data(), header.data(), header.size());
        target.filled = header.size();
    }
    load(m, in, &target);
    // Writes the last, partly filled block, which takeRow leaves behind; without it the end of the
    // image would be lost.
    target.flush();
    // A write error can surface as late as the close, so success is claimed only after it.
    if (close(target.fd) != 0) {
        die(out + ": cannot write");
    }
    ct::client::unloadModule(&m);
    return 0;
}

// ---------------------------------------------------------------------------
// References, worked out here from the file's bytes

// The ink pixels (cyan, magenta, yellow, black; 0 = no ink) of row y of an
// unpadded four-separation file.
void inksOfRow(const Bytes& file, size_t width, size_t y, uint8_t* inks) {
    // A row is stored as four runs of `width` bytes, one for each separation, so row 2 of an
    // 8000-pixel file starts 64000 bytes after the header.
    const uint8_t* line = file.data() + kHeaderSize + y * width * 4;
    for (size_t x = 0; x < width; ++x) {
        for (size_t s = 0; s < 4; ++s) {
            // The file stores 255 for bare paper, the reverse of ink: a stored 55 becomes 200.
            // With a width of 8000, ink 2 of pixel 1 is read from line[16001] and goes to inks[6].
            inks[4 * x + s] = uint8_t(255 - line[s * width + x]);
        }
    }
}

// Counts channels, not pixels: red, green and blue are compared separately, so 8000x6000 pixels
// give 144000000 channels.
struct Accuracy {
    int most = 0;          // largest difference from LittleCMS, in levels
    uint64_t differ = 0;   // channels that differ at all
    uint64_t channels = 0; // channels compared
};

// The PPM an ICC decode wrote against LittleCMS's own transform of the inks.
Accuracy checkIcc(const std::string& ppmPath, const Bytes& file, Size size,
                  const std::string& profile) {
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(profile.c_str(), "r");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // TYPE_CMYK_8 takes 0 as no ink, which is how inksOfRow delivers the pixels, and TYPE_RGB_8
    // gives the byte order of a PPM, so both sides compare byte by byte.
    cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (t == nullptr) {
        die("LittleCMS cannot build the reference transform");
    }
    const Bytes ppm = readAll(ppmPath);
    const std::string header =
        "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    const size_t w = size_t(size.width);
    // Tested before any row is addressed, since the loop below computes its pointers from the
    // expected size. For 8000x6000 that is 17 bytes of header and 144000000 of pixels.
    if (ppm.size() != header.size() + 3 * w * size_t(size.height)) {
        die(ppmPath + ": wrong size");
    }
    Bytes inks(4 * w);
    Bytes rgb(3 * w);
    Accuracy a;
    for (size_t y = 0; y < size_t(size.height); ++y) {
        inksOfRow(file, w, y, inks.data());
        cmsDoTransform(t, inks.data(), rgb.data(), cmsUInt32Number(w));
        const uint8_t* got = ppm.data() + header.size() + 3 * w * y;
        for (size_t i = 0; i < 3 * w; ++i) {
            // Widened to int so that the difference can go below zero before abs: 200 against 201
            // gives 1, which raises `most` to at least 1 and `differ` by one.
            const int d = abs(int(got[i]) - int(rgb[i]));
            a.most = std::max(a.most, d);
            a.differ += d != 0;
        }
        a.channels += 3 * w;
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(srgb);
    return a;
}

// Allows no difference at all, unlike the ICC check: the device formula is integer arithmetic and
// must match to the last level.
void checkDevice(const std::string& ppmPath, const Bytes& file, Size size) {
    const Bytes ppm = readAll(ppmPath);
    const std::string header =
        "P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
    const size_t w = size_t(size.width);
    Bytes inks(4 * w);
    for (size_t y = 0; y < size_t(size.height); ++y) {
        inksOfRow(file, w, y, inks.data());
        const uint8_t* got = ppm.data() + header.size() + 3 * w * y;
        for (size_t x = 0; x < w; ++x) {
            // What black leaves of the light; it scales all three channels of the pixel.
            const unsigned paper = 255u - inks[4 * x + 3];
            for (size_t c = 0; c < 3; ++c) {
                // Adding 127 rounds to the nearest level. Cyan 100 and black 55 give (155 * 200 +
                // 127) / 255 = 122, where plain division of 31000 would give 121.
                const unsigned want = ((255u - inks[4 * x + c]) * paper + 127u) / 255u;
                if (got[3 * x + c] != want) {
                    die(ppmPath + ": device formula differs at row " + std::to_string(y));
                }
            }
        }
    }
}

// Raw output has no header, so row y starts at 4 * w * y and a whole row can be compared at once.
void checkInks(const std::string& rawPath, const Bytes& file, Size size) {
    const Bytes raw = readAll(rawPath);
    const size_t w = size_t(size.width);
    Bytes inks(4 * w);
    for (size_t y = 0; y < size_t(size.height); ++y) {
        inksOfRow(file, w, y, inks.data());
        if (memcmp(raw.data() + 4 * w * y, inks.data(), inks.size()) != 0) {
            die(rawPath + ": kept inks differ at row " + std::to_string(y));
        }
    }
}

// ---------------------------------------------------------------------------
// Timing and the report

// Whether this ctconv has the colour options (it prints them in its usage).
bool ctconvHasProfiles(const std::string& ctconv) {
    // The error stream is joined to the output, so the usage text is found whichever of the two it
    // is printed on.
    const std::string command = ctconv + " --help 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    // All of the output is gathered before the search, because the option's name could lie across
    // two reads of 4096 bytes.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        text.append(buffer, n);
    }
    pclose(p);
    return text.find("--cmyk-profile") != std::string::npos;
}

// One run of the benchmark: its files, its checks, its timings and its
// report, in the order main calls them.
struct ColourBench {
    ctbench::BenchOptions options;
    // Used unless --profile names another; makeFiles ends the run if the file is not there.
    std::string profile = CT_BENCH_CMYK_PROFILE;
    std::string self, ctconv, dd = "/bin/dd";
    // Decided once in makeFiles. It governs the checks, the timings, the peaks and the report
    // alike, so that the report does not ask for the best of a Timing that has no runs.
    bool withCtconv = false;
    std::string pattern, noise, out;
    // At 8000x6000 each holds about 192 MB. The two files live from makeFiles to the end of check,
    // which builds the two ink arrays from them for timeLittleCms.
    Bytes patternFile, noiseFile, patternInks, noiseInks;
    // Index 0 is the pattern and 1 the noise, like the `f` of the loops below.
    Accuracy accuracy[2];
    // The zero in each of these is the byte count, which this report does not use as it prints no
    // throughput.
    Timing ddPattern{"dd bs=1M copy of the pattern file", 0, {}};
    Timing devicePattern{"decode pattern -> PPM, device formula", 0, {}};
    Timing iccPattern{"decode pattern -> PPM, ICC", 0, {}};
    Timing iccPatternOne{"decode pattern -> PPM, ICC, 1 thread", 0, {}};
    Timing ctconvPattern{"ctconv decode --cmyk-profile pattern -> PPM", 0, {}};
    Timing lcmsPattern{"LittleCMS cmsDoTransform of the pattern's inks, 1 thread", 0, {}};
    Timing ddNoise{"dd bs=1M copy of the noise file", 0, {}};
    Timing lcmsNoise{"LittleCMS cmsDoTransform of the noise's inks, 1 thread", 0, {}};
    Timing deviceNoise{"decode noise -> PPM, device formula", 0, {}};
    Timing iccNoise{"decode noise -> PPM, ICC", 0, {}};
    Timing iccNoiseOne{"decode noise -> PPM, ICC, 1 thread", 0, {}};
    Timing ctconvNoise{"ctconv decode --cmyk-profile noise -> PPM", 0, {}};
    Timing tiffDevice{"ctconv decode pattern -> TIFF, device formula", 0, {}};
    Timing tiffInks{"ctconv decode --keep-cmyk pattern -> TIFF", 0, {}};
    Timing loadDevice{"fltLoad pattern, device formula", 0, {}};
    Timing loadInks{"fltLoad pattern, keep inks", 0, {}};
    Timing loadDeviceNoise{"fltLoad noise, device formula", 0, {}};
    Timing loadInksNoise{"fltLoad noise, keep inks", 0, {}};
    // In KiB; report divides by 1024 to print MiB.
    long peakSmall = 0, peakLarge = 0, peakDevice = 0;

    std::string path(const std::string& name) const { return options.dir + "/" + name; }
    Size size() const { return Size{options.width, options.height}; }
    void makeFiles();
    void check();
    void timeRounds();
    void timeLittleCms();
    void measurePeaks();
    void report() const;
};

void ColourBench::makeFiles() {
    if (!exists(profile)) {
        die("no CMYK profile at " + profile +
            " (ghostscript's default_cmyk.icc is in Debian's libgs-common; or --profile FILE)");
    }
    colourSettingsFree(iccSettings(profile)); // a profile the library refuses ends the run here
    // The result is not looked at: a folder that exists already makes mkdir fail harmlessly, and
    // one that cannot be made shows when the files are written.
    mkdir(options.dir.c_str(), 0777);
    self = options.bin + "/colourbench";
    ctconv = options.bin + "/ctconv";
    // The test for the file comes first, so that no shell is started for a program that is not
    // there.
    withCtconv = exists(ctconv) && ctconvHasProfiles(ctconv);
    out = path("colour-out");
    fprintf(stderr, "colourbench: making %dx%d CMYK files in %s\n", options.width, options.height,
            options.dir.c_str());
    pattern = path("colour-pattern.sct");
    noise = path("colour-noise.sct");
    run({options.bin + "/ctsample", "--cmyk", std::to_string(options.width),
         std::to_string(options.height), pattern},
        false);
    patternFile = readAll(pattern);
    // Starting from a copy keeps the pattern's header, so the noise is a valid file of the same
    // dimensions; only the bytes after the header are replaced below.
    noiseFile = patternFile;
    // State of a 32-bit xorshift generator. The fixed start gives the same noise in every run, and
    // it must not be zero, since zero would stay zero for ever.
    uint32_t state = 0x2545F491u;
    for (size_t i = kHeaderSize; i < noiseFile.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        noiseFile[i] = uint8_t(state >> 24);
    }
    writeAll(noise, noiseFile);
}

void ColourBench::check() {
    fprintf(stderr, "colourbench: checking every conversion\n");
    const std::string checked = path("colour-check");
    // Both files go through the same checks, each decode writing over the output of the last one
    // once that has been compared.
    for (int f = 0; f < 2; ++f) {
        const std::string& in = f == 0 ? pattern : noise;
        const Bytes& bytes = f == 0 ? patternFile : noiseFile;
        run({self, "--decode", "device", in, checked});
        checkDevice(checked, bytes, size());
        run({self, "--decode", "icc", in, checked, "--profile", profile});
        accuracy[f] = checkIcc(checked, bytes, size(), profile);
        // Kept in memory because the one-thread decode overwrites the file. The two must agree
        // byte for byte: sharing rows among threads may change the time, not the pixels.
        const Bytes threaded = readAll(checked);
        run({self, "--decode", "icc", in, checked, "--profile", profile, "--threads", "1"});
        if (readAll(checked) != threaded) {
            die("the ICC decode on one thread differs from the one on several");
        }
        run({self, "--decode", "inks", in, checked});
        checkInks(checked, bytes, size());
        if (withCtconv) {
            run({ctconv, "decode", "--quiet", "--cmyk-profile", profile, in, checked + ".ppm"});
            // An exact comparison with the library's own output, which checkIcc has just measured
            // against LittleCMS.
            if (readAll(checked + ".ppm") != threaded) {
                die("ctconv's ICC decode differs from the library's");
            }
            unlink((checked + ".ppm").c_str());
        }
    }
    unlink(checked.c_str());
    // A largest difference of 1 passes and 2 ends the run, so no timing is reported for a
    // conversion that is further off.
    if (accuracy[0].most > 1 || accuracy[1].most > 1) {
        die("the ICC conversion strays more than one level from LittleCMS's");
    }
    // The ink pixels of both files, for LittleCMS alone.
    const size_t width = size_t(options.width);
    patternInks.resize(width * size_t(options.height) * 4);
    noiseInks.resize(patternInks.size());
    for (size_t y = 0; y < size_t(options.height); ++y) {
        inksOfRow(patternFile, width, y, patternInks.data() + y * width * 4);
        inksOfRow(noiseFile, width, y, noiseInks.data() + y * width * 4);
    }
    // Swapping with an empty temporary gives the memory back at once, where clear() would keep the
    // capacity. It has to follow the loop above, which still reads both files.
    Bytes().swap(noiseFile);
    Bytes().swap(patternFile);
}

void ColourBench::timeRounds() {
    // Loaded once, ahead of the rounds, so the in-process timings do not include loading the
    // library. The --decode runs do include it, as each is a new process.
    ct::client::Module module = loadModule(options.bin + "/libctfilter.so");
    // The output is made fresh before the command starts, and the seconds are those run() reports
    // for the command, so the preparation is not counted.
    auto timeCommand = [&](Timing& t, const std::vector<std::string>& argv) {
        freshOutput(out);
        t.seconds.push_back(run(argv).seconds);
    };
    // Sets the process-wide colour default before the clock starts and takes it back after it
    // stops, so the settings of one load do not carry over to the next.
    auto timeLoad = [&](Timing& t, const std::string& in, const CtColourSettings* settings) {
        colourSetDefault(settings);
        RowTarget target;
        // Nothing is written by this load, but pages left by earlier commands are flushed first so
        // that their cost does not fall into the timed part.
        sync();
        const double start = now();
        load(module, in, &target);
        t.seconds.push_back(now() - start);
        colourSetDefault(nullptr);
    };
    // Each round times every operation once for both files, so a slow spell of the machine is
    // spread over the rows instead of falling on one of them.
    for (int r = 0; r < options.runs; ++r) {
        fprintf(stderr, "colourbench: run %d of %d\n", r + 1, options.runs);
        for (int f = 0; f < 2; ++f) {
            const std::string& in = f == 0 ? pattern : noise;
            timeCommand(f == 0 ? ddPattern : ddNoise,
                        {dd, "if=" + in, "of=" + out, "bs=1M", "status=none"});
            timeCommand(f == 0 ? devicePattern : deviceNoise,
                        {self, "--decode", "device", in, out});
            timeCommand(f == 0 ? iccPattern : iccNoise,
                        {self, "--decode", "icc", in, out, "--profile", profile});
            timeCommand(f == 0 ? iccPatternOne : iccNoiseOne,
                        {self, "--decode", "icc", in, out, "--profile", profile, "--threads", "1"});
            if (withCtconv) {
                timeCommand(
                    f == 0 ? ctconvPattern : ctconvNoise,
                    {ctconv, "decode", "--quiet", "--cmyk-profile", profile, in, out + ".ppm"});
                unlink((out + ".ppm").c_str());
                // TIFF output is timed for the pattern alone; the report has no noise rows for it.
                if (f == 0) {
                    freshOutput(out + ".tif");
                    tiffDevice.seconds.push_back(
                        run({ctconv, "decode", "--quiet", in, out + ".tif"}).seconds);
                    freshOutput(out + ".tif");
                    tiffInks.seconds.push_back(
                        run({ctconv, "decode", "--quiet", "--keep-cmyk", in, out + ".tif"})
                            .seconds);
                    unlink((out + ".tif").c_str());
                }
            }
            timeLoad(f == 0 ? loadDevice : loadDeviceNoise, in, colourSettingsDevice());
            timeLoad(f == 0 ? loadInks : loadInksNoise, in, colourSettingsKeepInks());
        }
    }
    unlink(out.c_str());
    ct::client::unloadModule(&module);
}

// LittleCMS alone, after the round-robin: its seconds of computing over
// arrays in memory would otherwise sit between the runs that use the page
// cache.
void ColourBench::timeLittleCms() {
    cmsHPROFILE cmykProfile = cmsOpenProfileFromFile(profile.c_str(), "r");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Writes four bytes a pixel in blue, green, red order, close to the rows the module delivers,
    // whereas checkIcc asks for the three bytes of a PPM.
    cmsHTRANSFORM lcms =
        cmsCreateTransform(cmykProfile, TYPE_CMYK_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    const size_t width = size_t(options.width);
    // One row long and overwritten each time: only the time matters here, the values having been
    // compared in checkIcc.
    Bytes lcmsOut(width * 4);
    for (int r = 0; r < options.runs; ++r) {
        for (int f = 0; f < 2; ++f) {
            const Bytes& inks = f == 0 ? patternInks : noiseInks;
            const double start = now();
            // Reads the ink arrays that check() filled, one row at a time, so check() must have
            // run before.
            for (size_t y = 0; y < size_t(options.height); ++y) {
                cmsDoTransform(lcms, inks.data() + y * width * 4, lcmsOut.data(),
                               cmsUInt32Number(width));
            }
            (f == 0 ? lcmsPattern : lcmsNoise).seconds.push_back(now() - start);
        }
    }
    cmsDeleteTransform(lcms);
    cmsCloseProfile(cmykProfile);
    cmsCloseProfile(srgb);
}

// Peak memory of the ICC decode, small and large: ctconv's where it has the
// colour options, else this program's --decode.
void ColourBench::measurePeaks() {
    // A million pixels against the full-size pattern: comparing the two peaks shows whether memory
    // grows with the image.
    const std::string small = path("colour-small.sct");
    run({options.bin + "/ctsample", "--cmyk", "1000", "1000", small}, false);
    // Builds the command for one decode, ICC or device formula. The profile is passed only for
    // ICC, and ctconv gets an output name ending in .ppm while --decode gets the plain one.
    auto decodeCommand = [&](const std::string& in, bool icc) {
        std::vector<std::string> argv;
        if (withCtconv) {
            argv = {ctconv, "decode", "--quiet"};
            if (icc) {
                argv.insert(argv.end(), {"--cmyk-profile", profile});
            }
            argv.insert(argv.end(), {in, out + ".ppm"});
        } else {
            argv = {self, "--decode", icc ? "icc" : "device", in, out};
            if (icc) {
                argv.insert(argv.end(), {"--profile", profile});
            }
        }
        return argv;
    };
    peakSmall = peakMemory(decodeCommand(small, true), out + ".rss");
    peakLarge = peakMemory(decodeCommand(pattern, true), out + ".rss");
    peakDevice = peakMemory(decodeCommand(pattern, false), out + ".rss");
    unlink(out.c_str());
    // Only one of the two outputs exists, depending on the program used; removing the other simply
    // fails.
    unlink((out + ".ppm").c_str());
    unlink(small.c_str());
}

void ColourBench::report() const {
    const char* threadsVariable = getenv("CTCOLOUR_THREADS");
    printf("Machine: %s; colour threads by default: %s\n\n", machine().c_str(),
           threadsVariable != nullptr ? threadsVariable : "the CPUs online, at most 8");
    printf("%dx%d pixels, profile %s to built-in sRGB, perceptual; %d runs each, round-robin; "
           "ratio = time / time of the dd copy of the same file in this run (keep inks: / the "
           "device formula's).\n\n",
           options.width, options.height, profile.c_str(), options.runs);
    printf("| operation | best s | median s | ratio (best) | ratio (median) | goal |\n");
    printf("|---|---:|---:|---:|---:|---|\n");
    // A null yardstick marks a baseline, printed as 1.00x, and a goal of 0 means none. A row with
    // a goal must have a yardstick, because the verdict divides by it.
    struct Row {
        const Timing* t;
        const Timing* yardstick;
        double goal;
    };
    std::vector<Row> rows = {
        {&ddPattern, nullptr, 0},       {&devicePattern, &ddPattern, 0},
        {&iccPattern, &ddPattern, 8},   {&iccPatternOne, &ddPattern, 0},
        {&lcmsPattern, &ddPattern, 0},  {&ddNoise, nullptr, 0},
        {&deviceNoise, &ddNoise, 0},    {&iccNoise, &ddNoise, 8},
        {&iccNoiseOne, &ddNoise, 0},    {&lcmsNoise, &ddNoise, 0},
        {&loadDevice, nullptr, 0},      {&loadInks, &loadDevice, 1.2},
        {&loadDeviceNoise, nullptr, 0}, {&loadInksNoise, &loadDeviceNoise, 1.2},
    };
    if (withCtconv) {
        // Goes in front of lcmsPattern and moves everything behind it up by one. lcmsNoise thus
        // passes from index 9 to 10, which is why the next insertion uses 10. Changing the order
        // of the list above means changing both numbers.
        rows.insert(rows.begin() + 4, {&ctconvPattern, &ddPattern, 8});
        rows.insert(rows.begin() + 10, {&ctconvNoise, &ddNoise, 8});
        rows.push_back({&tiffDevice, nullptr, 0});
        rows.push_back({&tiffInks, &tiffDevice, 0});
    }
    for (const Row& row : rows) {
        const Timing& t = *row.t;
        printf("| %s | %.3f | %.3f |", t.name.c_str(), t.best(), t.median());
        if (row.yardstick != nullptr) {
            printf(" %.2fx | %.2fx |", t.best() / row.yardstick->best(),
                   t.median() / row.yardstick->median());
        } else {
            printf(" 1.00x | 1.00x |");
        }
        if (row.goal > 0) {
            // The goal is judged by medians, which one lucky run cannot sway: 1.2 s against 0.2 s
            // for dd is 6.0, within a goal of 8.
            const double quotient = t.median() / row.yardstick->median();
            printf(" within %.1fx: %s |\n", row.goal, quotient <= row.goal ? "met" : "NOT met");
        } else {
            printf(" |\n");
        }
    }
    printf("\nThe ICC conversion against LittleCMS's own transform (same profiles, intent, "
           "flags): pattern at most %d level(s), %llu of %llu channels differ; noise at most %d "
           "level(s), %llu of %llu channels differ.\n",
           accuracy[0].most, (unsigned long long)accuracy[0].differ,
           (unsigned long long)accuracy[0].channels, accuracy[1].most,
           (unsigned long long)accuracy[1].differ, (unsigned long long)accuracy[1].channels);
    printf("\nPeak resident memory of %s to PPM: ICC %.1f MiB (1000x1000), %.1f MiB "
           "(%dx%d); device formula %.1f MiB (%dx%d).\n",
           withCtconv ? "ctconv decode" : "the decode", peakSmall / 1024.0, peakLarge / 1024.0,
           options.width, options.height, peakDevice / 1024.0, options.width, options.height);
}

} // namespace

int main(int argc, char** argv) {
    // Looked at before the ordinary flags are parsed, because the words of this mode have a form
    // of their own.
    if (argc >= 2 && strcmp(argv[1], "--decode") == 0) {
        return decodeOne(argc, argv);
    }
    ColourBench bench;
    std::vector<ctbench::Flag> flags = ctbench::commonFlags(&bench.options);
    // An empty value is refused by returning false. The lambda and the common flags refer to
    // `bench`, which therefore has to outlive parseFlags.
    flags.push_back({"--profile", "CMYK.icc", [&](const std::string& v) {
                         bench.profile = v;
                         return !v.empty();
                     }});
    ctbench::parseFlags(argc, argv, 1, "colourbench", flags, &bench.options);
    bench.makeFiles();
    bench.check();
    bench.timeRounds();
    bench.timeLittleCms();
    bench.measurePeaks();
    // A missed goal appears only in the table and leaves the exit status at 0; a failed check has
    // already ended the run through die.
    bench.report();
    return 0;
}
