// SPDX-License-Identifier: MIT
// ctsample: writes test-pattern images for the demo and the benchmarks.
//
//   ctsample [--cmyk] [--padded] WIDTH HEIGHT OUT.sct   a Scitex CT file
//   ctsample --ppm WIDTH HEIGHT OUT.ppm                 a binary PPM
//
// The Scitex CT files are written here byte by byte, not through the module
// and not from its description of the layout, so that they can check it; only
// what a host may read of a file (base/format/ctfile.h) is shared. The pattern is a
// colour gradient with a few sharp-edged bars, so that a swapped channel or
// shifted line shows at once.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include <string>
#include <vector>

#include "base/format/ctfile.h"

namespace {

// The header fields written: the tag "CT" at 80, units 1 (inches) at 1024,
// the separation count, the mask 0, 7 at 1026, the physical height and width
// at 1028 and 1042, each "+" and 13 characters of a decimal number, then the
// height and width in pixels at 1056 and 1068, each "+" and 11 digits padded
// with zeros.
constexpr size_t kTag = 80;
constexpr size_t kUnits = 1024;
constexpr uint8_t kInches = 1;
constexpr size_t kMask = 1026;
constexpr size_t kPhysicalHeight = 1028;
constexpr size_t kPhysicalWidth = 1042;
constexpr size_t kPhysicalSizeLength = 14;
// A scanner's usual resolution, in pixels per inch.
constexpr double kResolution = 300;
constexpr size_t kHeight = 1056;
constexpr size_t kWidth = 1068;
constexpr size_t kPixelCountLength = 12;

// The pattern's red, green and blue at a pixel.
void patternAt(int64_t x, int64_t y, int64_t width, int64_t height, uint8_t rgb[3]) {
    const int64_t w = width > 1 ? width - 1 : 1;
    const int64_t h = height > 1 ? height - 1 : 1;
    uint8_t r = static_cast<uint8_t>(x * 255 / w);
    uint8_t g = static_cast<uint8_t>(y * 255 / h);
    uint8_t b =
        static_cast<uint8_t>(((x + y) * 255 / (w + h)) ^ ((x / 32 + y / 32) & 1 ? 0x40 : 0));
    if ((x / 64) % 5 == 2) { // bars
        r = 255 - r;
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

constexpr char kUsage[] = "usage: ctsample [--cmyk] [--padded] WIDTH HEIGHT OUT.sct\n"
                          "       ctsample --ppm WIDTH HEIGHT OUT.ppm\n"
                          "Writes a test pattern at 300 pixels per inch.\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// A physical size in inches for `pixels` at kResolution: "+" and 13
// characters, the inches cut (not rounded) to seven places, so that pixels
// divided by them is never below the resolution and a truncating reader
// gives it back whole.
void physicalSize(int64_t pixels, uint8_t* field) {
    const double inches = std::floor(static_cast<double>(pixels) / kResolution * 1e7) / 1e7;
    char text[kPhysicalSizeLength + 8];
    snprintf(text, sizeof text, "+%13.7f", inches);
    memcpy(field, text, kPhysicalSizeLength);
}

bool writeHeader(FILE* out, int32_t width, int32_t height, int32_t separations) {
    std::vector<uint8_t> header(CT_FILE_HEADER_SIZE, 0);
    header[kTag] = 'C';
    header[kTag + 1] = 'T';
    header[kUnits] = kInches;
    header[CT_FILE_SEPARATION_COUNT_OFFSET] = static_cast<uint8_t>(separations);
    header[kMask] = 0;
    header[kMask + 1] = 7;
    physicalSize(height, &header[kPhysicalHeight]);
    physicalSize(width, &header[kPhysicalWidth]);
    char count[kPixelCountLength + 1];
    snprintf(count, sizeof count, "+%011d", height);
    memcpy(&header[kHeight], count, kPixelCountLength);
    snprintf(count, sizeof count, "+%011d", width);
    memcpy(&header[kWidth], count, kPixelCountLength);
    return fwrite(header.data(), 1, header.size(), out) == header.size();
}

} // namespace

int main(int argc, char** argv) {
    bool cmyk = false, padded = false, ppm = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (flag == "--cmyk") {
            cmyk = true;
        } else if (flag == "--padded") {
            padded = true;
        } else if (flag == "--ppm") {
            ppm = true;
        } else {
            return usage();
        }
    }
    if (argc - i != 3) {
        return usage();
    }
    const long width = strtol(argv[i], nullptr, 10);
    const long height = strtol(argv[i + 1], nullptr, 10);
    if (width < 0 || height < 0 || width > 1000000 || height > 1000000) {
        return usage();
    }
    FILE* out = fopen(argv[i + 2], "wb");
    if (out == nullptr) {
        fprintf(stderr, "ctsample: %s: cannot create\n", argv[i + 2]);
        return 1;
    }
    static char buffer[1 << 20];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    bool ok = true;
    uint8_t rgb[3];
    if (ppm) {
        ok = fprintf(out, "P6\n%ld %ld\n255\n", width, height) > 0;
        std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
        for (long y = 0; ok && y < height; ++y) {
            for (long x = 0; x < width; ++x) {
                patternAt(x, y, width, height, &row[static_cast<size_t>(x) * 3]);
            }
            ok = fwrite(row.data(), 1, row.size(), out) == row.size();
        }
    } else {
        const int32_t separations = cmyk ? CT_FILE_SEPARATIONS_CMYK : CT_FILE_SEPARATIONS_RGB;
        const size_t line = static_cast<size_t>(width) + (padded ? 1 : 0);
        ok = writeHeader(out, static_cast<int32_t>(width), static_cast<int32_t>(height),
                         separations);
        std::vector<uint8_t> row(line * static_cast<size_t>(separations), 0);
        for (long y = 0; ok && y < height; ++y) {
            for (long x = 0; x < width; ++x) {
                patternAt(x, y, width, height, rgb);
                const size_t k = static_cast<size_t>(x);
                if (cmyk) {
                    // Stored CMYK bytes: the loader takes 255 minus each as the ink.
                    // A little black where all three colours are dark.
                    uint8_t darkest = rgb[0] < rgb[1] ? rgb[0] : rgb[1];
                    darkest = darkest < rgb[2] ? darkest : rgb[2];
                    const uint8_t black = static_cast<uint8_t>(darkest / 2);
                    row[k] = static_cast<uint8_t>(255 - rgb[0] / 2 - black / 2);
                    row[line + k] = static_cast<uint8_t>(255 - rgb[1] / 2 - black / 2);
                    row[2 * line + k] = static_cast<uint8_t>(255 - rgb[2] / 2 - black / 2);
                    row[3 * line + k] = static_cast<uint8_t>(255 - black);
                } else {
                    row[k] = rgb[0];
                    row[line + k] = rgb[1];
                    row[2 * line + k] = rgb[2];
                }
            }
            ok = fwrite(row.data(), 1, row.size(), out) == row.size();
        }
    }
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "ctsample: %s: write failed\n", argv[i + 2]);
        remove(argv[i + 2]);
        return 1;
    }
    return 0;
}
