// SPDX-License-Identifier: MIT
// The row turns between the module's channel order and the hosts', and the
// spread of a gray row to three channels, against the byte-by-byte definition, for every row length
// up to a few vector steps, at odd offsets, with the bytes after the row left untouched.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcore/pixels.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;

// One pixel as the definition has it.
void swapped(const uint8_t* in, uint8_t* want, size_t outBytes) {
    want[0] = in[2];
    want[1] = in[1];
    want[2] = in[0];
    if (outBytes == 4) {
        want[3] = 255;
    }
}

void spread(const uint8_t* in, uint8_t* want, size_t) {
    want[0] = want[1] = want[2] = in[0];
}

struct Turn {
    const char* name;
    void (*turn)(const uint8_t*, uint8_t*, size_t) noexcept;
    size_t inBytes;
    size_t outBytes;
    void (*define)(const uint8_t* in, uint8_t* want, size_t outBytes);
};

const Turn kTurns[] = {
    {"swapRedBlue", ct::client::swapRedBlue, 3, 3, swapped},
    {"swapRedBlueDropFourth", ct::client::swapRedBlueDropFourth, 4, 3, swapped},
    {"swapRedBlueAddFourth", ct::client::swapRedBlueAddFourth, 3, 4, swapped},
    {"swapRedBlueSetFourth", ct::client::swapRedBlueSetFourth, 4, 4, swapped},
    {"spreadGray", ct::client::spreadGray, 1, 3, spread},
};

TEST(PixelTurns, MatchTheDefinitionForEveryLengthAndOffset) {
    constexpr size_t kGuard = 32;
    constexpr uint8_t kUntouched = 0xA5;
    for (const Turn& t : kTurns) {
        for (size_t pixels = 0; pixels <= 41; ++pixels) {
            for (size_t offset = 0; offset < 3; ++offset) {
                SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(pixels) +
                             " pixels at offset " + std::to_string(offset));
                const Bytes source = ct::test::pattern(offset + pixels * t.inBytes + kGuard,
                                                       static_cast<uint32_t>(pixels + 1));
                Bytes out(offset + pixels * t.outBytes + kGuard, kUntouched);
                t.turn(source.data() + offset, out.data() + offset, pixels);
                Bytes expected(out.size(), kUntouched);
                for (size_t x = 0; x < pixels; ++x) {
                    t.define(source.data() + offset + x * t.inBytes,
                             expected.data() + offset + x * t.outBytes, t.outBytes);
                }
                ASSERT_EQ(out, expected);
            }
        }
    }
}

} // namespace
