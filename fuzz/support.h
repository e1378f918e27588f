// SPDX-License-Identifier: MIT
// What every fuzz target shares: the module loaded as a host loads it, the
// input written to a file the module can open, a reading of the header's
// pixel counts made here (independently of the module), and the checks that
// abort the run when the module breaks a promise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "hostcore/module.h"
#include "platform/kernel/host_services/test_control.h"

namespace ct::fuzz {

// The module, loaded once per process through the kernel's loading code.
using Module = ct::client::Module;
const Module& module();

// A file of this process for the target's inputs, on a memory-backed file
// system where there is one; removed when the process ends.
const std::string& scratchPath(const char* suffix);
void writeScratch(const std::string& path, const uint8_t* data, size_t size);
// A folder of this process for a target's files (scratchPath's, made a folder
// on the first call); removed with whatever is in it when the process ends.
const std::string& scratchFolder(const char* suffix);
// The names in a folder, but "." and "..".
std::vector<std::string> folderNames(const std::string& folder);

// Aborts, naming the broken promise, when ok is false.
void require(bool ok, const char* what);
#define CT_FUZZ_REQUIRE(condition) ::ct::fuzz::require((condition), #condition)

// The kernel's and the colour library's live counts.
struct Live {
    int32_t handles = 0;
    int32_t blocks = 0;
    int32_t bitmaps = 0;
    int32_t converters = 0;
    static Live now();
};
// Requires the counts to be what they were before the call.
void requireNothingLeft(const Live& before);

// The process's open descriptors (every one, kernel's or not), or -1 where
// the system does not list them.
int32_t openDescriptors();

// A pixel count read from the 11 characters after its sign, the way the
// header's "%d" conversion reads it: white space, a sign, decimal digits up to
// the first other character (a NUL ends the text). Gives false when there is
// no number; a number beyond 32 bits gives true with *value outside them.
bool readPixelCount(const uint8_t* data, size_t size, size_t offset, int64_t* value);

// One byte of the input, or -1 past its end.
int byteAt(const uint8_t* data, size_t size, size_t offset);

// The length of a separation line of pixel data dataSize bytes long: the
// width when the data is exactly width x height x separations bytes, or more
// but short of the padded size; width + 1 (a pad byte on every line)
// otherwise. The loader's rule for RGB and CMYK files, and the host core's
// for gray ones (one separation).
int64_t lineLength(int64_t dataSize, int64_t width, int64_t height, int64_t separations);

// Requires the file to load through the module, 24 bits a pixel, top row
// first, to exactly `rows` (width x height blue, green, red pixels, top row
// first).
void requireLoadsTo(const std::string& path, int32_t width, int32_t height, const uint8_t* rows);

// Loads are capped: a header may claim up to 2^31 - 1 rows of up to 2^31 - 1
// pixels, and although the loader stops reading once the file has ended, it
// still delivers every row (one callback each) and obtains buffers of 5 x
// width bytes. Inputs whose header asks for more than this are skipped, so
// that one input costs milliseconds and the fuzzer's memory limit is never
// hit by a legitimate large buffer. Sizes beyond 32 bits are not skipped: the
// loader refuses those itself at once.
inline constexpr int64_t kMaxFuzzWidth = int64_t{1} << 20;
inline constexpr int64_t kMaxFuzzRows = int64_t{1} << 16;
inline constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;

// Whether a header asks for more than the caps above: a width beyond
// kMaxFuzzWidth or a height beyond kMaxFuzzRows (each where the header has
// it), or, with both, (width + 1) x height pixels (room for a pad byte on
// every line) beyond kMaxFuzzPixels. Counts beyond 32 bits are not too large.
bool headerTooLarge(const uint8_t* data, size_t size);

} // namespace ct::fuzz
