// SPDX-License-Identifier: MIT
// Turning a row of pixels between the module's channel order (blue, green,
// red, with a fourth byte for converted CMYK files) and a host's (red, green,
// blue; Pillow's four-byte RGB with a fourth byte of 255), as every host
// copies its rows, and spreading a gray row to three channels. Each turn reads
// `pixels` pixels from `in` and writes them to `out`; the two do not overlap.
// Processors with SSSE3 move several pixels a step in the channel swaps; the
// results are the same byte for byte on every processor.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ct::client {

// Three bytes to three, the first and third swapped: blue, green, red to red,
// green, blue, and back.
void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) noexcept;
// Four bytes (blue, green, red, any) to three (red, green, blue); also
// red, green, blue, alpha to blue, green, red.
void swapRedBlueDropFourth(const uint8_t* in, uint8_t* out, size_t pixels) noexcept;
// Three bytes (blue, green, red) to four (red, green, blue, 255).
void swapRedBlueAddFourth(const uint8_t* in, uint8_t* out, size_t pixels) noexcept;
// Four bytes (blue, green, red, any) to four (red, green, blue, 255).
void swapRedBlueSetFourth(const uint8_t* in, uint8_t* out, size_t pixels) noexcept;
// One byte (gray) to three, the same in each: a gray row as blue, green, red
// (or red, green, blue).
void spreadGray(const uint8_t* in, uint8_t* out, size_t pixels) noexcept;

} // namespace ct::client
