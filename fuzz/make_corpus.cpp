// SPDX-License-Identifier: MIT
// Writes the seed corpus: make_corpus FOLDER fills FOLDER/probe, FOLDER/load
// and FOLDER/roundtrip with a few small files each (headers as the saver
// writes them, with the variations the header allows, and a few pixels).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/layout.h"

namespace {

namespace layout = ct::test::layout;

using Bytes = std::vector<uint8_t>;

void put(Bytes& bytes, size_t offset, const char* text) {
    memcpy(bytes.data() + offset, text, strlen(text));
}

// A header as the saver writes it, for width x height and the separations.
Bytes header(int width, int height, int separations) {
    Bytes h(layout::kHeaderSize, 0);
    put(h, layout::kTag, "CT");
    h[layout::kSeparationCount] = static_cast<uint8_t>(separations);
    h[layout::kMaskSecond] = 7;
    put(h, layout::kPhysicalHeight, "+.26666666E+01+.34133333E+01");
    char field[16];
    snprintf(field, sizeof field, "+%011d", height);
    put(h, layout::kHeight, field);
    snprintf(field, sizeof field, "+%011d", width);
    put(h, layout::kWidth, field);
    return h;
}

// Header and pixel data of the given length, a pattern that tells bytes apart.
Bytes file(int width, int height, int separations, size_t dataSize) {
    Bytes f = header(width, height, separations);
    for (size_t k = 0; k < dataSize; ++k) {
        f.push_back(static_cast<uint8_t>(k * 37 + 11));
    }
    return f;
}

void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);

    // The probe reads nothing past offset 1080.
    const std::filesystem::path probe = root / "probe";
    Bytes h = header(512, 400, 3);
    h.resize(layout::kFieldsEnd);
    write(probe, "saver-512x400", h);
    h = header(640, 480, 4);
    h.resize(layout::kFieldsEnd);
    write(probe, "cmyk-640x480", h);
    h = header(300, 300, 3);
    h[layout::kUnits] = 1;
    put(h, layout::kPhysicalHeight, "+1.00000000000+2.00000000000");
    h.resize(layout::kFieldsEnd);
    write(probe, "inches", h);
    h = header(1, 1, 3);
    put(h, layout::kPhysicalHeight, "+1E-300       +nan          ");
    h.resize(layout::kFieldsEnd);
    write(probe, "odd-sizes", h);
    h = header(0, 0, 3);
    h.resize(1060);
    write(probe, "cut-in-height", h);

    const std::filesystem::path load = root / "load";
    write(load, "rgb-exact-5x4", file(5, 4, 3, 5 * 4 * 3));
    write(load, "rgb-padded-5x4", file(5, 4, 3, 6 * 4 * 3));
    write(load, "rgb-stray-5x4", file(5, 4, 3, 5 * 4 * 3 + 7));
    write(load, "rgb-cut-5x4", file(5, 4, 3, 23));
    write(load, "cmyk-exact-6x3", file(6, 3, 4, 6 * 3 * 4));
    write(load, "cmyk-padded-6x3", file(6, 3, 4, 7 * 3 * 4));
    write(load, "tall-empty", file(1, 3000, 3, 0));
    write(load, "rgb-exact-40x10", file(40, 10, 3, 40 * 10 * 3));

    // Round trip: width, height, row order, name suffix, then pixels.
    const std::filesystem::path roundtrip = root / "roundtrip";
    write(roundtrip, "2x1-top", {2, 1, 1, 0, 1, 2, 3, 4, 5, 6});
    write(roundtrip, "3x3-bottom", {3, 3, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 255, 128, 64});
    write(roundtrip, "0x5", {0, 5, 1, 0});
    write(roundtrip, "17x9-long-name", {17, 9, 1, 90, 200, 100, 50, 25});
    Bytes wide = {64, 64, 1, 3};
    for (int k = 0; k < 300; ++k) {
        wide.push_back(static_cast<uint8_t>(k * 13));
    }
    write(roundtrip, "64x64", wide);
    return 0;
}
