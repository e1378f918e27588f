// SPDX-License-Identifier: MIT
// The row loops of the loader and the saver, each in a portable form and, on
// x86, in wider-vector forms chosen once at run time for the processor in
// hand (the module runs on any i686, which may have no SSE at all).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ct::codec::rows {

// Blue, green, red triples: row[3k] = separation3[k], row[3k + 1] =
// separation2[k], row[3k + 2] = separation1[k], for k below pixels.
using InterleaveFunction = void (*)(const uint8_t* separation1, const uint8_t* separation2,
                                    const uint8_t* separation3, uint8_t* row, size_t pixels);

// Four-byte ink pixels: source[4k .. 4k + 3] = 255 minus separation 3, 2, 1
// and 4 at k, for k below pixels.
using PackFunction = void (*)(const uint8_t* separation1, const uint8_t* separation2,
                              const uint8_t* separation3, const uint8_t* separation4,
                              uint8_t* source, size_t pixels);

// Three-byte pixels taken apart: first[k] = row[3k], second[k] = row[3k + 1],
// third[k] = row[3k + 2], for k below pixels.
using SplitFunction = void (*)(const uint8_t* row, uint8_t* first, uint8_t* second, uint8_t* third,
                               size_t pixels);

// One form of the three loops. The buffers of one call never overlap.
struct Loops {
    const char* name;
    InterleaveFunction interleave;
    PackFunction pack;
    SplitFunction split;
};

// The fastest form this processor runs, chosen on the first call.
const Loops& fastest() noexcept;

// Every form this processor runs, the portable one first; count receives how
// many. For tests, which hold every form to the portable one.
const Loops* supported(size_t* count) noexcept;

} // namespace ct::codec::rows
