// SPDX-License-Identifier: MIT
// Rows held whole and handed on turned.
#include "hosts/ctconv/commands/orient.h"

#include <string.h>

#include "hosts/ctconv/formats/facts.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

bool TurnedRows::begin(const ct::client::RowShape& shape, ct::client::Failure* failure) {
    shape_ = shape;
    const int64_t bytes = int64_t{shape.width} * shape.height * shape.bytesPerPixel;
    if (bytes > kMaxTurnedBytes) {
        std::string words = tooLargeToHoldWords("an image turned by --auto-orient", shape.width,
                                                shape.height, bytes, kMaxTurnedBytes);
        const size_t more = words.find(", more than");
        if (more != std::string::npos) {
            words.replace(more, std::string::npos, ", more than it may take (1.0 GiB)");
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
    memcpy(held_.data() + static_cast<size_t>(index) * rowBytes, pixels, rowBytes);
    return true;
}

bool TurnedRows::flush(ct::client::Failure* failure) {
    const size_t w = static_cast<size_t>(shape_.width);
    const size_t h = static_cast<size_t>(shape_.height);
    const size_t pixel = static_cast<size_t>(shape_.bytesPerPixel);
    ct::client::RowShape turned = shape_;
    if (orientationTransposes(orientation_)) {
        turned.width = shape_.height;
        turned.height = shape_.width;
    }
    if (!next_->begin(turned, failure)) {
        return false;
    }
    std::vector<uint8_t> out;
    try {
        out.resize(static_cast<size_t>(turned.width) * pixel);
    } catch (const std::bad_alloc&) {
        return ct::client::fail(failure, ct::client::FailureKind::Memory, file_, "out of memory");
    }
    for (size_t y = 0; y < static_cast<size_t>(turned.height); ++y) {
        for (size_t x = 0; x < static_cast<size_t>(turned.width); ++x) {
            size_t r = 0;
            size_t c = 0;
            orientedPixel(orientation_, w, h, x, y, &r, &c);
            memcpy(out.data() + x * pixel, held_.data() + (r * w + c) * pixel, pixel);
        }
        if (!next_->row(static_cast<int32_t>(y), out.data(), failure)) {
            return false;
        }
    }
    return true;
}

} // namespace ctconv
