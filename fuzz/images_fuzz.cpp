// SPDX-License-Identifier: MIT
// ctconv's image readers (PNG, TIFF and PPM, chosen by the content as ctconv
// chooses them) feeding an encode, as `ctconv encode` runs it: the saver
// through the module, the output under a hidden temporary of the kernel's
// replacement. The input is first read on its own, row by row, for what the
// reader delivers. Then either the encode is refused in words, leaving no
// output, or it succeeds and the CT file it wrote loads back, through the
// module, to exactly the rows the reader delivered. A reader that delivers
// every row of an image with pixels must be encoded. Either way nothing is
// left in the folder but the input, and every file, block, bitmap and colour
// converter is given back.
//
// Input: the bytes of the image file.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/formats/images.h"

using namespace ct::fuzz;

namespace {

// Readers refuse what would take more (rows, or an image held whole), so
// that one input costs milliseconds.
constexpr int64_t kMaxMemory = int64_t{64} << 20;
constexpr char kInputName[] = "input";

// A folder of this process's own, where the input and the output live, so
// that anything the encode leaves is seen.
const std::string& folder() {
    return scratchFolder("images");
}

// What the reader delivers, read as the encode reads it.
struct Delivered {
    bool opened = false;
    bool complete = false; // every row was delivered
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows; // blue, green, red, top row first
};

// False when the image is too large to fuzz at speed (it is then skipped).
bool readAll(const std::string& path, Delivered* delivered) {
    ctconv::ImageReader reader;
    ctconv::ReaderSettings settings;
    settings.maxMemory = kMaxMemory;
    // As encode reads: a TIFF's rows as stored, its orientation recorded.
    settings.keepOrientation = true;
    delivered->opened = ctconv::readerOpen(&reader, path, settings);
    if (!delivered->opened) {
        CT_FUZZ_REQUIRE(!reader.error.empty());
        return true;
    }
    delivered->width = reader.width;
    delivered->height = reader.height;
    const int64_t pixels = int64_t{reader.width} * reader.height;
    if (reader.width > kMaxFuzzWidth || reader.height > kMaxFuzzRows || pixels > kMaxFuzzPixels) {
        ctconv::readerClose(&reader);
        return false;
    }
    const size_t rowBytes = size_t{3} * static_cast<size_t>(std::max(reader.width, 0));
    delivered->complete = true;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t r = 0; r < reader.height; ++r) {
        if (!ctconv::readerRow(&reader, row.data())) {
            CT_FUZZ_REQUIRE(!reader.error.empty());
            delivered->complete = false;
            break;
        }
        delivered->rows.insert(delivered->rows.end(), row.begin(), row.end());
    }
    ctconv::readerClose(&reader);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    (void)folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = folder() + "/" + kInputName;
    const std::string output = folder() + "/output.sct";
    writeScratch(input, data, size);
    const Live before = Live::now();
    const int32_t descriptors = openDescriptors();

    Delivered delivered;
    if (!readAll(input, &delivered)) {
        unlink(input.c_str());
        return -1;
    }

    ctconv::EncodeOptions options;
    options.maxMemory = kMaxMemory;
    const ctconv::Failure outcome = ctconv::encodeFile(module(), input, output, options, nullptr);
    if (!outcome.failed()) {
        CT_FUZZ_REQUIRE(delivered.opened && delivered.complete);
        requireLoadsTo(output, delivered.width, delivered.height, delivered.rows.data());
        CT_FUZZ_REQUIRE(unlink(output.c_str()) == 0);
    } else {
        CT_FUZZ_REQUIRE(!outcome.words.empty());
        CT_FUZZ_REQUIRE(access(output.c_str(), F_OK) != 0);
        CT_FUZZ_REQUIRE(!(delivered.opened && delivered.complete && delivered.width > 0 &&
                          delivered.height > 0));
    }
    const std::vector<std::string> left = folderNames(folder());
    CT_FUZZ_REQUIRE(left.size() == 1 && left[0] == kInputName);
    unlink(input.c_str());
    requireNothingLeft(before);
    CT_FUZZ_REQUIRE(openDescriptors() == descriptors);
    return 0;
}
