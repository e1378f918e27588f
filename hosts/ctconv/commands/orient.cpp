// SPDX-License-Identifier: MIT
// Rows held whole and handed on turned.
#include "hosts/ctconv/commands/orient.h"

#include <string.h>

#include "hosts/ctconv/formats/facts.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

// Holds an image's rows in one block and makes the turned image by looking up, for each output
// pixel, the held pixel it comes from. begin() has to come first, since it sets the shape and
// sizes the block that row() fills by index. turnedRow() and flush() read that block, so they
// belong after the last row has arrived. The next sink hears nothing until flush() gives it the
// turned shape and then the rows.
bool TurnedRows::begin(const ct::client::RowShape& shape, ct::client::Failure* failure) {
    shape_ = shape;
    const int64_t bytes = int64_t{shape.width} * shape.height * shape.bytesPerPixel;
    if (bytes > maxBytes_) {
        std::string words = tooLargeToHoldWords("an image turned by --auto-orient", shape.width,
                                                shape.height, bytes, maxBytes_);
        // Without a limit from limitToMaxMemory, the tail of the message from ", more than" on is
        // replaced; if that phrase is not found, the message stays whole.
        const size_t more = words.find(", more than");
        if (!maxMemoryNamed_ && more != std::string::npos) {
            words.replace(more, std::string::npos,
                          ", more than it may take (" + memoryWords(maxBytes_, 1) + ")");
        }
        return ct::client::fail(failure, ct::client::FailureKind::Memory, file_, words);
    }
    try {
        held_.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return ct::client::fail(failure, ct::client::FailureKind::Memory, file_, "out of memory");
    }
    return true;
}

bool TurnedRows::row(int32_t index, const uint8_t* pixels, ct::client::Failure*) {
    const size_t rowBytes = static_cast<size_t>(shape_.width) * shape_.bytesPerPixel;
    // Rows lie end to end without padding: at 4 pixels of 3 bytes, row 2 starts at byte 24.
    memcpy(held_.data() + static_cast<size_t>(index) * rowBytes, pixels, rowBytes);
    return true;
}

ct::client::RowShape TurnedRows::turnedShape() const {
    ct::client::RowShape turned = shape_;
    if (orientationTransposes(orientation_)) {
        turned.width = shape_.height;
        turned.height = shape_.width;
    }
    return turned;
}

void TurnedRows::turnedRow(size_t y, uint8_t* out) const {
    const size_t w = static_cast<size_t>(shape_.width);
    const size_t h = static_cast<size_t>(shape_.height);
    const size_t pixel = static_cast<size_t>(shape_.bytesPerPixel);
    const size_t width = orientationTransposes(orientation_) ? h : w;
    for (size_t x = 0; x < width; ++x) {
        size_t r = 0;
        size_t c = 0;
        // r and c are the row and column in the held image, whose stride stays w even when the
        // turned width is h. With w = 4, r = 1 and c = 3 pick pixel 7.
        orientedPixel(orientation_, w, h, x, y, &r, &c);
        memcpy(out + x * pixel, held_.data() + (r * w + c) * pixel, pixel);
    }
}

bool TurnedRows::flush(ct::client::Failure* failure) {
    const ct::client::RowShape turned = turnedShape();
    if (!next_->begin(turned, failure)) {
        return false;
    }
    std::vector<uint8_t> out;
    try {
        out.resize(static_cast<size_t>(turned.width) * static_cast<size_t>(turned.bytesPerPixel));
    } catch (const std::bad_alloc&) {
        return ct::client::fail(failure, ct::client::FailureKind::Memory, file_, "out of memory");
    }
    // One row buffer serves the whole image, so the pixels passed to the sink are overwritten by
    // the next turn.
    for (int32_t y = 0; y < turned.height; ++y) {
        turnedRow(static_cast<size_t>(y), out.data());
        if (!next_->row(y, out.data(), failure)) {
            return false;
        }
    }
    return true;
}

} // namespace ctconv
