// SPDX-License-Identifier: MIT
// The streaming box-filter reducer.
#include "hostcore/reduce.h"

#include <new>

namespace ct::client {

namespace {

// Sums one source row into the output row's sums, output column by output
// column over the source columns each one takes, so that the source is read
// once from left to right. The column sums stay in registers: a source row
// adds at most 255 * sourceWidth to a byte's sum.
template <int32_t SourceBytes, int32_t OutputBytes>
void sumColumns(const uint8_t* source, const int32_t* columnStart, int32_t width,
                const int32_t* order, uint64_t* sums) {
    int32_t at[OutputBytes];
    for (int32_t k = 0; k < OutputBytes; ++k) {
        at[k] = order[k];
    }
    for (int32_t x = 0; x < width; ++x) {
        uint64_t sum[OutputBytes] = {};
        const uint8_t* pixel = source + static_cast<size_t>(columnStart[x]) * SourceBytes;
        const uint8_t* end = source + static_cast<size_t>(columnStart[x + 1]) * SourceBytes;
        for (; pixel != end; pixel += SourceBytes) {
            for (int32_t k = 0; k < OutputBytes; ++k) {
                sum[k] += pixel[at[k]];
            }
        }
        for (int32_t k = 0; k < OutputBytes; ++k) {
            sums[static_cast<size_t>(x) * OutputBytes + k] += sum[k];
        }
    }
}

// Any other layout, byte by byte.
void sumColumnsAny(const uint8_t* source, const int32_t* columnStart, int32_t width,
                   const PixelLayout& layout, uint64_t* sums) {
    const size_t sourceBytes = static_cast<size_t>(layout.sourceBytes);
    const size_t outputBytes = static_cast<size_t>(layout.outputBytes);
    for (int32_t x = 0; x < width; ++x) {
        for (size_t k = 0; k < outputBytes; ++k) {
            uint64_t sum = 0;
            for (int32_t c = columnStart[x]; c < columnStart[x + 1]; ++c) {
                sum += source[static_cast<size_t>(c) * sourceBytes + layout.order[k]];
            }
            sums[static_cast<size_t>(x) * outputBytes + k] += sum;
        }
    }
}

// The first source index that goes to output index `index` of `size` when
// `sourceSize` indices are reduced: ceil(index * sourceSize / size).
int32_t firstSource(int64_t index, int64_t sourceSize, int64_t size) {
    return static_cast<int32_t>((index * sourceSize + size - 1) / size);
}

} // namespace

bool reduces(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) noexcept {
    return width > 0 && height > 0 && width <= sourceWidth && height <= sourceHeight &&
           (width < sourceWidth || height < sourceHeight);
}

bool Reducer::start(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
                    const PixelLayout& layout) noexcept {
    *this = Reducer();
    if (!reduces(sourceWidth, sourceHeight, width, height) || layout.sourceBytes < 1 ||
        layout.sourceBytes > 4 || layout.outputBytes < 1 || layout.outputBytes > 4) {
        return false;
    }
    for (int32_t k = 0; k < layout.outputBytes; ++k) {
        if (layout.order[k] < 0 || layout.order[k] >= layout.sourceBytes) {
            return false;
        }
    }
    try {
        columnStart_.resize(static_cast<size_t>(width) + 1);
        sums_.assign(static_cast<size_t>(width) * static_cast<size_t>(layout.outputBytes), 0);
    } catch (const std::bad_alloc&) {
        *this = Reducer();
        return false;
    }
    for (int32_t x = 0; x <= width; ++x) {
        columnStart_[static_cast<size_t>(x)] = firstSource(x, sourceWidth, width);
    }
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    width_ = width;
    height_ = height;
    layout_ = layout;
    return true;
}

void Reducer::sumRow(const uint8_t* sourceRow) noexcept {
    const int32_t* columns = columnStart_.data();
    uint64_t* sums = sums_.data();
    if (layout_.outputBytes == 3 && layout_.sourceBytes == 3) {
        sumColumns<3, 3>(sourceRow, columns, width_, layout_.order, sums);
    } else if (layout_.outputBytes == 3 && layout_.sourceBytes == 4) {
        sumColumns<4, 3>(sourceRow, columns, width_, layout_.order, sums);
    } else if (layout_.outputBytes == 4 && layout_.sourceBytes == 4) {
        sumColumns<4, 4>(sourceRow, columns, width_, layout_.order, sums);
    } else if (layout_.outputBytes == 1 && layout_.sourceBytes == 1) {
        sumColumns<1, 1>(sourceRow, columns, width_, layout_.order, sums);
    } else {
        sumColumnsAny(sourceRow, columns, width_, layout_, sums);
    }
}

void Reducer::emit(uint8_t* out) noexcept {
    const size_t outputBytes = static_cast<size_t>(layout_.outputBytes);
    const uint64_t rows = static_cast<uint64_t>(rowsInOutputRow_);
    for (int32_t x = 0; x < width_; ++x) {
        const uint64_t columns = static_cast<uint64_t>(columnStart_[static_cast<size_t>(x) + 1] -
                                                       columnStart_[static_cast<size_t>(x)]);
        const uint64_t count = rows * columns;
        for (size_t k = 0; k < outputBytes; ++k) {
            uint64_t& sum = sums_[static_cast<size_t>(x) * outputBytes + k];
            out[static_cast<size_t>(x) * outputBytes + k] =
                static_cast<uint8_t>((sum + count / 2) / count);
            sum = 0;
        }
    }
}

bool Reducer::add(const uint8_t* sourceRow, uint8_t* out) noexcept {
    if (sourceRow_ >= sourceHeight_) {
        return false;
    }
    sumRow(sourceRow);
    ++rowsInOutputRow_;
    ++sourceRow_;
    if (sourceRow_ < sourceHeight_ &&
        sourceRow_ < firstSource(outputRow_ + 1, sourceHeight_, height_)) {
        return false;
    }
    emit(out);
    rowsInOutputRow_ = 0;
    ++outputRow_;
    return true;
}

} // namespace ct::client
