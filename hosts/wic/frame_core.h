// SPDX-License-Identifier: MIT
// What the codec's decoder does that is the same on every system: a Scitex
// CT file opened and checked through the host core's reader (the module's
// probe decides, as the registry's pattern is weak), read in place from a
// stream the host lends (hostcore/reader.h's openStream) or from a file by
// name; its pixels in WIC's layout, 8bppGray for gray files and 24bppBGR for
// RGB and CMYK ones (converted by the colour library as every host converts
// them), read in full on first use or at a smaller size through the host
// core's preview (exact box reduction); and the copy of any rectangle of
// them, at any stride, into a caller's buffer, every argument checked in 64
// bits before a byte is written.
//
// A FrameCore may be used from any thread: its reads and copies take its own
// lock, so a copy never sees pixels another thread's read is replacing.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "hostcore/failure.h"
#include "hostcore/module.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"

namespace ct::wic {

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The outcome of a copy of a rectangle.
enum class CopyStatus {
    Copied,
    Empty,        // a rectangle of no pixels: nothing to copy, not a failure
    OutsideImage, // the rectangle is not inside the image
    ShortStride,  // the stride is shorter than a row of the rectangle
    SmallBuffer,  // the buffer is too small for the rectangle
    NoBuffer,
    BadSize,    // a scaled size not between 1x1 and the image's own
    ReadFailed, // the pixels could not be read: the Failure says why
};

// The words of a refused copy (not Copied, Empty or ReadFailed).
const char* copyWords(CopyStatus status);

// Where a copy of `rect` (null: the whole image) of a width x height image of
// `bytes` a pixel goes, checked against the stride and the buffer's size, in
// that order, the rectangle first: Copied with *area set, or the refusal.
CopyStatus checkCopy(int64_t width, int64_t height, int64_t bytes, const Rect* rect,
                     uint32_t stride, uint32_t size, const uint8_t* buffer, Rect* area);

class FrameCore {
public:
    explicit FrameCore(const ct::client::Module& module);
    FrameCore(const FrameCore&) = delete;
    FrameCore& operator=(const FrameCore&) = delete;

    // Opens and checks a stream lent to the module under `name` (which must
    // stay readable until this goes), or a file by name. False with
    // *failure filled.
    bool openStream(const std::string& name, const LentStream& stream, void* context,
                    ct::client::Failure* failure);
    bool openFile(const std::string& path, ct::client::Failure* failure);

    // Of the opened file.
    int32_t width() const { return reader_.info().width; }
    int32_t height() const { return reader_.info().height; }
    bool gray() const { return reader_.shape().bytesPerPixel == 1; }
    int32_t bytesPerPixel() const { return gray() ? 1 : 3; }
    ct::client::Resolution resolution() const { return reader_.header().resolution; }
    const std::string& name() const { return reader_.header().facts.name; } // the header's

    // A rectangle of the image into `buffer`. The pixels are read on the
    // first copy of a part of the image and kept; a copy of the whole image
    // while none are kept reads straight into `buffer` and keeps nothing (a
    // whole decode is mostly the only copy). A failed read is kept too (the
    // same failure every time).
    CopyStatus copyPixels(const Rect* rect, uint32_t stride, uint32_t size, uint8_t* buffer,
                          ct::client::Failure* failure);
    // A rectangle of the image at width x height (at most the image's both
    // ways; its own size is copyPixels), each pixel the box mean of those it
    // covers. The last size read is kept.
    CopyStatus copyScaled(int32_t width, int32_t height, const Rect* rect, uint32_t stride,
                          uint32_t size, uint8_t* buffer, ct::client::Failure* failure);

private:
    std::mutex lock_;
    ct::client::Reader reader_;
    bool lent_ = false; // opened from a lent stream
    bool read_ = false;
    std::vector<uint8_t> pixels_;
    ct::client::Failure readFailure_;
    int32_t scaledWidth_ = 0;
    int32_t scaledHeight_ = 0;
    std::vector<uint8_t> scaledPixels_;
};

} // namespace ct::wic
