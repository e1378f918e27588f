// SPDX-License-Identifier: MIT
// The reducing row sink.
#include "hostcore/reducing_sink.h"

#include <new>

namespace ct::client {

// Hands an image's rows on to target_, averaged down when the asked size is a real reduction and
// untouched otherwise. begin() makes that choice and sets up the reducer, so it has to run before
// row(), which follows reducing_. Reduced rows are built in out_, one buffer reused for every
// output row, so the target can get fewer rows than arrive here.
bool ReducingSink::begin(const RowShape& shape, Failure* failure) {
    reducing_ = reduces(shape.width, shape.height, width_, height_);
    if (!reducing_) {
        return target_->begin(shape, failure);
    }
    PixelLayout layout;
    layout.sourceBytes = shape.bytesPerPixel;
    layout.outputBytes = shape.bytesPerPixel;
    bool ready = false;
    try {
        out_.assign(static_cast<size_t>(width_) * static_cast<size_t>(shape.bytesPerPixel), 0);
        ready = reducer_.start(shape.width, shape.height, width_, height_, layout);
    } catch (const std::bad_alloc&) {
        ready = false;
    }
    if (!ready) {
        return fail(failure, FailureKind::Memory, std::string(),
                    "not enough memory to reduce the image");
    }
    RowShape reduced = shape;
    reduced.width = width_;
    reduced.height = height_;
    return target_->begin(reduced, failure);
}

bool ReducingSink::row(int32_t index, const uint8_t* pixels, Failure* failure) {
    if (!reducing_) {
        return target_->row(index, pixels, failure);
    }
    // Read before add(), because a call that completes this output row moves outputRow() on to the
    // next one.
    const int32_t outputRow = reducer_.outputRow();
    if (!reducer_.add(pixels, out_.data())) {
        return true;
    }
    return target_->row(outputRow, out_.data(), failure);
}

} // namespace ct::client
