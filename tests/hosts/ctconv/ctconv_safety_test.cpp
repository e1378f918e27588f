// SPDX-License-Identifier: MIT
// ctconv never loses, fakes or half-writes a file: the built program run in a
// child process on files made here, failed in every way a run can fail (a cut
// or damaged input, a full disk, a signal), with what it wrote counted by the
// system and what it left on disk compared byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "base/format/ctformat.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::fileBytes;
using ct::test::fileExists;
using ct::test::fileText;
using ct::test::folderOf;
using ct::test::Header;
using ct::test::pattern;
using ct::test::readBytes;
using ct::test::tempPath;
using ct::test::writeBytes;
namespace fs = std::filesystem;

constexpr size_t kHeaderSize = 2048;
// Far more than any refused run writes (its messages and at most a header),
// far less than what the files below claim.
constexpr int64_t kRefusedWriteLimit = int64_t{1} << 20;

using ct::test::hiddenFiles;
using ct::test::runCtconv;
using Child = ct::test::CtconvChild;
using Limits = ct::test::CtconvSettings;
using Outcome = ct::test::CtconvRun;

// ---------------------------------------------------------------------------
// Inputs

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    // Packed 8-bit RGB, three bytes a pixel with no gap between rows, so row r starts at r * width
    // * 3 and a 600 x 600 image holds 1080000 bytes. The writers below rely on this layout and do
    // not check the length.
    Bytes rgb;
};

Image imageOf(int32_t width, int32_t height, uint32_t seed) {
    // The cast stands first so that the whole product is worked out in size_t and not in int32_t.
    return Image{width, height, pattern(static_cast<size_t>(width) * height * 3, seed)};
}

// A binary PPM is a short text header followed at once by the raw samples, so the packed pixels go
// in unchanged. For 600 x 600 the header takes 15 bytes and the file 1080015.
Bytes ppmBytes(const Image& image) {
    const std::string head =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return bytes;
}

// It returns void because ASSERT_NE needs that, and a failed assertion leaves only this helper:
// the calling test goes on to its next line.
void writePng(const std::string& path, const Image& image) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 0 stores the pixels without squeezing them: a 600 x 600 image takes 600 rows of 1801
    // bytes (a filter byte, then 1800 of samples), a little over a megabyte. The survival test
    // counts on that size, since half of the file, or the byte in its middle, then falls among the
    // pixels.
    png_set_compression_level(png, 0); // every row takes its own room in IDAT
    png_write_info(png, info);
    for (int32_t r = 0; r < image.height; ++r) {
        png_write_row(png, image.rgb.data() + static_cast<size_t>(r) * image.width * 3);
    }
    png_write_end(png, info);
    // Destroying the structures frees what libpng holds but does not close the file it was given,
    // so fclose comes after it and flushes the last bytes.
    png_destroy_write_struct(&png, &info);
    fclose(file);
}

void writeTiff(const std::string& path, const Image& image) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row a strip, and with no compression set each strip is plain samples. libtiff writes the
    // directory when the file is closed, behind the strips, so a file cut in half keeps its first
    // rows and loses the directory that describes them.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
    for (int32_t r = 0; r < image.height; ++r) {
        // TIFFWriteScanline takes a pointer to writable data, hence the const_cast. The row offset
        // is worked out in int, which is wide enough here: the last row of the 600 x 600 image
        // starts at 1078200. The final 0 is the sample plane, of no account when samples are
        // stored together.
        TIFFWriteScanline(tiff, const_cast<uint8_t*>(image.rgb.data()) + r * image.width * 3, r, 0);
    }
    TIFFClose(tiff);
}

Bytes ctBytes(int32_t width, int32_t height, uint32_t seed) {
    // The pixel data is exactly width x height x 3 bytes, which counts as whole for an RGB file: a
    // 6 x 10 header asks for 180 bytes.
    return fileBytes(Header::saverStyle(width, height),
                     pattern(static_cast<size_t>(width) * height * 3, seed));
}

// A PNG chunk: length, type, data, CRC.
void appendChunk(Bytes* png, const char* type, const Bytes& data) {
    // The length field counts the data alone, without the type or the CRC, so an empty IEND chunk
    // has length 0.
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        // PNG numbers go out with the highest byte first: the 13 bytes of an IHDR give 0, 0, 0,
        // 13. The cast drops the bits above the low eight after each shift.
        png->push_back(static_cast<uint8_t>(length >> shift));
    }
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png->insert(png->end(), body.begin(), body.end());
    // The CRC covers the type and the data but not the length, which is why those two are joined
    // in one buffer first. A right CRC matters to the made-up files: they have to be refused for
    // what they claim or lack, not for a broken chunk.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) {
        png->push_back(static_cast<uint8_t>(crc >> shift));
    }
}

// A PNG header claiming width x height (8-bit RGB unless told), with a few
// bytes of image data; an eXIf chunk of that EXIF orientation unless 0.
Bytes pngBomb(uint32_t width, uint32_t height, bool interlaced, uint8_t depth = 8,
              uint8_t colourType = PNG_COLOR_TYPE_RGB, uint8_t orientation = 0) {
    // The fixed signature at the head of a PNG; without it a reader would not take the file for a
    // PNG at all and would never come to the claimed size.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    for (const uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            // Highest byte first, as in the chunk length: a width of 100000 goes out as 0x00,
            // 0x01, 0x86, 0xA0.
            ihdr.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    // After the two sizes come bit depth, colour type, compression method, filter method and
    // interlace method, which makes 13 bytes. Interlace method 1 is Adam7, whose passes spread
    // each part of the picture over the whole file, so a reader cannot hand on finished rows one
    // by one.
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    appendChunk(&png, "IHDR", ihdr);
    // EXIF orientations run from 1 to 8, which leaves 0 free to mean no chunk. The chunk goes in
    // ahead of IDAT, so a reader knows of the turn before it meets any pixels.
    if (orientation != 0) {
        // Big-endian EXIF: one Orientation entry.
        appendChunk(&png, "eXIf", {'M', 'M', 0, 42, 0, 0, 0,           8, 0, 1, 0x01, 0x12, 0,
                                   3,   0,   0, 0,  1, 0, orientation, 0, 0, 0, 0,    0,    0});
    }
    // Eight bytes where a single RGB row of 100000 pixels needs 300001. The chunk itself is well
    // formed, with its CRC worked out by appendChunk, so what is wrong with the file is only that
    // its image data runs out.
    appendChunk(&png, "IDAT", {0x78, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00});
    appendChunk(&png, "IEND", {});
    return png;
}

// The pixels of a TIFF the header claims: samples of a number of bits, and
// what they are (TIFF's photometric interpretation).
struct TiffPixels {
    // The cases below fill these in order with braces: {4, 16, PHOTOMETRIC_RGB} means four samples
    // of 16 bits, or eight bytes a pixel.
    uint16_t samples = 1;
    uint16_t bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
};

// A little-endian TIFF of one strip (8-bit gray unless told) that the header
// says holds width x height pixels, and that ends right after its directory.
Bytes tiffBomb(uint32_t width, uint32_t height, uint16_t orientation = 1,
               const TiffPixels& pixels = TiffPixels()) {
    struct Entry {
        uint16_t tag;
        uint16_t type; // 3 SHORT, 4 LONG
        // Held in 32 bits for both types. In a little-endian file a SHORT sits in the first two
        // bytes of the four-byte value field, so writing the value lowest byte first is right for
        // SHORT and LONG alike.
        uint32_t value;
    };
    // Worked out in 32 bits, so the claim has to stay below 4294967296 bytes. The largest one
    // used, 60000 x 60000 gray, comes to 3600000000 and fits.
    const uint32_t stripBytes = width * height * pixels.samples * (pixels.bits / 8u);
    // Tags stand in rising order, as TIFF asks of a directory. The strip is said to start at byte
    // 200, while the file ends at byte 134 (8 of header, 2 of count, 10 entries of 12 and 4 of
    // closing offset), so no pixel of it exists.
    const Entry entries[] = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, pixels.bits},
        {259, 3, 1},
        {262, 3, pixels.photometric},
        {273, 4, 200},
        {274, 3, orientation},
        {277, 3, pixels.samples},
        {278, 4, height},
        {279, 4, stripBytes},
    };
    // Byte order mark, the number 42 and the offset of the first directory, 8, which is right
    // behind this header.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint16_t count = sizeof entries / sizeof entries[0];
    // The count is a 16-bit number, lowest byte first. Ten entries fit in the low byte, so the
    // high one is written as a plain 0; more than 255 would not fit this form.
    tiff.push_back(static_cast<uint8_t>(count));
    tiff.push_back(0);
    for (const Entry& e : entries) {
        // One directory entry is 12 bytes: tag, type, a count of 1 and the value, each lowest byte
        // first. Width 60000 gives 0x60, 0xEA, 0, 0 as its value.
        const uint8_t bytes[12] = {static_cast<uint8_t>(e.tag),
                                   static_cast<uint8_t>(e.tag >> 8),
                                   static_cast<uint8_t>(e.type),
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   static_cast<uint8_t>(e.value),
                                   static_cast<uint8_t>(e.value >> 8),
                                   static_cast<uint8_t>(e.value >> 16),
                                   static_cast<uint8_t>(e.value >> 24)};
        tiff.insert(tiff.end(), bytes, bytes + 12);
    }
    // The offset of the next directory; zero says there is none.
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    return tiff;
}

// A small tmpfs mounted on a folder for the length of a scope, where one can
// be mounted (as root, outside a container that forbids it).
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& folder, size_t bytes) : folder_(folder) {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        // A mount that is refused, as it is for an ordinary user, is not an error here: it only
        // leaves mounted_ false, and the caller has to ask mounted() before it counts on the size.
        // The folder exists either way.
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        // Without this check a failed mount would be followed by an attempt to unmount something
        // this object never mounted.
        if (mounted_) {
            umount(folder_.c_str());
        }
    }
    // A copy would unmount the same folder a second time, so there is one owner for each mount.
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// ---------------------------------------------------------------------------
// An existing output survives every failure of the input and of the disk

enum class Fault { CutPng, BadCrcPng, CutTiff, CutPpm, FileSizeLimit, FullTmpfs, Interrupt };

struct SurvivalCase {
    // It becomes the last part of the test's name, so it has to be unique in its table and made of
    // letters and digits.
    const char* name;
    const char* command; // "encode" or "decode"
    Fault fault;
    // The exit status: 1 for a file that failed, or 128 plus the signal number for an interrupted
    // run, which is 143 for SIGTERM.
    int status;
    const char* message; // the start of stderr after "ctconv: "; "@in" and "@out" for the files
    // An encode option that has the host core write the file (an odd width
    // with --pad) instead of the module's save; null for none.
    const char* option = nullptr;
};

// GoogleTest finds this through the type's namespace when it prints a parameter. Without it the
// struct would be shown as raw bytes, pointers included, and those can change from one run to the
// next. The same holds for the other PrintTo functions below.
void PrintTo(const SurvivalCase& c, std::ostream* out) {
    *out << c.name;
}

// Puts the real paths into an expected message. Each replacement is followed by a search from the
// start of the text, so a path that itself contained "@in" or "@out" would keep the loop going for
// ever; the paths must be free of both marks.
std::string substituted(std::string text, const std::string& input, const std::string& output) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@in", input},
                                      std::pair<std::string, std::string>{"@out", output}}) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// The damaged inputs are tried with encode alone, while the failing disk and the signal are tried
// in both directions. The messages are only beginnings where a library or the system words the
// rest; an empty one asks for a silent stderr.
const SurvivalCase kSurvivalCases[] = {
    {"EncodeCutPng", "encode", Fault::CutPng, 1, "@in: damaged PNG: "},
    {"EncodeBadCrc", "encode", Fault::BadCrcPng, 1, "@in: damaged PNG: "},
    {"EncodeCutTiff", "encode", Fault::CutTiff, 1, "@in: damaged TIFF: "},
    {"EncodeCutPpm", "encode", Fault::CutPpm, 1, "@in: truncated PPM pixel data: "},
    {"EncodeFileSizeLimit", "encode", Fault::FileSizeLimit, 1,
     "@out: write failed: File too large"},
    {"EncodeFullDisk", "encode", Fault::FullTmpfs, 1, "@out: write failed: No space left"},
    {"EncodePaddedFileSizeLimit", "encode", Fault::FileSizeLimit, 1,
     "@out: write failed: File too large", "--pad"},
    {"EncodePaddedFullDisk", "encode", Fault::FullTmpfs, 1, "@out: write failed: No space left",
     "--pad"},
    {"EncodeInterrupted", "encode", Fault::Interrupt, 128 + SIGTERM, ""},
    {"DecodeFileSizeLimit", "decode", Fault::FileSizeLimit, 1,
     "@out: write failed: File too large"},
    {"DecodeFullDisk", "decode", Fault::FullTmpfs, 1, "@out: write failed: No space left"},
    {"DecodeInterrupted", "decode", Fault::Interrupt, 128 + SIGTERM, ""},
};

class CtconvSurvival : public ::testing::TestWithParam<SurvivalCase> {};

// Every case takes the same path: write a whole input, damage it if the fault lies there, put an
// old file at the output, run ctconv under the fault, then compare the old file's bytes and mode
// and look for leftovers. The switches on the fault only choose the input's format and its damage.
TEST_P(CtconvSurvival, TheOldFileStaysByteForByteAndNothingIsLeftBeside) {
    const SurvivalCase& c = GetParam();
    const bool encode = std::string(c.command) == "encode";
    // The name "x" is asked for only to learn the test's folder; no file of that name is made.
    std::string folder = folderOf(tempPath("x"));
    // Declared ahead of the child process, so it is destroyed after it: the run is over before the
    // folder is unmounted, and an open file in it cannot hold the mount busy.
    std::unique_ptr<SmallTmpfs> tmpfs;
    if (c.fault == Fault::FullTmpfs) {
        folder += "/small";
        // Half a mebibyte, 524288 bytes, has room for the 3000-byte old file but not for the
        // 1080000 bytes of pixels that a 600 x 600 image brings.
        tmpfs = std::make_unique<SmallTmpfs>(folder, 512 * 1024);
        if (!tmpfs->mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here; the file size limit stands in for it";
        }
    }
    // Large enough that the save is well under way when it fails.
    const Image image =
        imageOf(c.option != nullptr ? 601 : 600, c.fault == Fault::Interrupt ? 4000 : 600, 7);
    // Built from the test's own folder and not from the variable folder, which may by now be the
    // small tmpfs: the input has to be written whole, and only the output is to meet the full
    // disk.
    std::string input = folderOf(tempPath("x")) + (encode ? "/in.png" : "/in.sct");
    if (encode) {
        // The cut TIFF and cut PPM cases need their own formats. The interrupted run reads a PPM
        // of 600 x 4000 pixels, 7200000 bytes, to have enough work left when it is caught. The
        // rest start from a PNG.
        switch (c.fault) {
        case Fault::CutTiff:
            input = folderOf(input) + "/in.tif";
            writeTiff(input, image);
            break;
        case Fault::CutPpm:
        case Fault::Interrupt:
            input = folderOf(input) + "/in.ppm";
            writeBytes(input, ppmBytes(image));
            break;
        default:
            writePng(input, image);
            break;
        }
    } else {
        // Only the size of the image is used for decode; the pixels come from another seed.
        writeBytes(input, ctBytes(image.width, image.height, 8));
    }
    // The file is read back and written again for every case, so one switch can do the damage
    // whatever the format. Cases whose fault is not in the input get the same bytes back.
    Bytes bytes = readBytes(input);
    switch (c.fault) {
    case Fault::CutPng:
    case Fault::CutTiff:
    case Fault::CutPpm:
        // Half of the file still holds a good beginning: the 600 x 600 PPM keeps 540007 of its
        // 1080015 bytes, header included, so the run is under way before it finds the end.
        bytes.resize(bytes.size() / 2);
        break;
    case Fault::BadCrcPng:
        // XOR with a value that is not zero changes the byte whatever it was, where a fixed value
        // could happen to equal it.
        bytes[bytes.size() / 2] ^= 0x55; // inside IDAT: its CRC no longer matches
        break;
    default:
        break;
    }
    writeBytes(input, bytes);

    const std::string output = folder + (encode ? "/precious.sct" : "/precious.png");
    const Bytes precious = pattern(3000, 9);
    writeBytes(output, precious);
    // Set with chmod, which the umask does not touch. A file made anew under the common umask of
    // 022 would have mode 0644, so the check of the mode at the end can tell the old file from a
    // fresh one.
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);

    Limits limits;
    if (c.fault == Fault::FileSizeLimit) {
        // Above the 3000 bytes of the old file and far below the 1080000 bytes of pixels, so the
        // limit is met in the middle of the output.
        limits.fileSizeLimit = 100000;
    }
    std::vector<std::string> arguments = {c.command, input, output};
    if (c.option != nullptr) {
        // The option goes behind the command and ahead of the two paths: encode, --pad, input,
        // output.
        arguments.insert(arguments.begin() + 1, c.option);
    }
    Child child(arguments, limits);
    if (c.fault == Fault::Interrupt) {
        // The run is held still at a moment when its temporary is in the folder. Without that hold
        // the signal could come before the file was begun or after it was finished, and the test
        // would prove nothing about cleaning up.
        ASSERT_TRUE(child.stopWithTemporary(folder)) << "the run ended before it could be stopped";
        // The order matters: SIGTERM sent to a stopped process stays pending, and SIGCONT then
        // wakes it to deal with that signal at once. With SIGCONT first the run could finish its
        // file before SIGTERM came.
        kill(child.pid(), SIGTERM);
        kill(child.pid(), SIGCONT);
    }
    const Outcome run = child.finish();
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message[0] == '\0') {
        EXPECT_EQ(run.err, "");
    } else {
        // rfind with position 0 can match only at the very start, so this asks whether stderr
        // begins with the text. The same form is used for prefixes further down.
        EXPECT_EQ(run.err.rfind("ctconv: " + substituted(c.message, input, output), 0), 0u)
            << run.err;
    }
    EXPECT_EQ(readBytes(output), precious) << "the old file changed";
    struct stat info {};
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    const std::vector<std::string> left = hiddenFiles(folder);
    // GoogleTest evaluates the streamed words only when the expectation fails, so left[0] is not
    // read while the list is empty.
    EXPECT_TRUE(left.empty()) << "a temporary was left: " << left[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvSurvival, ::testing::ValuesIn(kSurvivalCases),
                         [](const ::testing::TestParamInfo<SurvivalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Signals: every temporary of the run removed, 128 + the signal

struct SignalCase {
    const char* name;
    const char* command; // "encode", "decode" or "batch"
    // The status expected is 128 plus this number: 130 for SIGINT, 143 for SIGTERM and 129 for
    // SIGHUP.
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

const SignalCase kSignalCases[] = {
    {"EncodeInt", "encode", SIGINT},   {"EncodeTerm", "encode", SIGTERM},
    {"EncodeHup", "encode", SIGHUP},   {"DecodeInt", "decode", SIGINT},
    {"DecodeTerm", "decode", SIGTERM}, {"DecodeHup", "decode", SIGHUP},
    {"BatchInt", "batch", SIGINT},     {"BatchTerm", "batch", SIGTERM},
    {"BatchHup", "batch", SIGHUP},
};

class CtconvSignal : public ::testing::TestWithParam<SignalCase> {};

// The run is stopped while a temporary exists, signalled and then woken, as in the survival test.
// Here no old file stands in the way, so whatever is found in the output folder afterwards was put
// there by the run.
TEST_P(CtconvSignal, RemovesEveryTemporaryAndExitsWithTheSignal) {
    const SignalCase& c = GetParam();
    const std::string folder = folderOf(tempPath("x"));
    const std::string outDir = folder + "/out";
    // A folder of its own for the outputs, so the listing at the end does not meet the inputs.
    fs::create_directories(outDir);
    std::vector<std::string> args;
    if (std::string(c.command) == "encode") {
        // 1000 x 4000 pixels are 12000000 bytes, enough to keep the run busy until it is stopped.
        writeBytes(folder + "/in.ppm", ppmBytes(imageOf(1000, 4000, 1)));
        args = {"encode", folder + "/in.ppm", outDir + "/out.sct"};
    } else if (std::string(c.command) == "decode") {
        writeBytes(folder + "/in.sct", ctBytes(1000, 4000, 2));
        args = {"decode", folder + "/in.sct", outDir + "/out.png"};
    } else {
        // Three jobs over six files, so several temporaries can be open when the signal comes and
        // each of them has to go. PPM is asked for because its size follows from the picture
        // alone, which lets the loop at the end tell a whole file from a part.
        args = {"decode", "-j", "3", "--to", "ppm", "--out-dir", outDir};
        for (int i = 0; i < 6; ++i) {
            const std::string input = folder + "/in" + std::to_string(i) + ".sct";
            // Each input gets a seed of its own, 10 to 15.
            writeBytes(input, ctBytes(1000, 1500, 10 + i));
            args.push_back(input);
        }
    }
    Child child(args);
    ASSERT_TRUE(child.stopWithTemporary(outDir)) << "the run ended before it could be stopped";
    kill(child.pid(), c.signal);
    kill(child.pid(), SIGCONT);
    const Outcome run = child.finish();
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    const std::vector<std::string> left = hiddenFiles(outDir);
    EXPECT_TRUE(left.empty()) << "a temporary was left: " << left[0];
    // The header takes 17 bytes and the pixels 4500000, so a finished output of the batch is
    // 4500017 bytes long.
    const uintmax_t whole = std::string("P6\n1000 1500\n255\n").size() + 1000u * 1500 * 3;
    for (const auto& entry : fs::directory_iterator(outDir)) {
        // Only outputs completed before the signal, whole.
        const std::string name = entry.path().filename().string();
        // A single encode or decode was caught with its file unfinished, so any entry here is a
        // failure. A batch may have finished some files earlier, and those have to be of full
        // length.
        ASSERT_EQ(std::string(c.command), "batch") << "a partial output: " << name;
        EXPECT_EQ(fs::file_size(entry.path()), whole) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvSignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Headers that claim more than the file holds are refused having written
// next to nothing

struct BombCase {
    const char* name;
    // A function and not the bytes themselves, so each file is built only when its case runs.
    // Lambdas without captures turn into such pointers.
    Bytes (*make)();
    const char* extension;
    std::vector<std::string> options;
    const char* message; // the start of the message after "ctconv: IN: "
    int64_t claimed;     // bytes the save would write for the claimed size
};

void PrintTo(const BombCase& c, std::ostream* out) {
    *out << c.name;
}

// The sizes in the messages are three bytes a pixel: 3 x 100000 x 100000 is 27.9 GiB, 3 x 60000 x
// 60000 is 10.1 GiB and 3 x 2000 x 2000 is 11.4 MiB. Images that must be held whole are refused by
// that figure; those read row by row, or those whose figure is under the cap such as 3000 x 3000
// (25.7 MiB), are refused when their data runs out.
const BombCase kBombCases[] = {
    {"Png",
     [] { return pngBomb(100000, 100000, false); },
     "png",
     {},
     "damaged PNG: ",
     int64_t{3} * 100000 * 100000},
    {"InterlacedPngOverTheCap",
     [] { return pngBomb(100000, 100000, true); },
     "png",
     {},
     "an interlaced PNG (100000x100000) must be held whole in 27.9 GiB, more than --max-memory "
     "allows (1.0 GiB)",
     int64_t{3} * 100000 * 100000},
    {"InterlacedPngUnderALowerCap",
     [] { return pngBomb(2000, 2000, true); },
     "png",
     {"--max-memory", "1M"},
     "an interlaced PNG (2000x2000) must be held whole in 11.4 MiB, more than --max-memory allows "
     "(1.0 MiB)",
     int64_t{3} * 2000 * 2000},
    {"InterlacedPngUnderTheCap",
     [] { return pngBomb(3000, 3000, true); },
     "png",
     {},
     "damaged PNG: ",
     int64_t{3} * 3000 * 3000},
    {"Ppm",
     [] {
         // The header and not one byte of pixels, hence the "0 of" in the message.
         const std::string head = "P6\n100000 100000\n255\n";
         return Bytes(head.begin(), head.end());
     },
     "ppm",
     {},
     "truncated PPM pixel data: 0 of 30000000000 bytes",
     int64_t{3} * 100000 * 100000},
    {"Tiff",
     [] { return tiffBomb(60000, 60000); },
     "tif",
     {},
     "damaged TIFF: ",
     int64_t{3} * 60000 * 60000},
    {"TurnedTiffOverTheCap",
     [] { return tiffBomb(60000, 60000, ORIENTATION_BOTRIGHT); },
     "tif",
     {"--auto-orient"},
     "a TIFF whose orientation reorders its rows (60000x60000) must be held whole in 10.1 GiB, "
     "more than --max-memory allows (1.0 GiB)",
     int64_t{3} * 60000 * 60000},
    // A PNG's eXIf orientation and a CT input's scan direction are turned by
    // encode itself, which holds the image within --max-memory: refused
    // before a row is read.
    {"TurnedPngOverTheCap",
     [] { return pngBomb(100000, 100000, false, 8, PNG_COLOR_TYPE_RGB, 6); },
     "png",
     {"--auto-orient"},
     "an image turned by --auto-orient (100000x100000) must be held whole in 27.9 GiB, more than "
     "--max-memory allows (1.0 GiB)",
     int64_t{3} * 100000 * 100000},
    {"TurnedPngUnderALowerCap",
     [] { return pngBomb(2000, 2000, false, 8, PNG_COLOR_TYPE_RGB, 3); },
     "png",
     {"--auto-orient", "--max-memory", "1M"},
     "an image turned by --auto-orient (2000x2000) must be held whole in 11.4 MiB, more than "
     "--max-memory allows (1.0 MiB)",
     int64_t{3} * 2000 * 2000},
    {"TurnedCtUnderALowerCap",
     [] {
         // Unlike the made-up PNG and TIFF files, this one holds all of its 3000000 pixel bytes.
         // Nothing is missing from it, so the cap of 1 MiB is the only thing that can refuse it.
         Header header = Header::saverStyle(1000, 1000);
         header.set(ct::file::kScanDirectionOffset, 6); // turned 90 degrees
         return fileBytes(header, pattern(size_t{3} * 1000 * 1000, 5));
     },
     "sct",
     {"--auto-orient", "--max-memory", "1M"},
     "an image turned by --auto-orient (1000x1000) must be held whole in 2.9 MiB, more than "
     "--max-memory allows (1.0 MiB)",
     int64_t{3} * 1000 * 1000},
};

class CtconvBomb : public ::testing::TestWithParam<BombCase> {};

TEST_P(CtconvBomb, IsRefusedWithBytesWrittenFarBelowWhatItClaims) {
    const BombCase& c = GetParam();
    const std::string input = tempPath(std::string("bomb.") + c.extension);
    writeBytes(input, c.make());
    const std::string output = tempPath("out.sct");
    // A small old file at the output, to show that a refusal leaves it as it was.
    writeBytes(output, {1, 2, 3});
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, output});
    const Outcome run = runCtconv(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("ctconv: " + input + ": " + c.message, 0), 0u) << run.err;
    // The first line break has to be the last character, so the message is a single line. Empty
    // text would satisfy this too, as npos equals 0 - 1 in size_t; the prefix check above rules
    // that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    // A negative count means that the system gave none. GTEST_SKIP leaves the test body, so the
    // checks after it run only where writes are counted.
    if (run.written < 0) {
        GTEST_SKIP() << "the system does not count a process's writes here";
    }
    EXPECT_LT(run.written, kRefusedWriteLimit) << "of " << c.claimed << " claimed";
    // A thousandth of the claim, written as a product to stay in whole numbers. For small claims
    // it is the stricter limit: 3000000 claimed bytes allow fewer than 3000 written. For
    // 30000000000 it would allow almost 30 million, and the fixed limit above is the one that
    // binds.
    EXPECT_LT(run.written * 1000, c.claimed);
    EXPECT_EQ(readBytes(output), (Bytes{1, 2, 3}));
    EXPECT_TRUE(hiddenFiles(folderOf(output)).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvBomb, ::testing::ValuesIn(kBombCases),
                         [](const ::testing::TestParamInfo<BombCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Rows wider than memory allows are refused in words before they are made,
// and an allocation that fails all the same fails the file, never the process

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Found through __has_feature, clang's way; the first branch reads the macros that GCC defines.
// The test is nested in a block of its own because a compiler without __has_feature could not
// parse the call, even behind a defined() in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space the runs below get: less than any of the claimed rows.
constexpr int64_t kAddressSpace = int64_t{1} << 30;
// One row of this many pixels takes 300 MB as 8-bit RGB and 800 MB as 16-bit RGBA. Three times
// this width, used for the gray PPM, still fits in 32 bits.
constexpr uint32_t kClaimedWidth = 100000000;

// A gray PPM whose header claims width x 1 and whose pixel data is there but
// sparse: it takes no room on disk.
void writeSparsePgm(const std::string& path, uint32_t width) {
    const std::string head = "P5\n" + std::to_string(width) + " 1\n255\n";
    writeBytes(path, Bytes(head.begin(), head.end()));
    // truncate makes the file longer here: the bytes added read as zeros and take no blocks where
    // the file system keeps holes. For 300000000 pixels the file is 300000019 bytes long, so the
    // reader finds nothing missing, and the width of the row is all that is left to refuse.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + width)), 0);
}

struct RowClaimCase {
    const char* name;
    // It writes the file itself, where the cases above return bytes: the sparse file would
    // otherwise have to be held in memory in full.
    void (*make)(const std::string& path);
    const char* extension;
    std::vector<std::string> options;
    const char* message; // the whole message after "ctconv: IN: "
};

void PrintTo(const RowClaimCase& c, std::ostream* out) {
    *out << c.name;
}

// The first six cases are refused by the reckoning of what a row needs, before it is made. The
// last three raise the cap to 8G, so that reckoning lets them through and the limited address
// space makes the allocation fail.
const RowClaimCase kRowClaimCases[] = {
    {"Png",
     [](const std::string& path) { writeBytes(path, pngBomb(kClaimedWidth, 1, false)); },
     "png",
     {},
     "a PNG row of 100000000 pixels needs 1.02 GiB, more than --max-memory allows (1.00 GiB)"},
    {"PngRgba16",
     [](const std::string& path) {
         writeBytes(path, pngBomb(kClaimedWidth, 1, false, 16, PNG_COLOR_TYPE_RGB_ALPHA));
     },
     "png",
     {},
     "a PNG row of 100000000 pixels needs 1.77 GiB, more than --max-memory allows (1.00 GiB)"},
    {"GrayPngUnderALowerCap",
     [](const std::string& path) {
         // Just over the line: 1.05 MiB against a cap of 1.00 MiB, with a row of only 100000
         // pixels.
         writeBytes(path, pngBomb(100000, 1, false, 8, PNG_COLOR_TYPE_GRAY));
     },
     "png",
     {"--max-memory", "1M"},
     "a PNG row of 100000 pixels needs 1.05 MiB, more than --max-memory allows (1.00 MiB)"},
    {"TiffRgba8",
     [](const std::string& path) {
         writeBytes(path, tiffBomb(kClaimedWidth, 1, 1, {4, 8, PHOTOMETRIC_RGB}));
     },
     "tif",
     {},
     "a TIFF row of 100000000 pixels needs 1.30 GiB, more than --max-memory allows (1.00 GiB)"},
    {"TiffRgba16",
     [](const std::string& path) {
         writeBytes(path, tiffBomb(kClaimedWidth, 1, 1, {4, 16, PHOTOMETRIC_RGB}));
     },
     "tif",
     {},
     "a TIFF row of 100000000 pixels needs 2.05 GiB, more than --max-memory allows (1.00 GiB)"},
    {"SparseGrayPpm",
     [](const std::string& path) { writeSparsePgm(path, 3 * kClaimedWidth); },
     "ppm",
     {},
     "a PPM row of 300000000 pixels needs 1.12 GiB, more than --max-memory allows (1.00 GiB)"},
    // Allowed by --max-memory, but more than the address space holds: the
    // allocation that fails fails the file.
    {"TiffRgba16AllowedButBeyondMemory",
     [](const std::string& path) {
         // The same file as in TiffRgba16, with only the cap changed, so the two cases show the
         // refusal in words and the failed allocation side by side. The PNG and PPM cases after it
         // are paired in the same way.
         writeBytes(path, tiffBomb(kClaimedWidth, 1, 1, {4, 16, PHOTOMETRIC_RGB}));
     },
     "tif",
     {"--max-memory", "8G"},
     "out of memory"},
    {"PngRgba16AllowedButBeyondMemory",
     [](const std::string& path) {
         writeBytes(path, pngBomb(kClaimedWidth, 1, false, 16, PNG_COLOR_TYPE_RGB_ALPHA));
     },
     "png",
     {"--max-memory", "8G"},
     "out of memory"},
    {"SparseGrayPpmAllowedButBeyondMemory",
     [](const std::string& path) { writeSparsePgm(path, 3 * kClaimedWidth); },
     "ppm",
     {"--max-memory", "8G"},
     "out of memory"},
};

class CtconvRowClaim : public ::testing::TestWithParam<RowClaimCase> {};

TEST_P(CtconvRowClaim, IsRefusedInWordsWithinTheAddressSpaceAndLeavesNothing) {
    const RowClaimCase& c = GetParam();
    // A sanitizer's shadow memory does not fit a limited address space: there
    // the refusals, which come before any row is made, run without the limit.
    const bool refusal = std::string(c.message) != "out of memory";
    // Only the cases that need the limit to bite are left out. Refusals give the same message with
    // or without it, so they still run under a sanitizer.
    if (kSanitized && !refusal) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
    }
    const std::string input = tempPath(std::string("claim.") + c.extension);
    c.make(input);
    const std::string output = tempPath("out.sct");
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, output});
    Limits limits;
    if (!kSanitized) {
        limits.addressSpace = kAddressSpace;
    }
    const Outcome run = runCtconv(args, limits);
    // Checked apart from the status, because an allocation failure that nobody caught would end
    // the process with SIGABRT and not with an exit code.
    EXPECT_EQ(run.signal, 0) << "ended by a signal: " << run.err;
    EXPECT_EQ(run.status, 1);
    if (refusal) {
        // The whole of stderr is compared, line break included, so neither a second message nor a
        // library's own words can slip in.
        EXPECT_EQ(run.err, "ctconv: " + input + ": " + c.message + "\n");
    } else {
        // Memory that could not be had is no fault of either file: the
        // words may name the one that was being read or written.
        EXPECT_TRUE(run.err == "ctconv: " + input + ": out of memory\n" ||
                    run.err == "ctconv: " + output + ": out of memory\n")
            << run.err;
    }
    // No file stood at the output before the run, so none may be there after it.
    EXPECT_FALSE(fileExists(output));
    const std::vector<std::string> left = hiddenFiles(folderOf(output));
    EXPECT_TRUE(left.empty()) << "a temporary was left: " << left[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvRowClaim, ::testing::ValuesIn(kRowClaimCases),
                         [](const ::testing::TestParamInfo<RowClaimCase>& info) {
                             return std::string(info.param.name);
                         });

// A decode whose output rows are wider than the address space holds: the
// allocation that fails (a writer's own row, or the module's) fails the file
// with "out of memory", never the process, and leaves neither the output nor
// a temporary. The header alone claims the rows; --allow-truncated lets the
// decode go as far as making them. Every row claimed takes 300 MB, gray or
// RGB: more than the address space.
constexpr int64_t kDecodeAddressSpace = int64_t{256} << 20;
// Above the limit of 268435456 bytes and divisible by three, so the same row is 100000000 RGB
// pixels or 300000000 gray ones, and both widths fit in int32_t.
constexpr int32_t kDecodeRowBytes = 300000000;

struct WideDecodeCase {
    const char* name;
    // Samples a pixel: 1 for gray, 3 for RGB. The width is this many times smaller than the row's
    // bytes.
    int32_t separations;
    const char* extension;
    std::vector<std::string> options;
};

void PrintTo(const WideDecodeCase& c, std::ostream* out) {
    *out << c.name;
}

const WideDecodeCase kWideDecodeCases[] = {
    // The writer's own row.
    {"RgbToTiff", 3, "tif", {}},
    {"GrayToTiff", 1, "tif", {}},
    {"RgbToLzwTiff", 3, "tif", {"--tiff-compression", "lzw"}},
    {"RgbToDeflatedTiff", 3, "tif", {"--tiff-compression", "deflate"}},
    // A gray row spread to RGB on its way out.
    {"GrayToPpm", 1, "ppm", {}},
    // No row in the writer: the module's, or the host core's gray one.
    {"RgbToPpm", 3, "ppm", {}},
    {"RgbToPng", 3, "png", {}},
    {"GrayToPng", 1, "png", {}},
    {"GrayToPgm", 1, "pgm", {}},
};

class CtconvWideDecode : public ::testing::TestWithParam<WideDecodeCase> {};

TEST_P(CtconvWideDecode, FailsTheFileWithOutOfMemoryAndLeavesNothing) {
    const WideDecodeCase& c = GetParam();
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
    }
    const std::string input = tempPath("wide.sct");
    // Dividing by the samples keeps the row at 300000000 bytes for gray and RGB alike, so each
    // case asks for more than the address space.
    const int32_t width = kDecodeRowBytes / c.separations;
    // The pixel data is empty: the file is a header that claims one very wide row.
    writeBytes(input, fileBytes(Header::saverStyle(width, 1, c.separations), {}));
    const std::string output = folderOf(input) + "/out." + c.extension;
    Limits limits;
    limits.addressSpace = kDecodeAddressSpace;
    std::vector<std::string> args = {"decode", "--allow-truncated"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, output});
    const Outcome run = runCtconv(args, limits);
    EXPECT_EQ(run.signal, 0) << "ended by a signal: " << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    // The warning about the missing rows, then the failure, about either file
    // (the memory is no fault of either).
    const auto endsWith = [&](const std::string& line) {
        // The length is compared first, because the subtraction after it would wrap around if
        // stderr were shorter than the line.
        return run.err.size() >= line.size() &&
               run.err.compare(run.err.size() - line.size(), line.size(), line) == 0;
    };
    // The text looked for starts with a line break, so the failure has to be a line of its own
    // with something before it, which is the warning about the missing rows.
    EXPECT_TRUE(endsWith("\nctconv: " + input + ": out of memory\n") ||
                endsWith("\nctconv: " + output + ": out of memory\n"))
        << run.err;
    EXPECT_FALSE(fileExists(output));
    const std::vector<std::string> left = hiddenFiles(folderOf(output));
    EXPECT_TRUE(left.empty()) << "a temporary was left: " << left[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, CtconvWideDecode, ::testing::ValuesIn(kWideDecodeCases),
                         [](const ::testing::TestParamInfo<WideDecodeCase>& info) {
                             return std::string(info.param.name);
                         });

// A write beyond the file size limit, with SIGXFSZ at its default action as
// a shell's `ulimit -f` leaves it, fails as a write: "File too large", exit
// 1, the old file as it was and no temporary left.
TEST(CtconvFileSizeLimit, FailsTheWriteInsteadOfEndingTheProcess) {
    // 300 x 200 pixels are 180000 bytes, almost three times the limit set below, so the write
    // fails before the file is complete.
    const Image image = imageOf(300, 200, 4);
    struct Direction {
        const char* command;
        const char* input;
        const char* output;
        std::vector<std::string> options;
    };
    // Level 0 is zlib's setting for no compression; it keeps the PNG from shrinking under the
    // limit, so decode is sure to reach it as encode does.
    const Direction directions[] = {{"encode", "in.ppm", "old.sct", {}},
                                    {"decode", "in.sct", "old.png", {"--png-level", "0"}}};
    for (const Direction& d : directions) {
        SCOPED_TRACE(d.command);
        const std::string input = tempPath(d.input);
        writeBytes(input,
                   std::string(d.command) == "encode" ? ppmBytes(image) : ctBytes(300, 200, 4));
        const std::string output = folderOf(input) + "/" + d.output;
        const Bytes old = pattern(100, 3);
        writeBytes(output, old);
        Limits limits;
        limits.fileSizeLimit = 65536;
        // By default SIGXFSZ ends a process that writes past its limit, and write() reports EFBIG
        // only when the signal is ignored, blocked or handled. Left at the default for the child,
        // it would kill a program that made no provision, and run.signal would show it.
        limits.ignoreFileSizeSignal = false;
        std::vector<std::string> args = {d.command};
        args.insert(args.end(), d.options.begin(), d.options.end());
        args.insert(args.end(), {input, output});
        const Outcome run = runCtconv(args, limits);
        EXPECT_EQ(run.signal, 0) << "ended by a signal";
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_EQ(readBytes(output), old);
        const std::vector<std::string> left = hiddenFiles(folderOf(output));
        EXPECT_TRUE(left.empty()) << "a temporary was left: " << left[0];
    }
}

// ---------------------------------------------------------------------------
// Names

TEST(CtconvNames, AnOutputThatIsTheInputIsRefusedThroughAnyName) {
    const std::string folder = folderOf(tempPath("x"));
    const Bytes ct = ctBytes(4, 4, 1);
    const std::string input = folder + "/a.sct";
    writeBytes(input, ct);
    // A CT file under a PNG name: decode reads it, and must not write over it.
    const std::string disguised = folder + "/a.png";
    writeBytes(disguised, ct);
    // A hard link is a second name for the same file, with nothing in its path to tell. Only a
    // comparison of the files themselves, by device and inode, can find it out.
    ASSERT_EQ(link(input.c_str(), (folder + "/hard.png").c_str()), 0);
    // The target is relative, so it is looked up from the link's own folder and leads to a.sct
    // beside it.
    fs::create_symlink("a.sct", folder + "/soft.png");
    struct Case {
        std::string input;
        std::string output;
    };
    // Four ways to name the input again: the same path, the same path spelled differently, a hard
    // link and a symbolic link.
    const Case cases[] = {
        {disguised, disguised},
        {disguised, folder + "/./a.png"},
        {input, folder + "/hard.png"},
        {input, folder + "/soft.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Outcome run = runCtconv({"decode", c.input, c.output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "ctconv: " + c.output + ": is the input file\n");
        // Read through the input's name, so damage done through any of the links would show here
        // as well.
        EXPECT_EQ(readBytes(c.input), ct);
    }
    // The link must still be a link: renaming a finished file onto it would have put a plain file
    // in its place.
    EXPECT_TRUE(fs::is_symlink(folder + "/soft.png"));
}

TEST(CtconvNames, OutputNamesUpToTheSystemsLimitAreWritten) {
    const std::string folder = folderOf(tempPath("x"));
    const std::string ct = folder + "/in.sct";
    const std::string ppm = folder + "/in.ppm";
    writeBytes(ct, ctBytes(6, 2, 1));
    writeBytes(ppm, ppmBytes(imageOf(6, 2, 2)));
    // The length is that of the whole name with its extension, so 250 with ".png" is 246 letters
    // and four more. 255 bytes is the usual limit on Linux. A temporary named by adding a suffix
    // to the output's name would pass it for the longest of these.
    for (const size_t length : {200u, 242u, 248u, 250u, 254u, 255u}) {
        for (const char* extension : {".png", ".sct"}) {
            SCOPED_TRACE(std::to_string(length) + extension);
            const std::string name =
                folder + "/" + std::string(length - strlen(extension), 'n') + extension;
            writeBytes(name, {9}); // replaced, so a temporary is needed
            const bool decode = std::string(extension) == ".png";
            const Outcome run = runCtconv({decode ? "decode" : "encode", decode ? ct : ppm, name});
            EXPECT_EQ(run.status, 0) << run.err;
            // The file held one byte before the run, so more than one shows that it was really
            // replaced.
            EXPECT_GT(fs::file_size(name), 1u);
            EXPECT_TRUE(hiddenFiles(folder).empty());
            fs::remove(name);
        }
    }
}

// Opening a FIFO to read waits until someone opens it to write, and here nobody does, while
// /dev/zero can be opened but never ends. A program that went ahead would therefore hang, which is
// why the run gets a time limit.
TEST(CtconvNames, NonRegularInputsAreRefusedWithoutBeingOpened) {
    const std::string fifo = tempPath("pipe.sct");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = folderOf(fifo) + "/out.png";
    struct Case {
        std::vector<std::string> args;
        std::string refused;
        // With --json the error is a record on stdout; without it, a line on stderr.
        bool json;
    };
    const Case cases[] = {
        {{"info", fifo}, fifo, false},
        {{"info", "--json", fifo}, fifo, true},
        {{"decode", fifo, out}, fifo, false},
        {{"encode", fifo, folderOf(fifo) + "/out.sct"}, fifo, false},
        {{"info", "/dev/zero"}, "/dev/zero", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.refused);
        Child child(c.args);
        // Twenty seconds is the longest wait; a run that is still going by then shows up as
        // killed. Status and output are looked at only after that has been ruled out.
        const Outcome run = child.finish(std::chrono::seconds(20));
        ASSERT_FALSE(run.killed) << "ctconv hung on a non-regular input";
        EXPECT_EQ(run.status, 1);
        if (c.json) {
            EXPECT_EQ(run.out,
                      "{\"file\":\"" + c.refused + "\",\"error\":\"not a regular file\"}\n");
        } else {
            EXPECT_EQ(run.err, "ctconv: " + c.refused + ": not a regular file\n");
        }
    }
    EXPECT_FALSE(fileExists(out));
    EXPECT_FALSE(fileExists(folderOf(fifo) + "/out.sct"));
}

TEST(CtconvNames, EncodeWritesOnlyCtNames) {
    const std::string folder = folderOf(tempPath("x"));
    const std::string input = folder + "/in.ppm";
    writeBytes(input, ppmBytes(imageOf(2, 2, 3)));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // the first line of stderr for a usage error
    };
    const std::string named = ": encode writes Scitex CT files: name the output .sct or .ct";
    // Only the last extension counts, so b.sct.tmp is refused, and its case does not, so .SCT and
    // .Ct are written. The same rules hold for the name given to --to.
    const Case cases[] = {
        {{"encode", input, folder + "/b.png"}, 2, folder + "/b.png" + named},
        {{"encode", input, folder + "/b"}, 2, folder + "/b" + named},
        {{"encode", input, folder + "/b.sct.tmp"}, 2, folder + "/b.sct.tmp" + named},
        {{"encode", "--to", "xyz", "--out-dir", folder + "/o", input},
         2,
         "encode writes sct or ct, not 'xyz'"},
        {{"encode", "--to", "png", "--out-dir", folder + "/o", input},
         2,
         "encode writes sct or ct, not 'png'"},
        {{"encode", input, folder + "/b.sct"}, 0, ""},
        {{"encode", input, folder + "/b.SCT"}, 0, ""},
        {{"encode", input, folder + "/b.Ct"}, 0, ""},
        {{"encode", "--to", "CT", "--out-dir", folder + "/o", input}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Outcome run = runCtconv(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 2) {
            // Only the first line is compared, so a usage error may go on with further lines.
            EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "ctconv: " + c.message);
        }
    }
    EXPECT_FALSE(fileExists(folder + "/b.png"));
    EXPECT_FALSE(fileExists(folder + "/o/in.xyz"));
}

// ---------------------------------------------------------------------------
// Messages

Bytes ctWith(int separations, uint8_t maskFirst = 0, uint8_t maskSecond = 7) {
    // A picture of 4 x 2 pixels with 32 bytes of data, enough for as many as four separations, so
    // the gray, RGB and CMYK counts do not fail for want of pixels.
    Header header = Header::saverStyle(4, 2, separations);
    // The two bytes of the separation mask, 0 and 7 unless told. Counts of 2 and 5 keep that
    // default and are still refused for the count, so the count is judged before the mask.
    header.set(1026, maskFirst).set(1027, maskSecond);
    return fileBytes(header, Bytes(4 * 2 * 4, 1));
}

TEST(CtconvMessages, RefusalsOfCtFilesSayWhatTheFileIs) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    // The count is read as a signed byte, so 0xFD, or 253, comes out as 253 - 256 = -3. The last
    // two differ in length: 3000 letters get past the length check and are refused for their
    // content, 100 do not get that far.
    const Case cases[] = {
        {"two", ctWith(2), "a file of 2 separations: only gray, RGB and CMYK files are read"},
        {"five", ctWith(5), "a file of 5 separations: only gray, RGB and CMYK files are read"},
        {"zero", ctWith(0), "a separation count of 0"},
        {"negative", ctWith(0xFD), "a separation count of -3"},
        {"mask", ctWith(3, 1, 7), "a bad separation mask"},
        {"mask sign", ctWith(3, 0, 0x80), "a bad separation mask"},
        {"no pixels", fileBytes(Header::saverStyle(0, 5), {}),
         "the header gives no pixels (width 0, height 5)"},
        {"text", Bytes(3000, 'x'), "not a Scitex CT file"},
        {"short", Bytes(100, 'x'), "too short to be a CT file (100 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("file.sct");
        writeBytes(path, c.file);
        const Outcome info = runCtconv({"info", path});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.out, "") << "a failed file prints nothing on stdout";
        EXPECT_EQ(info.err, "ctconv: " + path + ": " + c.message + "\n");
        // The same words have to come from info, info --json and decode, so that one file gets one
        // explanation whichever way it is read. In JSON they go to stdout as a record.
        const Outcome json = runCtconv({"info", "--json", path});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.out, "{\"file\":\"" + path + "\",\"error\":\"" + c.message + "\"}\n");
        const Outcome decode = runCtconv({"decode", path, tempPath("out.png")});
        EXPECT_EQ(decode.status, 1);
        EXPECT_EQ(decode.err, "ctconv: " + path + ": " + c.message + "\n");
        EXPECT_FALSE(fileExists(tempPath("out.png")));
    }
}

TEST(CtconvMessages, InfoJsonIsJsonLinesWithARecordForEveryFile) {
    const std::string good = tempPath("good.sct");
    const std::string bad = tempPath("bad.sct");
    writeBytes(good, ctBytes(5, 3, 1));
    writeBytes(bad, Bytes(10, 'x'));
    // The line printed for the good file alone serves as the pattern for the longer run, which has
    // to repeat it byte for byte.
    const Outcome alone = runCtconv({"info", "--json", good});
    ASSERT_EQ(alone.status, 0);
    const std::string goodLine = alone.out;
    EXPECT_EQ(goodLine.rfind("{\"file\":\"" + good + "\",\"width\":5,\"height\":3,", 0), 0u);
    // The good file is given first and last, around two that fail for different reasons: a failure
    // must not stop the files after it, and a file named twice gets two records, in the order of
    // the arguments. One failure is enough for status 1.
    const Outcome run = runCtconv({"info", "--json", good, bad, tempPath("missing.sct"), good});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, goodLine + "{\"file\":\"" + bad +
                           "\",\"error\":\"too short to be a CT file (10 bytes)\"}\n" +
                           "{\"file\":\"" + tempPath("missing.sct") +
                           "\",\"error\":\"cannot open: No such file or directory\"}\n" + goodLine);
}

TEST(CtconvMessages, ControlCharactersInNamesNeverReachTheTerminal) {
    const std::string name = tempPath("bad\x1b[31mname\x07.sct");
    writeBytes(name, ctBytes(2, 2, 1));
    // Here the backslashes are doubled, so the expected text holds the four visible characters
    // \x1B and not the control character itself.
    const std::string shown = tempPath("bad\\x1B[31mname\\x07.sct");
    const Outcome info = runCtconv({"info", name});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out.rfind(shown + ": 2x2, 24 bpp, ", 0), 0u) << info.out;
    // With the line break added the name belongs to no file. The break has to be escaped too, or
    // one message would spread over two lines.
    const Outcome missing = runCtconv({"decode", name + "\n", tempPath("out.png")});
    EXPECT_EQ(missing.err, "ctconv: " + shown + "\\x0A: cannot open: No such file or directory\n");
    const Outcome usage = runCtconv({"decode", "--\x1b]0;title\x07", "a", "b"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.find('\x1b'), std::string::npos);
}

// C1 controls (U+0080 to U+009F; U+009B is an 8-bit CSI that some terminals
// obey) are escaped as C0 ones are, whether written in UTF-8 or as a bare byte
// outside any UTF-8 sequence; every other character, and every byte that is
// no control, is shown as it is.
TEST(CtconvMessages, C1ControlsInNamesAreEscapedInTextAndJson) {
    struct NameCase {
        const char* name;
        const char* text; // as info shows it
        const char* json; // inside the JSON string
    };
    const NameCase cases[] = {
        {"csi\xC2\x9B"
         "31m",
         "csi\\xC2\\x9B"
         "31m",
         "csi\\u009b31m"},
        {"raw\x9B"
         "31m",
         "raw\\x9B"
         "31m",
         "raw\\ufffd31m"},
        {"first\xC2\x80last\xC2\x9F", "first\\xC2\\x80last\\xC2\\x9F", "first\\u0080last\\u009f"},
        {"raw\x80\x9F", "raw\\x80\\x9F", "raw\\ufffd\\ufffd"},
        // No control: no-break space, e acute, U+201B (its last byte is 0x9B).
        {"kept\xC2\xA0\xC3\xA9\xE2\x80\x9B", "kept\xC2\xA0\xC3\xA9\xE2\x80\x9B",
         "kept\xC2\xA0\xC3\xA9\xE2\x80\x9B"},
        // Bytes that are not UTF-8 but no C1 byte either stay as they are.
        {"raw\xA0\xFF", "raw\xA0\xFF", "raw\\ufffd\\ufffd"},
        // A sequence cut short: its lead byte alone, then a bare C1 byte.
        {"cut\xE2\x9B", "cut\xE2\\x9B", "cut\\ufffd\\ufffd"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = tempPath(std::string(c.name) + ".sct");
        writeBytes(name, ctBytes(2, 2, 1));
        const std::string folder = folderOf(name);
        const Outcome text = runCtconv({"info", name});
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(text.out.rfind(folder + "/" + c.text + ".sct: 2x2, 24 bpp, ", 0), 0u) << text.out;
        const Outcome json = runCtconv({"info", "--json", name});
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.out.rfind("{\"file\":\"" + folder + "/" + c.json + ".sct\",", 0), 0u)
            << json.out;
        // The added letter makes a name that does not exist, which sends the same characters
        // through the error message on stderr as well.
        const Outcome missing = runCtconv({"decode", name + "x", tempPath("out.png")});
        EXPECT_EQ(missing.err, "ctconv: " + folder + "/" + c.text +
                                   ".sctx: cannot open: No such file or directory\n");
    }
}

TEST(CtconvMessages, OptionsAndTheirRules) {
    const std::string folder = folderOf(tempPath("x"));
    const std::string ct = folder + "/in.sct";
    writeBytes(ct, ctBytes(4, 4, 1));
    const Outcome version = runCtconv({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ctconv ", 0), 0u);
    EXPECT_EQ(version.out.back(), '\n');

    const Outcome both = runCtconv({"decode", "--quiet", "--progress", ct, folder + "/o.png"});
    // Status 2 marks a wrong command line, where 1 is for a file that failed. The two options are
    // refused before the input is decoded, so no output appears.
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.rfind("ctconv: --progress and --quiet cannot be used together\n", 0), 0u);
    EXPECT_FALSE(fileExists(folder + "/o.png"));

    const Outcome help = runCtconv({"--help"});
    EXPECT_NE(help.out.find("[--]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("JSON Lines"), std::string::npos) << help.out;

    // "--" ends the options: a file named like one is a file.
    const std::string dashed = folder + "/-x.sct";
    writeBytes(dashed, ctBytes(4, 4, 2));
    const Outcome afterDashes = runCtconv({"info", "--", dashed});
    EXPECT_EQ(afterDashes.status, 0) << afterDashes.err;

    // The output folder of a batch is made with its parents.
    const std::string nested = folder + "/a/b/c";
    // None of the folders a, b and c exists yet. The output's name is the input's with the
    // extension changed, so in.sct gives in.ppm.
    const Outcome batch = runCtconv({"decode", "--to", "ppm", "--out-dir", nested, ct});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(fileExists(nested + "/in.ppm"));
}

TEST(CtconvMessages, AllowTruncatedNamesTheMissingRowsAndTheGuess) {
    const std::string input = tempPath("cut.sct");
    // 10 rows of 6 pixels claimed; 3 x 7 x 4 bytes (four rows at the guessed
    // line length of width + 1) and a little more are there.
    writeBytes(input, fileBytes(Header::saverStyle(6, 10), pattern(3 * 7 * 4 + 5, 1)));
    const std::string output = tempPath("out.ppm");
    // The file holds 89 bytes where 6 x 10 x 3 = 180 are due, and without the option that alone is
    // a refusal.
    const Outcome refused = runCtconv({"decode", input, output});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ctconv: " + input + ": truncated pixel data: 89 of 180 bytes\n");
    // At the guessed line of 7 pixels a row takes 21 bytes, so 89 bytes give four whole rows and 5
    // bytes over. Rows 5 to 10 are the ones reported missing.
    const Outcome run = runCtconv({"decode", "--allow-truncated", input, output});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "ctconv: " + input +
                           ": warning: the pixel data ends early: rows 5 to 10 of 10 are missing "
                           "and come out black; the line length of a cut file is a guess (width + "
                           "1, the module's rule for a short file), so the rows before may come "
                           "out shifted\n");
    // The output keeps its full size of 12 + 180 = 192 bytes: missing rows are filled in, not left
    // out.
    EXPECT_EQ(fs::file_size(output), std::string("P6\n6 10\n255\n").size() + 6 * 10 * 3);
}

TEST(CtconvMessages, LibraryMessagesAreOneSentenceOfOurOwn) {
    const std::string folder = folderOf(tempPath("x"));
    // A TIFF whose strips lie past its end.
    const std::string tiff = folder + "/cut.tif";
    // tiffBomb places the strip at byte 200 of a file of 134 bytes, so the directory reads well
    // and the pixels do not.
    writeBytes(tiff, tiffBomb(50, 50));
    const Outcome run = runCtconv({"encode", tiff, folder + "/out.sct"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("ctconv: " + tiff + ": damaged TIFF: ", 0), 0u) << run.err;
    const std::string words = run.err.substr(run.err.find("damaged TIFF: "));
    // The search starts at 14, the length of "damaged TIFF: ", to pass over the colon in the
    // prefix itself. After it no digit, colon or semicolon may come, as they would if a library's
    // message with its offsets and function names were handed on.
    EXPECT_EQ(words.find_first_of("0123456789;:", 14), std::string::npos) << words;
    EXPECT_EQ(words.find("TIFFRead"), std::string::npos) << words;

    // A PNG palette index beyond its palette is damage, not black.
    const std::string png = folder + "/palette.png";
    FILE* file = fopen(png.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(write);
    png_init_io(write, file);
    png_set_IHDR(write, info, 4, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const png_color palette[2] = {{1, 2, 3}, {4, 5, 6}};
    png_set_PLTE(write, info, palette, 2);
    // The writer's own watch for such indexes is turned off, so that libpng lets the bad file be
    // made.
    png_set_check_for_invalid_index(write, 0);
    png_write_info(write, info);
    // With two colours only 0 and 1 are valid. The first row is good and the 5 stands in the
    // second, so the damage is met after a row has already been read.
    const png_byte rows[2][4] = {{0, 1, 0, 1}, {0, 5, 1, 0}};
    png_write_row(write, rows[0]);
    png_write_row(write, rows[1]);
    png_write_end(write, info);
    png_destroy_write_struct(&write, &info);
    fclose(file);
    const std::string output = folder + "/palette.sct";
    writeBytes(output, {7});
    const Outcome damaged = runCtconv({"encode", png, output});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err,
              "ctconv: " + png + ": damaged PNG: a pixel names colour 5 of a 2-colour palette\n");
    // The one-byte old file is still there, though the first row of the picture was good.
    EXPECT_EQ(readBytes(output), (Bytes{7}));
}

} // namespace
