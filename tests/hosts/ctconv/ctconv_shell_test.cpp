// SPDX-License-Identifier: MIT
// ctconv as it is used from a shell every day: pipes both ways, a terminal
// as output, mixed batches beside their inputs, Scitex CT in and out,
// --quiet, progress on a terminal and in a log, and an interrupted bar.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "base/format/ctformat.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;

// Stored bytes that differ from pixel to pixel and file to file.
Bytes pattern(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // The product with the odd 37 alone would repeat after 256 bytes; adding i / 7 shifts the
        // sequence, so long runs do not line up with themselves. With seed 1, byte 0 is 101 and
        // byte 256 is 0 + 101 + 36 = 137. The seed adds a constant step of 101, which tells one
        // file's data from another's.
        bytes[i] = static_cast<uint8_t>((i * 37 + seed * 101 + i / 7) & 0xFF);
    }
    return bytes;
}

// A CT file of one, three or four separations, unpadded, in inches at 200
// ppi, and its pixel data.
struct CtFile {
    // The whole file as ctconv reads it: the header with the pixel data behind it.
    Bytes bytes;
    // The same pixel data without the header, kept apart so that tests can compare it with
    // dataOf() of what ctconv writes.
    Bytes data;
};

// Starts from the saver-style header and overrides the mask, units and physical size fields; the
// data has exactly width bytes per separation line. The result depends on the arguments alone, so
// calling it again with the same ones rebuilds the same bytes, which one test below uses to check
// that an input was not touched.
CtFile ctFile(int32_t width, int32_t height, int separations, uint32_t seed) {
    Header header = Header::saverStyle(width, height, separations);
    // Three and four separations have one mask bit set for each: 7 is binary 111, 15 is binary
    // 1111.
    const uint8_t mask = separations == 1   ? ct::file::kMaskGray
                         : separations == 4 ? uint8_t{15}
                                            : uint8_t{7};
    // Two signs, two 13-character numbers and the terminating zero: 1 + 13 + 1 + 13 + 1 = 29.
    char sizes[29];
    // Height comes before width, and one text fills both fields, so the order matters. At 200 ppi
    // a height of 5 is 5 / 200 = 0.025 inch, written as a plus sign and 0.0250000 padded with
    // blanks to 13 characters.
    snprintf(sizes, sizeof sizes, "+%13.7f+%13.7f", height / 200.0, width / 200.0);
    header.set(ct::file::kMaskOffset + 1, mask)
        .set(ct::file::kUnitsOffset, ct::file::kUnitsInches)
        .text(ct::file::kPhysicalHeightOffset, sizes);
    CtFile file;
    // The cast to size_t comes first so that the whole product is computed in that type. A 7x5
    // file of three separations has 105 bytes.
    file.data = pattern(static_cast<size_t>(width) * height * separations, seed);
    file.bytes = fileBytes(header, file.data);
    return file;
}

// The separation count a CT file's header gives.
int separationsOf(const Bytes& ct) {
    // A file too short to hold the byte gives -1, which equals no real count, so a comparison with
    // 1, 3 or 4 fails instead of reading past the end.
    return ct.size() > ct::file::kSeparationCountOffset ? ct[ct::file::kSeparationCountOffset] : -1;
}

// Anything shorter than a header gives no data, the same result as a header with nothing behind
// it.
Bytes dataOf(const Bytes& ct) {
    return ct.size() >= ct::file::kHeaderSize ? Bytes(ct.begin() + ct::file::kHeaderSize, ct.end())
                                              : Bytes();
}

// Newlines are allowed, but a carriage return or an escape, with which the terminal bar redraws
// itself, counts.
bool hasControlCharacters(const std::string& text) {
    for (const char c : text) {
        // Plain char may be signed. Without the cast a byte of 0x80 or more, as in a UTF-8 file
        // name, could be negative and pass for a control character.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Pipes

TEST(CtconvPipes, InfoDecodeAndEncodeThroughRealPipes) {
    const CtFile rgb = ctFile(7, 5, 3, 1);
    // info of standard input, in text and JSON.
    CtconvRun run = runCtconvPiped({"info", "-"}, rgb.bytes);
    EXPECT_EQ(run.status, 0) << run.err;
    // The sizes 7 / 200 = 0.035 and 5 / 200 = 0.025 inch fit exactly into seven decimals, so the
    // resolution comes back as a whole 200.
    EXPECT_EQ(run.out,
              "-: 7x5, 24 bpp, 200x200 ppi, RGB, 3 separations of 8 bits, sizes in inches\n");
    run = runCtconvPiped({"info", "--json", "-"}, rgb.bytes);
    EXPECT_NE(run.out.find("{\"file\":\"-\",\"width\":7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"separations\":3,"), std::string::npos) << run.out;
    // inspect of standard input: the checks of the same bytes as a file.
    const std::string file = tempPath("piped.sct");
    writeBytes(file, rgb.bytes);
    const CtconvRun piped = runCtconvPiped({"inspect", "--pixels", "-"}, rgb.bytes);
    const CtconvRun named = runCtconvPiped({"inspect", "--pixels", file}, Bytes());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.status, named.status);
    std::string expected = named.out; // every line names the file: "-" for the stream
    // The search goes on from the place just replaced. Each replacement puts one character where a
    // longer path stood, so the text shrinks and the loop ends.
    for (size_t at = expected.find(file); at != std::string::npos; at = expected.find(file, at)) {
        expected.replace(at, file.size(), "-");
    }
    // Without this, output that never names its file would pass the comparison below and leave the
    // name of the stream untested.
    ASSERT_NE(expected, named.out);
    EXPECT_EQ(piped.out, expected);

    // decode to standard output in the format --to names, and encode that
    // back from standard input to standard output: the same pixel data.
    const CtconvRun png = runCtconvPiped({"decode", "--to", "png", "-", "-"}, rgb.bytes);
    // The runs that follow feed on this output, so a failure here stops the test rather than
    // giving misleading errors later.
    ASSERT_EQ(png.status, 0) << png.err;
    // A PNG signature is 8 bytes long; the check also keeps substr() below from being called with
    // a start past the end.
    ASSERT_GE(png.out.size(), 8u);
    // The signature's first byte is 0x89, and the three letters come after it.
    EXPECT_EQ(png.out.substr(1, 3), "PNG");
    const CtconvRun ct =
        runCtconvPiped({"encode", "-", "-"}, Bytes(png.out.begin(), png.out.end()));
    ASSERT_EQ(ct.status, 0) << ct.err;
    const Bytes back(ct.out.begin(), ct.out.end());
    // Decoding interleaves the separations into pixels and encoding splits them again. PNG is
    // lossless and no pad byte is asked for, so the same 105 bytes must return.
    EXPECT_EQ(dataOf(back), rgb.data);
    // The name field holds no private path of ctconv's.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 80), Bytes(80, 0));
    // The PNG carries the resolution: the one note is the odd width's.
    EXPECT_EQ(ct.err.rfind("ctconv: standard output: note: the width 7 is odd", 0), 0u) << ct.err;
}

TEST(CtconvPipes, RefusalsNameTheStreams) {
    // The name x is used just to learn the test's own folder; no such file is written. Other tests
    // below do the same.
    const std::string folder = folderOf(tempPath("x"));
    const std::string spool = folder + "/spool";
    std::filesystem::create_directories(spool);
    // Points temporary files at a new, empty folder, so that anything a refused run leaves behind
    // is found by the scan at the end.
    setenv("TMPDIR", spool.c_str(), 1);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Bytes input;
        std::string err;
    };
    // The first input has 40 x 40 x 3 = 4800 bytes of pixels alone, well over the 1024 bytes that
    // 1K allows. The other two are plain letters, refused for their content by decode and encode
    // in turn.
    const Case cases[] = {
        {"more than --max-memory",
         {"info", "--max-memory", "1K", "-"},
         ctFile(40, 40, 3, 2).bytes,
         "ctconv: standard input: more than --max-memory allows to copy (1024 bytes): give it as a "
         "file, or a larger --max-memory\n"},
        {"not a CT file",
         {"decode", "--to", "ppm", "-", "-"},
         Bytes(3000, 'x'),
         "ctconv: standard input: not a Scitex CT file\n"},
        {"not an image",
         {"encode", "-", "-"},
         Bytes(100, 'x'),
         "ctconv: standard input: not a PNG, TIFF, PPM or Scitex CT file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CtconvRun run = runCtconvPiped(c.args, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        // Two of these cases have standard output as their destination, so a refusal must come
        // before any byte of the result is written.
        EXPECT_EQ(run.out, "");
    }
    // Removed so that tests running later in the same process do not inherit the spool folder.
    unsetenv("TMPDIR");
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
        // Only names that begin with ctconv- count as left behind; another file in the folder does
        // not fail the test.
        EXPECT_NE(entry.path().filename().string().rfind("ctconv-", 0), 0u)
            << "a temporary is left: " << entry.path();
    }
}

TEST(CtconvPipes, BinaryOutputIsNotWrittenToATerminal) {
    const std::string input = tempPath("in.sct");
    writeBytes(input, ctFile(7, 5, 3, 3).bytes);
    for (const char* command : {"decode", "encode"}) {
        SCOPED_TRACE(command);
        // The command's first letter picks the format: png for decode, sct for encode, which also
        // takes a CT file as input.
        const CtconvRun run =
            runCtconvOnTerminal({command, "--to", command[0] == 'd' ? "png" : "sct", input, "-"});
        EXPECT_EQ(run.status, 1);
        // A terminal is one stream, so the error message is found in run.out. The terminal also
        // turns the newline into carriage return and newline.
        EXPECT_EQ(run.out, "ctconv: standard output: binary data is not written to a terminal "
                           "(redirect it to a file or a pipe)\r\n");
    }
}

// ---------------------------------------------------------------------------
// Kinds and batches

TEST(CtconvMixedBatch, KeepsEveryInputsKindBothWaysInOneRun) {
    const std::string folder = folderOf(tempPath("x")) + "/archive";
    std::filesystem::create_directories(folder);
    const struct {
        const char* name;
        int separations;
        uint16_t photometric; // of its TIFF
    } kinds[] = {{"gray", 1, PHOTOMETRIC_MINISBLACK},
                 {"rgb", 3, PHOTOMETRIC_RGB},
                 {"cmyk", 4, PHOTOMETRIC_SEPARATED}};
    std::vector<std::string> inputs;
    std::vector<CtFile> files;
    for (const auto& kind : kinds) {
        // The separation count doubles as the seed, so the three files hold different data and a
        // mix-up between them shows. The width is even, so encode has no pad byte to mention.
        files.push_back(ctFile(6, 4, kind.separations, static_cast<uint32_t>(kind.separations)));
        inputs.push_back(folder + "/" + kind.name + ".sct");
        writeBytes(inputs.back(), files.back().bytes);
    }
    // Decode beside the inputs (no --out-dir), every kind kept.
    std::vector<std::string> args = {"decode", "--keep-cmyk", "--keep-gray", "-j",
                                     "2",      "--to",        "tif"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    CtconvRun run = runCtconv(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing but the summary: keeping the kinds gives no notes.
    EXPECT_EQ(run.err, "ctconv: 3 converted, 0 failed\n");
    std::vector<std::string> tiffs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        tiffs.push_back(folder + "/" + kinds[i].name + ".tif");
        const StoredImage image = readTiff(tiffs.back());
        EXPECT_EQ(image.photometric, kinds[i].photometric) << kinds[i].name;
        EXPECT_EQ(image.samples, kinds[i].separations) << kinds[i].name;
    }
    // Encode them back in one run, every kind kept: the same separations.
    args = {"encode", "--keep-gray", "--keep-cmyk", "--to", "sct", "--out-dir", folder + "/back"};
    // The outputs need a folder of their own. Beside the TIFF files, gray.sct and the others would
    // land on the original CT files that were decoded.
    args.insert(args.end(), tiffs.begin(), tiffs.end());
    run = runCtconv(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes back = readBytes(folder + "/back/" + kinds[i].name + ".sct");
        EXPECT_EQ(separationsOf(back), kinds[i].separations) << kinds[i].name;
        // Inks and gray were never turned into RGB on the way, so the data is compared with the
        // source byte for byte, not just by its count.
        EXPECT_EQ(dataOf(back), files[i].data) << kinds[i].name;
    }
    // Without the options everything is RGB.
    args = {"encode", "--to", "sct", "--out-dir", folder + "/rgb"};
    args.insert(args.end(), tiffs.begin(), tiffs.end());
    ASSERT_EQ(runCtconv(args).status, 0);
    for (const auto& kind : kinds) {
        EXPECT_EQ(separationsOf(readBytes(folder + "/rgb/" + kind.name + ".sct")), 3) << kind.name;
    }
}

TEST(CtconvBatch, BesideInputsNeverOverThemAndNoFolderForNothing) {
    const std::string folder = folderOf(tempPath("x"));
    const std::string input = folder + "/scan.sct";
    writeBytes(input, ctFile(4, 2, 3, 5).bytes);
    // Encode beside its input: the output would be the input itself.
    CtconvRun run = runCtconv({"encode", "--to", "sct", input});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ctconv: " + input + ": is the input file\n");
    // ctFile() is deterministic, so the same arguments rebuild the bytes to compare with.
    EXPECT_EQ(readBytes(input), ctFile(4, 2, 3, 5).bytes);
    // A pattern that matched nothing: no folder is made.
    run = runCtconv({"decode", "--to", "png", "--out-dir", folder + "/out/png", folder + "/*.ct"});
    EXPECT_EQ(run.status, 1);
    // Tests the upper folder, not just out/png: neither of the two levels may be made when there
    // is nothing to convert.
    EXPECT_FALSE(std::filesystem::exists(folder + "/out"));
    // Inputs that all fail: the folders made for them go again.
    writeBytes(folder + "/bad.sct", Bytes(3000, 'x'));
    run =
        runCtconv({"decode", "--to", "png", "--out-dir", folder + "/out/png", folder + "/bad.sct"});
    EXPECT_EQ(run.status, 1);
    // Again the upper folder: the run has to take away both levels it made for outputs that never
    // came.
    EXPECT_FALSE(std::filesystem::exists(folder + "/out"));
}

TEST(CtconvCtToCt, AddsPadBytesAndAResolutionInOneStep) {
    const CtFile source = ctFile(7, 3, 3, 6);
    const std::string input = tempPath("in.sct");
    const std::string output = tempPath("out.sct");
    writeBytes(input, source.bytes);
    const CtconvRun run = runCtconv({"encode", "--pad", "--resolution", "300", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    // An odd width and a missing resolution are what encode notes; here --pad and --resolution
    // settle both, so nothing is left to say.
    EXPECT_EQ(run.err, "");
    const Bytes written = readBytes(output);
    // Lines of 7 pixels become 8 bytes with the pad: 8 x 3 rows x 3 separations = 72 bytes instead
    // of 63.
    ASSERT_EQ(written.size(), ct::file::kHeaderSize + 8u * 3 * 3);
    // Each separation line of the source, then its pad byte.
    Bytes expected;
    for (size_t line = 0; line < 3 * 3; ++line) {
        // Line n of the source is bytes 7n to 7n + 6. Rows and separations need no telling apart,
        // as each of the 9 lines gets its own pad byte.
        expected.insert(expected.end(), source.data.begin() + 7 * line,
                        source.data.begin() + 7 * (line + 1));
        expected.push_back(0);
    }
    EXPECT_EQ(dataOf(written), expected);
    EXPECT_NE(runCtconv({"info", output}).out.find(", 300x300 ppi,"), std::string::npos);
    EXPECT_EQ(readBytes(input), source.bytes);
}

// ---------------------------------------------------------------------------
// --quiet and progress

TEST(CtconvQuiet, SilencesNotesAndKeepsErrorsAndTheSummary) {
    const std::string folder = folderOf(tempPath("x"));
    // Odd widths with no resolution: two notes a file without --quiet.
    const std::string ppm = folder + "/odd.ppm";
    const std::string head = "P6\n3 2\n255\n";
    Bytes bytes(head.begin(), head.end());
    // 3 x 2 pixels of 3 bytes are 18, so the PPM is complete and its conversion succeeds.
    const Bytes pixels = pattern(18, 7);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    writeBytes(ppm, bytes);
    writeBytes(folder + "/bad.ppm", Bytes(10, 'x'));
    CtconvRun run = runCtconv({"encode", "--quiet", ppm, folder + "/odd.sct"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    run = runCtconv(
        {"encode", "-q", "--to", "sct", "--out-dir", folder + "/out", ppm, folder + "/bad.ppm"});
    EXPECT_EQ(run.status, 1);
    // The good file's notes are gone, while the bad file's error and the count of both remain. The
    // run uses -q where the one before used the long option.
    EXPECT_EQ(run.err, "ctconv: " + folder + "/bad.ppm: not a PNG, TIFF, PPM or Scitex CT file\n" +
                           "ctconv: 1 converted, 1 failed\n");
    // info's notes (a scan direction it does not know) too.
    Header header = Header::saverStyle(2, 2);
    header.set(ct::file::kScanDirectionOffset, 9);
    const std::string odd = folder + "/direction.sct";
    writeBytes(odd, fileBytes(header, Bytes(12, 1)));
    // Run once without -q to show that there is a note to silence; otherwise the empty output
    // below would prove nothing.
    EXPECT_NE(runCtconv({"info", odd}).err, "");
    run = runCtconv({"info", "-q", odd});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST(CtconvProgress, PlainLinesIntoALogAndNothingUnasked) {
    const std::string folder = folderOf(tempPath("x"));
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(folder + "/in" + std::to_string(i) + ".sct");
        writeBytes(inputs.back(), ctFile(8, 50, 3, static_cast<uint32_t>(i)).bytes);
    }
    std::vector<std::string> args = {"decode", "--progress", "--to",
                                     "ppm",    "--out-dir",  folder + "/out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    CtconvRun run = runCtconv(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(hasControlCharacters(run.err)) << run.err;
    // One line a file, then the summary.
    size_t lines = 0;
    for (const char c : run.err) {
        lines += c == '\n' ? 1 : 0;
    }
    // Three files and the summary make four lines. Lines redrawn in place would add carriage
    // returns, which the check above refuses.
    EXPECT_EQ(lines, inputs.size() + 1) << run.err;
    EXPECT_NE(run.err.find("3/3 files"), std::string::npos) << run.err;
    // Unasked, off a terminal: the summary alone.
    args.erase(args.begin() + 1);
    run = runCtconv(args);
    EXPECT_EQ(run.err, "ctconv: 3 converted, 0 failed\n");
}

TEST(CtconvProgress, OnATerminalSaysFilesBytesAndTheFileInWork) {
    const std::string folder = folderOf(tempPath("x"));
    const std::string input = folder + "/large-scan.sct";
    // 300 x 200 x 3 = 180000 bytes are about 0.17 MiB, which one decimal shows as the 0.2 MiB
    // expected below.
    writeBytes(input, ctFile(300, 200, 3, 8).bytes);
    const CtconvRun run = runCtconvOnTerminal({"decode", input, folder + "/out.png"});
    ASSERT_EQ(run.status, 0) << run.out;
    // Back to the start of the line, erase to its end, then the bar's opening bracket. No
    // --progress was given: on a terminal the bar comes by itself.
    EXPECT_NE(run.out.find("\r\033[K["), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1/1 files, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" of 0.2 MiB"), std::string::npos) << "bytes in words: " << run.out;
    EXPECT_NE(run.out.find(input), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n") << "the bar's line is ended";
}

TEST(CtconvProgress, CtrlCEndsTheBarsLine) {
    const std::string folder = folderOf(tempPath("x"));
    std::vector<std::string> args = {"decode", "--png-level", "9",         "--threads",    "1",
                                     "--to",   "png",         "--out-dir", folder + "/out"};
    for (int i = 0; i < 3; ++i) {
        args.push_back(folder + "/in" + std::to_string(i) + ".sct");
        // Each file has 2000 x 1500 x 3 = 9 million bytes of pixels. At PNG level 9 on one thread
        // that keeps the run busy, so the interrupt can meet it at work.
        writeBytes(args.back(), ctFile(2000, 1500, 3, static_cast<uint32_t>(i)).bytes);
    }
    const CtconvRun run = runCtconvOnTerminal(args, 1);
    // The shell's convention for a process ended by a signal: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(run.status, 130) << run.out;
    // back() on an empty string is undefined, so the test has to stop here if nothing was
    // captured.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n') << run.out;
    // An interrupted run must not leave hidden files in its output folder.
    EXPECT_TRUE(hiddenFiles(folder + "/out").empty());
}

// ---------------------------------------------------------------------------
// Inputs

TEST(CtconvTiffInput, MinIsWhiteGrayIsReadAsTheGrayItIs) {
    const std::string path = tempPath("white.tif");
    const Bytes stored = {0, 64, 128, 255, 10, 20};
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    for (uint32_t row = 0; row < 2; ++row) {
        // A copy of one 3-byte row, because TIFFWriteScanline takes a pointer to data that is not
        // const.
        Bytes line(stored.begin() + 3 * row, stored.begin() + 3 * (row + 1));
        ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), row, 0), 1);
    }
    // Closing writes out the directory, so it has to happen before ctconv opens the file.
    TIFFClose(tiff);
    const std::string output = tempPath("white.sct");
    const CtconvRun run = runCtconv({"encode", "--quiet", "--keep-gray", path, output});
    ASSERT_EQ(run.status, 0) << run.err;
    // In this photometric 0 is white, so each sample turns into 255 minus itself: 0 gives 255, 64
    // gives 191, 10 gives 245.
    EXPECT_EQ(dataOf(readBytes(output)), Bytes({255, 191, 127, 0, 245, 235}));
}

TEST(CtconvMemoryWords, AmountsTooSmallForMebibytesAreSaidInBytes) {
    const std::string ppm = tempPath("in.ppm");
    const std::string head = "P6\n4 2\n255\n";
    Bytes bytes(head.begin(), head.end());
    // 4 x 2 pixels of 3 bytes are 24, so the file is whole and memory is the one reason left to
    // refuse it.
    bytes.resize(bytes.size() + 24, 9);
    writeBytes(ppm, bytes);
    const CtconvRun run = runCtconv({"encode", "--max-memory", "0", ppm, tempPath("o.sct")});
    EXPECT_EQ(run.status, 1);
    // With a limit of 0 both amounts are far below a MiB and would round to nothing there. The
    // amount needed is left open; only its unit is tested.
    EXPECT_NE(run.err.find(" bytes, more than --max-memory allows (0 bytes)"), std::string::npos)
        << run.err;
}

} // namespace
