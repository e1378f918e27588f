// SPDX-License-Identifier: MIT
// ctconv set over any file content and any field values, through the
// command's own function for one file. A set that succeeds leaves a file
// that probes, of the same size and image size, with the scan direction
// asked for and every byte past the header as it was; a set that fails says
// why and leaves every byte of the file as it was. Either way nothing is left
// beside the file (the replacement's copy is gone), and nothing is left open
// or allocated.
//
// Input: byte 0 bit 0 set: a resolution of (bytes 2-3 + 1) x (bytes 4-5 + 1)
// ppi, big-endian; bit 1 set: a name of the next (byte 6 % 100) bytes, as
// given on the command line (80 bytes of Latin-1 fit the field, more or
// others do not); byte 1 % 9: the orientation (0: unchanged); the rest is the
// file.
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "hostcore/header_facts.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hosts/ctconv/commands/commands.h"
#include "tests/support/layout.h"

using namespace ct::fuzz;

namespace {

constexpr size_t kParameterBytes = 7;
constexpr size_t kLongestName = 100;
constexpr int kOrientations = 9;
// The scan direction: the first byte after the fields.
constexpr size_t kScanDirection = ct::test::layout::kFieldsEnd;

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) {
        return -1;
    }
    ctconv::Options options;
    options.command = ctconv::Command::Set;
    options.commandName = "set";
    if ((data[0] & 1) != 0) {
        options.encode.resolution = ct::client::roundedResolution((data[2] << 8 | data[3]) + 1,
                                                                  (data[4] << 8 | data[5]) + 1);
    }
    size_t at = kParameterBytes;
    if ((data[0] & 2) != 0) {
        const size_t length = std::min<size_t>(data[6] % kLongestName, size - at);
        options.set.nameGiven = true;
        options.set.name.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    options.set.orientation = data[1] % kOrientations;
    const uint8_t* file = data + at;
    const size_t fileSize = size - at;
    const std::string& folder = scratchFolder("set");
    const std::string path = folder + "/image.sct";
    writeScratch(path, file, fileSize);
    options.operands = {path};

    const Live before = Live::now();
    {
        const ctconv::Failure outcome = ctconv::setFile(module(), path, options);
        const std::vector<uint8_t> after = fileBytes(path);
        CT_FUZZ_REQUIRE(folderNames(folder) == std::vector<std::string>{"image.sct"});
        if (outcome.failed()) {
            CT_FUZZ_REQUIRE(!outcome.words.empty());
            CT_FUZZ_REQUIRE(after.size() == fileSize &&
                            (fileSize == 0 || memcmp(after.data(), file, fileSize) == 0));
        } else {
            const size_t header = ct::test::layout::kHeaderSize;
            CT_FUZZ_REQUIRE(after.size() == fileSize && fileSize >= header);
            CT_FUZZ_REQUIRE(memcmp(after.data() + header, file + header, fileSize - header) == 0);
            if (options.set.orientation != 0) {
                CT_FUZZ_REQUIRE(after[kScanDirection] ==
                                ct::client::scanDirectionOfOrientation(options.set.orientation));
            }
            ct::client::Reader original(module());
            ct::client::Reader changed(module());
            ct::client::Failure failure;
            writeScratch(scratchPath("set-original.sct"), file, fileSize);
            CT_FUZZ_REQUIRE(original.open(scratchPath("set-original.sct"), &failure));
            CT_FUZZ_REQUIRE(changed.open(path, &failure));
            CT_FUZZ_REQUIRE(changed.info().width == original.info().width &&
                            changed.info().height == original.info().height);
            if (options.encode.resolution.known()) {
                CT_FUZZ_REQUIRE(ct::client::headerResolution(after.data()).known());
            }
        }
    }
    requireNothingLeft(before);
    return 0;
}
