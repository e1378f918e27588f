// SPDX-License-Identifier: MIT
#include "hosts/wic/frame_core.h"

#include <stdint.h>
#include <string.h>

#include "hostcore/preview.h"

namespace ct::wic {
namespace {

using ct::client::Failure;
using ct::client::FailureKind;

// The rows of a read into WIC's layout: gray bytes as they are, RGB rows
// (blue, green, red) as they are, converted CMYK rows (blue, green, red, 0)
// without their fourth byte. Into pixels held (made at the read's size), or
// straight into a caller's buffer of rows `stride` bytes apart, made for an
// image of `width` x `height` (only each row's own bytes are written).
class PixelSink final : public ct::client::RowSink {
public:
    explicit PixelSink(std::vector<uint8_t>* pixels) : pixels_(pixels) {}
    PixelSink(uint8_t* buffer, size_t stride, int32_t width, int32_t height)
        : out_(buffer), stride_(stride), width_(width), height_(height) {}
    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        shape_ = shape;
        outBytes_ = shape.bytesPerPixel == 1 ? 1 : 3;
        if (pixels_ == nullptr) {
            if (shape.width != width_ || shape.height != height_) {
                return ct::client::fail(failure, FailureKind::Failed, std::string(),
                                        "the image read is not of the frame's size");
            }
            return true;
        }
        const uint64_t size =
            static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.height) * outBytes_;
        if (size > SIZE_MAX) {
            return ct::client::fail(failure, FailureKind::Memory, std::string(),
                                    "the image is too large for this process");
        }
        try {
            pixels_->assign(static_cast<size_t>(size), 0);
        } catch (...) {
            ct::client::failOnException(failure, std::string());
            return false;
        }
        out_ = pixels_->data();
        stride_ = static_cast<size_t>(shape.width) * outBytes_;
        return true;
    }
    bool row(int32_t index, const uint8_t* in, Failure*) override {
        const size_t width = static_cast<size_t>(shape_.width);
        uint8_t* out = out_ + static_cast<size_t>(index) * stride_;
        if (shape_.bytesPerPixel == outBytes_) {
            memcpy(out, in, width * outBytes_);
        } else {
            for (size_t x = 0; x < width; ++x) {
                out[3 * x] = in[4 * x];
                out[3 * x + 1] = in[4 * x + 1];
                out[3 * x + 2] = in[4 * x + 2];
            }
        }
        return true;
    }

private:
    std::vector<uint8_t>* pixels_ = nullptr;
    uint8_t* out_ = nullptr;
    size_t stride_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    ct::client::RowShape shape_;
    int32_t outBytes_ = 3;
};

void copyRect(const std::vector<uint8_t>& pixels, int64_t width, int64_t bytes, const Rect& area,
              uint32_t stride, uint8_t* buffer) {
    const size_t rowBytes = static_cast<size_t>(area.width * bytes);
    for (int64_t y = 0; y < area.height; ++y) {
        const uint8_t* in = pixels.data() + ((area.y + y) * width + area.x) * bytes;
        memcpy(buffer + y * static_cast<int64_t>(stride), in, rowBytes);
    }
}

} // namespace

const char* copyWords(CopyStatus status) {
    switch (status) {
    case CopyStatus::OutsideImage:
        return "the rectangle is not inside the image";
    case CopyStatus::ShortStride:
        return "the stride is shorter than a row of the rectangle";
    case CopyStatus::SmallBuffer:
        return "the buffer is too small for the rectangle";
    case CopyStatus::NoBuffer:
        return "no buffer";
    case CopyStatus::BadSize:
        return "the size is not between 1x1 and the image's";
    default:
        return "";
    }
}

CopyStatus checkCopy(int64_t width, int64_t height, int64_t bytes, const Rect* rect,
                     uint32_t stride, uint32_t size, const uint8_t* buffer, Rect* area) {
    *area = rect != nullptr ? *rect
                            : Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    if (area->x < 0 || area->y < 0 || area->width < 0 || area->height < 0 ||
        static_cast<int64_t>(area->x) + area->width > width ||
        static_cast<int64_t>(area->y) + area->height > height) {
        return CopyStatus::OutsideImage;
    }
    if (area->width == 0 || area->height == 0) {
        return CopyStatus::Empty;
    }
    const int64_t rowBytes = static_cast<int64_t>(area->width) * bytes;
    if (static_cast<int64_t>(stride) < rowBytes) {
        return CopyStatus::ShortStride;
    }
    const int64_t needed = static_cast<int64_t>(stride) * (area->height - 1) + rowBytes;
    if (static_cast<int64_t>(size) < needed) {
        return CopyStatus::SmallBuffer;
    }
    if (buffer == nullptr) {
        return CopyStatus::NoBuffer;
    }
    return CopyStatus::Copied;
}

FrameCore::FrameCore(const ct::client::Module& module) : reader_(module) {}

bool FrameCore::openStream(const std::string& name, const LentStream& stream, void* context,
                           Failure* failure) {
    lent_ = reader_.openStream(name, stream, context, failure) &&
            reader_.check(ct::client::ReadLimits{}, failure);
    return lent_;
}

bool FrameCore::openFile(const std::string& path, Failure* failure) {
    return reader_.open(path, failure) && reader_.check(ct::client::ReadLimits{}, failure);
}

CopyStatus FrameCore::copyPixels(const Rect* rect, uint32_t stride, uint32_t size, uint8_t* buffer,
                                 Failure* failure) {
    const int64_t bytes = bytesPerPixel();
    Rect area;
    const CopyStatus checked =
        checkCopy(width(), height(), bytes, rect, stride, size, buffer, &area);
    if (checked != CopyStatus::Copied) {
        return checked;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The whole image, with nothing read yet, is read straight into the
    // caller's buffer: the one copy a whole decode needs, and no pixels
    // held for it. A failure is kept as a held read's is.
    if (!read_ && area.x == 0 && area.y == 0 && area.width == width() && area.height == height()) {
        PixelSink sink(buffer, stride, width(), height());
        ct::client::PreviewRequest full; // no box: the image's own size
        if (ct::client::readPreview(&reader_, full, &sink, failure)) {
            return CopyStatus::Copied;
        }
        if (!failure->failed()) {
            ct::client::fail(failure, FailureKind::Failed, reader_.path(),
                             "the image cannot be read");
        }
        readFailure_ = *failure;
        read_ = true;
        return CopyStatus::ReadFailed;
    }
    if (!read_) {
        PixelSink sink(&pixels_);
        ct::client::PreviewRequest full; // no box: the image's own size
        if (!ct::client::readPreview(&reader_, full, &sink, &readFailure_)) {
            pixels_.clear();
            pixels_.shrink_to_fit();
            if (!readFailure_.failed()) {
                ct::client::fail(&readFailure_, FailureKind::Failed, reader_.path(),
                                 "the image cannot be read");
            }
        }
        read_ = true;
    }
    if (readFailure_.failed()) {
        *failure = readFailure_;
        return CopyStatus::ReadFailed;
    }
    copyRect(pixels_, width(), bytes, area, stride, buffer);
    return CopyStatus::Copied;
}

CopyStatus FrameCore::copyScaled(int32_t width, int32_t height, const Rect* rect, uint32_t stride,
                                 uint32_t size, uint8_t* buffer, Failure* failure) {
    if (width < 1 || height < 1 || width > this->width() || height > this->height()) {
        return CopyStatus::BadSize;
    }
    if (width == this->width() && height == this->height()) {
        return copyPixels(rect, stride, size, buffer, failure);
    }
    const int64_t bytes = bytesPerPixel();
    Rect area;
    const CopyStatus checked = checkCopy(width, height, bytes, rect, stride, size, buffer, &area);
    if (checked != CopyStatus::Copied) {
        return checked;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (scaledWidth_ != width || scaledHeight_ != height) {
        PixelSink sink(&scaledPixels_);
        ct::client::PreviewRequest request;
        request.width = width;
        request.height = height;
        request.exact = true;
        // A lent stream is read one call at a time (it has one position):
        // a second thread reduces one band while the other reads, and more
        // only add their start and wait on the stream (under Wine, 8
        // threads take 1.4 times as long as 2 for the 256 box of an
        // 8000x6000 file).
        if (lent_) {
            request.threads = 2;
        }
        scaledWidth_ = 0;
        scaledHeight_ = 0;
        if (!ct::client::readPreview(&reader_, request, &sink, failure)) {
            scaledPixels_.clear();
            if (!failure->failed()) {
                ct::client::fail(failure, FailureKind::Failed, reader_.path(),
                                 "the image cannot be read");
            }
            return CopyStatus::ReadFailed;
        }
        scaledWidth_ = width;
        scaledHeight_ = height;
    }
    copyRect(scaledPixels_, width, bytes, area, stride, buffer);
    return CopyStatus::Copied;
}

} // namespace ct::wic
