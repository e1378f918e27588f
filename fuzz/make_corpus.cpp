// SPDX-License-Identifier: MIT
// Writes the seed corpus: make_corpus FOLDER fills FOLDER/probe, FOLDER/load, FOLDER/reader
// and FOLDER/roundtrip with a few small files each (headers as the saver
// writes them, with the variations the header allows, and a few pixels),
// FOLDER/images with small PNG, TIFF and PPM files of every kind ctconv
// reads, FOLDER/qt with CT files behind the Qt target's parameters,
// FOLDER/pixbuf with CT files behind the pixbuf target's parameters, and
// FOLDER/inspect with headers and whole files behind the inspect target's
// choice of reading the rows.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>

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

// A small image's samples: `channels` of `bits` each (16-bit ones in the
// machine's order), a pattern that tells them apart.
Bytes samples(int width, int height, int channels, int bits) {
    const size_t count = static_cast<size_t>(width) * height * channels * (bits / 8);
    Bytes bytes(count);
    for (size_t k = 0; k < count; ++k) {
        bytes[k] = static_cast<uint8_t>(k * 29 + 3);
    }
    return bytes;
}

// A PNG through libpng, of any colour type, depth and interlace.
Bytes pngFile(int width, int height, int colourType, int depth, bool interlaced) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "make_corpus.png";
    FILE* file = fopen(path.c_str(), "wb");
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (setjmp(png_jmpbuf(writer))) {
        fprintf(stderr, "make_corpus: libpng failed\n");
        exit(1);
    }
    png_init_io(writer, file);
    png_set_IHDR(writer, info, width, height, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    int channels = 3;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        png_set_PLTE(writer, info, palette, 4);
        channels = 1;
    } else if (colourType == PNG_COLOR_TYPE_GRAY) {
        channels = 1;
    } else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        channels = 2;
    } else if (colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
        channels = 4;
    }
    png_write_info(writer, info);
    if (depth == 16) {
        png_set_swap(writer);
    }
    Bytes pixels = samples(width, height, channels, depth < 8 ? 8 : depth);
    const size_t rowBytes = png_get_rowbytes(writer, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        for (uint8_t& index : pixels) {
            index &= 3; // within the palette
        }
    }
    std::vector<png_bytep> rows(height);
    for (int r = 0; r < height; ++r) {
        rows[r] = pixels.data() + r * rowBytes;
    }
    png_write_image(writer, rows.data());
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    fclose(file);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// A TIFF through libtiff: the photometric interpretation, samples and depth,
// orientation and compression given.
Bytes tiffFile(int width, int height, uint16_t photometric, int channels, int bits,
               uint16_t orientation, uint16_t compression) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "make_corpus.tif";
    TIFF* writer = TIFFOpen(path.c_str(), "w");
    TIFFSetField(writer, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(writer, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(writer, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(writer, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(writer, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(writer, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(writer, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(writer, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(writer, TIFFTAG_ROWSPERSTRIP, 2);
    if ((photometric == PHOTOMETRIC_RGB && channels == 4) ||
        (photometric == PHOTOMETRIC_MINISBLACK && channels == 2)) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(writer, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    Bytes pixels = samples(width, height, channels, bits);
    const size_t rowBytes = static_cast<size_t>(width) * channels * (bits / 8);
    for (int r = 0; r < height; ++r) {
        TIFFWriteScanline(writer, pixels.data() + r * rowBytes, r, 0);
    }
    TIFFClose(writer);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// A binary PPM (P6) or PGM (P5).
Bytes netpbm(char kind, int width, int height) {
    const std::string head = std::string("P") + kind + "\n" + std::to_string(width) + " " +
                             std::to_string(height) + "\n255\n";
    Bytes bytes(head.begin(), head.end());
    const Bytes pixels = samples(width, height, kind == '6' ? 3 : 1, 8);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// The pixbuf target's parameters before a file: no pixels asked for,
// increments before the load is stopped (255: all), the increments' seed.
Bytes withParameters(bool sizeOnly, uint8_t stopAfter, uint16_t seed, const Bytes& file) {
    Bytes bytes = {static_cast<uint8_t>(sizeOnly ? 1 : 0), stopAfter, static_cast<uint8_t>(seed),
                   static_cast<uint8_t>(seed >> 8)};
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

// The inspect target's choice before a file: every row read as well
// (--pixels) or the header only.
Bytes withRowsRead(bool rows, const Bytes& file) {
    Bytes bytes = {static_cast<uint8_t>(rows ? 1 : 0)};
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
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

    // ctconv's readers: every colour type and depth libpng gives, the TIFF
    // layouts read (streamed, turned, compressed, CMYK), PPM and PGM.
    const std::filesystem::path images = root / "images";
    write(images, "png-rgb8", pngFile(7, 5, PNG_COLOR_TYPE_RGB, 8, false));
    write(images, "png-rgba16", pngFile(5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16, false));
    write(images, "png-gray2", pngFile(9, 4, PNG_COLOR_TYPE_GRAY, 2, false));
    write(images, "png-gray-alpha8", pngFile(4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false));
    write(images, "png-palette4", pngFile(6, 3, PNG_COLOR_TYPE_PALETTE, 4, false));
    write(images, "png-interlaced", pngFile(11, 9, PNG_COLOR_TYPE_RGB, 8, true));
    write(images, "tiff-rgb8",
          tiffFile(7, 5, PHOTOMETRIC_RGB, 3, 8, ORIENTATION_TOPLEFT, COMPRESSION_NONE));
    write(images, "tiff-rgba16-lzw",
          tiffFile(5, 4, PHOTOMETRIC_RGB, 4, 16, ORIENTATION_TOPLEFT, COMPRESSION_LZW));
    write(images, "tiff-gray16-deflate",
          tiffFile(6, 3, PHOTOMETRIC_MINISBLACK, 1, 16, ORIENTATION_TOPRIGHT,
                   COMPRESSION_ADOBE_DEFLATE));
    write(images, "tiff-gray-turned",
          tiffFile(5, 7, PHOTOMETRIC_MINISBLACK, 2, 8, ORIENTATION_LEFTBOT, COMPRESSION_NONE));
    write(images, "tiff-cmyk",
          tiffFile(4, 3, PHOTOMETRIC_SEPARATED, 4, 8, ORIENTATION_BOTRIGHT, COMPRESSION_NONE));
    write(images, "ppm-p6", netpbm('6', 7, 5));
    write(images, "ppm-p5", netpbm('5', 9, 2));

    // The pixbuf loader: whole files in pieces, files stopped early, a file
    // whose size alone is asked for, CMYK, a file cut short.
    const std::filesystem::path pixbuf = root / "pixbuf";
    write(pixbuf, "rgb-5x4-whole", withParameters(false, 255, 0x1234, file(5, 4, 3, 5 * 4 * 3)));
    write(pixbuf, "rgb-40x10-stopped",
          withParameters(false, 3, 0x0101, file(40, 10, 3, 40 * 10 * 3)));
    write(pixbuf, "rgb-size-only", withParameters(true, 255, 0x4321, file(5, 4, 3, 5 * 4 * 3)));
    write(pixbuf, "cmyk-6x3-padded", withParameters(false, 255, 0x00ff, file(6, 3, 4, 7 * 3 * 4)));
    write(pixbuf, "rgb-cut", withParameters(false, 255, 0x7777, file(5, 4, 3, 23)));

    // The Qt plug-in: the format named or found by content, with and without
    // a scaled size (below, above and beside the image's).
    const std::filesystem::path qt = root / "qt";
    auto qtFile = [](uint8_t flags, uint8_t width, uint8_t height, const Bytes& file) {
        Bytes bytes = {flags, width, height};
        bytes.insert(bytes.end(), file.begin(), file.end());
        return bytes;
    };
    write(qt, "rgb-5x4-named", qtFile(0, 0, 0, file(5, 4, 3, 5 * 4 * 3)));
    write(qt, "rgb-40x10-scaled", qtFile(1, 9, 4, file(40, 10, 3, 40 * 10 * 3)));
    write(qt, "gray-5x4-by-content", qtFile(2, 0, 0, file(5, 4, 1, 5 * 4)));
    write(qt, "cmyk-6x3-padded-scaled-up", qtFile(3, 11, 7, file(6, 3, 4, 7 * 3 * 4)));
    write(qt, "rgb-cut", qtFile(0, 0, 0, file(5, 4, 3, 23)));

    // The host core's reader: gray files, which it reads itself (exact,
    // padded, cut short), and an RGB and a CMYK file, which the module reads.
    const std::filesystem::path reader = root / "reader";
    write(reader, "gray-exact-5x4", file(5, 4, 1, 5 * 4));
    write(reader, "gray-padded-5x4", file(5, 4, 1, 6 * 4));
    write(reader, "gray-cut-5x4", file(5, 4, 1, 9));
    write(reader, "gray-exact-40x10", file(40, 10, 1, 40 * 10));
    write(reader, "rgb-exact-5x4", file(5, 4, 3, 5 * 4 * 3));
    write(reader, "cmyk-padded-6x3", file(6, 3, 4, 7 * 3 * 4));

    // ctconv inspect: headers cut short (the probe's seeds), then whole
    // files of each kind, padded and not, short and long, and headers with
    // the faults its checks name.
    const std::filesystem::path inspect = root / "inspect";
    for (const char* name :
         {"saver-512x400", "cmyk-640x480", "inches", "odd-sizes", "cut-in-height"}) {
        std::ifstream in(probe / name, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        write(inspect, name, withRowsRead(true, bytes));
    }
    const auto masked = [](int width, int height, int separations, uint8_t mask, size_t dataSize) {
        Bytes f = file(width, height, separations, dataSize);
        f[layout::kMaskSecond] = mask;
        return f;
    };
    write(inspect, "rgb-5x4-whole", withRowsRead(true, file(5, 4, 3, 5 * 4 * 3)));
    write(inspect, "rgb-5x4-padded", withRowsRead(true, file(5, 4, 3, 6 * 4 * 3)));
    write(inspect, "rgb-4x3-padded-even", withRowsRead(false, file(4, 3, 3, 5 * 3 * 3)));
    write(inspect, "gray-5x4-whole", withRowsRead(true, masked(5, 4, 1, 8, 5 * 4)));
    write(inspect, "cmyk-6x3-whole", withRowsRead(true, masked(6, 3, 4, 15, 6 * 3 * 4)));
    write(inspect, "cmyk-7x3-padded", withRowsRead(false, masked(7, 3, 4, 15, 8 * 3 * 4)));
    write(inspect, "rgb-5x4-short", withRowsRead(true, file(5, 4, 3, 23)));
    write(inspect, "rgb-5x4-long", withRowsRead(false, file(5, 4, 3, 6 * 4 * 3 + 9)));
    write(inspect, "rgb-40x10-whole", withRowsRead(true, file(40, 10, 3, 40 * 10 * 3)));
    Bytes f = file(6, 4, 3, 6 * 4 * 3);
    f[layout::kUnits] = 1;
    put(f, layout::kPhysicalHeight, "+.13333333E-01+.20000000E-01"); // 300 ppi
    write(inspect, "rgb-6x4-whole-inches", withRowsRead(true, f));
    f = file(5, 4, 3, 5 * 4 * 3);
    put(f, layout::kTag, "LW");
    write(inspect, "linework", withRowsRead(false, f));
    f = file(5, 4, 3, 5 * 4 * 3);
    f[layout::kUnits] = 7;
    f[layout::kMaskSecond] = 0x0F;
    write(inspect, "units-and-mask", withRowsRead(true, f));
    f = file(5, 4, 3, 5 * 4 * 3);
    put(f, 0, "scan\x01 of a page");
    f[layout::kFieldsEnd] = 9; // an unknown scan direction
    f[layout::kFieldsEnd + 100] = 1;
    f[layout::kFieldsEnd + 101] = 2;
    f[layout::kTag + 5] = 3;
    write(inspect, "name-direction-reserved", withRowsRead(true, f));
    f = file(5, 4, 3, 5 * 4 * 3);
    put(f, layout::kHeight, "+4         ");
    put(f, layout::kPhysicalHeight, "+9.9E+05      +1.0E-02      ");
    write(inspect, "loose-count-odd-resolution", withRowsRead(true, f));

    // The WIC codec's decode core over a stream: the reader's files, and
    // larger ones whose last bytes ask a rectangle inside them, a stream
    // that fails half way and one that grows once opened.
    const std::filesystem::path wic = root / "wic";
    auto ending = [](Bytes f, uint8_t last, uint8_t second) {
        f[f.size() - 1] = last;
        f[f.size() - 2] = second;
        return f;
    };
    write(wic, "gray-exact-5x4", file(5, 4, 1, 5 * 4));
    write(wic, "gray-padded-5x4", file(5, 4, 1, 6 * 4));
    write(wic, "rgb-exact-5x4", file(5, 4, 3, 5 * 4 * 3));
    write(wic, "cmyk-padded-6x3", file(6, 3, 4, 7 * 3 * 4));
    write(wic, "rgb-cut-5x4", file(5, 4, 3, 23));
    write(wic, "rgb-exact-40x30", ending(file(40, 30, 3, 40 * 30 * 3), 0x9c, 0x07));
    write(wic, "gray-padded-41x30-failing", ending(file(41, 30, 1, 42 * 30), 0x5d, 0x80));
    write(wic, "rgb-exact-40x30-growing", ending(file(40, 30, 3, 40 * 30 * 3), 0x6a, 0x13));
    return 0;
}
