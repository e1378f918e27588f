// SPDX-License-Identifier: MIT
// Reducing an image as its rows stream past, for thumbnails and previews
// asked at a smaller size than the image's.
//
// Source column c goes to output column floor(c * w / W), source row r to
// output row floor(r * h / H), and each output pixel is the rounded mean of
// the source pixels that go to it (a box filter). Only the output image and
// one row of sums are held, whatever the source's size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace ct::client {

// True when a load asked at width x height is served by reducing a
// sourceWidth x sourceHeight image: the asked size is positive, at most the
// image's in both directions, and smaller in at least one. Any other request
// (larger in a direction, the same size, or nonsense) loads at full size.
bool reduces(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) noexcept;

// Sums of one line's bytes over consecutive ranges: line[c] for start[x] <= c
// < start[x + 1] added to sums[x], for x below `ranges` (start ascending,
// start[0] = 0). No byte from line[start[ranges]] on is read.
using RangeSums = void (*)(const uint8_t* line, const int32_t* start, int32_t ranges,
                           uint64_t* sums);
// The fastest form this processor runs; every one it runs, the portable one
// first (the same sums, each).
RangeSums rangeSums() noexcept;
const RangeSums* rangeSumForms(size_t* count) noexcept;

// The same over four-byte pixels, each of the four bytes summed on its own:
// byte k of pixels[p] for start[x] <= p < start[x + 1] added to sums[4x + k].
// No byte from pixels[4 * start[ranges]] on is read. The forms this processor
// runs, the portable one first; the last is the fastest. A processor without
// AVX2 runs only the portable one.
using PixelRangeSums = void (*)(const uint8_t* pixels, const int32_t* start, int32_t ranges,
                                uint64_t* sums);
const PixelRangeSums* pixelRangeSumForms(size_t* count) noexcept;

// How the bytes of a source pixel become the bytes of an output pixel:
// output byte k of a pixel is the mean of source byte order[k] of its sources.
struct PixelLayout {
    int32_t sourceBytes = 3; // bytes a source pixel takes (1 to 4)
    int32_t outputBytes = 3; // bytes an output pixel takes (1 to 4)
    int32_t order[4] = {0, 1, 2, 3};
};

// The reducer of one image. Feed it the source rows top to bottom with add();
// each call that completes an output row writes it where the caller says.
class Reducer {
public:
    // Sets up the reduction of a sourceWidth x sourceHeight image to width x
    // height; false (nothing held) when reduces() would refuse the sizes or
    // the layout is not one described above, or memory for the sums cannot be had.
    bool start(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
               const PixelLayout& layout) noexcept;

    // The output row the next source row adds to (height() once every source
    // row has been added).
    int32_t outputRow() const noexcept { return outputRow_; }
    bool finished() const noexcept { return sourceRow_ == sourceHeight_; }

    // Adds the next source row (sourceWidth pixels of layout.sourceBytes). When
    // it is the last source row of output row outputRow(), that output row
    // (width pixels of layout.outputBytes) is written to *out and true is
    // returned; out may then be null only when no row completes. Rows past the
    // last are ignored (false).
    bool add(const uint8_t* sourceRow, uint8_t* out) noexcept;

private:
    void sumRow(const uint8_t* sourceRow) noexcept;
    void emit(uint8_t* out) noexcept;

    int32_t sourceWidth_ = 0;
    int32_t sourceHeight_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    PixelLayout layout_;
    int32_t sourceRow_ = 0;
    int32_t outputRow_ = 0;
    int32_t rowsInOutputRow_ = 0;
    std::vector<int32_t> columnStart_; // width + 1 entries: output column x takes
                                       // source columns columnStart_[x] to columnStart_[x+1]-1
    std::vector<uint64_t> sums_;       // width * outputBytes
};

} // namespace ct::client
