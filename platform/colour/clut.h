// SPDX-License-Identifier: MIT
// A colour table over CMYK: screen colours (16-bit red, green, blue) at the
// nodes of a grid of 17 points on each of the four ink axes, and the loop that
// converts ink pixels through it.
//
// The arithmetic is the one LittleCMS uses when it optimises an 8-bit CMYK
// transform into a table of the same grid: a byte b lies at b * 257 * 16 /
// 65535 nodes along its axis, in 16.16 fixed point rounded as LittleCMS
// rounds it; cyan (the first axis) is interpolated linearly between two
// tetrahedral interpolations over magenta, yellow and black; the 16-bit result
// becomes a byte as LittleCMS turns 16 bits into 8. With the nodes sampled
// from LittleCMS's own transform of the same profiles, intent and flags, the
// bytes match that transform's within one level (almost always exactly).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace ct::colour {

constexpr int32_t kClutPoints = 17;
constexpr size_t kClutNodes = size_t{kClutPoints} * kClutPoints * kClutPoints * kClutPoints;
constexpr size_t kClutNodeWords = 4; // red, green, blue, 0

struct Clut {
    // Node (c, m, y, k) at word ((c * 17 + m) * 17 + y) * 17 + k, times 4.
    std::vector<uint16_t> nodes;
    // Per axis (cyan, magenta, yellow, black) and byte: the word offset of the
    // node at or below it, the offset to the next node up (0 at the top) and
    // the position between the two (0 to 65535).
    struct Axis {
        uint32_t offset;
        uint32_t step;
        int32_t rest;
        uint32_t unused;
    };
    Axis axes[4][256];
};

// The 16-bit input at which node i of an axis is sampled (0 .. 65535).
uint16_t clutNodeInput(int32_t i) noexcept;

// Sizes nodes and fills the axis tables; nodes are zero until the caller
// samples them. False when the memory cannot be had.
bool prepareClut(Clut* clut) noexcept;

// Converts ink pixels (yellow, magenta, cyan, black; 0 = no ink) into screen
// pixels blue, green, red, 0 through the table.
using ClutFunction = void (*)(const Clut& clut, const uint8_t* source, uint8_t* destination,
                              size_t pixels);

struct ClutForm {
    const char* name;
    ClutFunction convert;
};

// The fastest form this processor runs, and every form it runs (portable
// first) for the tests.
ClutFunction bestClut() noexcept;
const ClutForm* availableCluts(size_t* count) noexcept;

} // namespace ct::colour
