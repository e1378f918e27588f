// SPDX-License-Identifier: MIT
// A row sink that hands another sink the image reduced to the size a host
// asked for (thumbnails, previews), as the rows stream from the reader.
//
//   PixbufSink target(...);
//   ReducingSink reducing(&target, 256, 192);
//   reader.load(&reducing, &failure);
//
// The target sees an image of the asked size, with the same pixel layout as
// the file's rows (bytes per pixel and their order), each pixel the rounded
// mean of the source pixels it covers (hostcore/reduce.h). When the asked size
// is not at most the image's in both directions and smaller in one, the
// target gets the file's own rows untouched, exactly as without this sink.
#pragma once

#include <stdint.h>

#include <vector>

#include "hostcore/reader.h"
#include "hostcore/reduce.h"

namespace ct::client {

class ReducingSink : public RowSink {
public:
    ReducingSink(RowSink* target, int32_t width, int32_t height)
        : target_(target), width_(width), height_(height) {}

    bool begin(const RowShape& shape, Failure* failure) override;
    bool row(int32_t index, const uint8_t* pixels, Failure* failure) override;

private:
    RowSink* target_;
    int32_t width_;
    int32_t height_;
    bool reducing_ = false;
    Reducer reducer_;
    std::vector<uint8_t> out_; // one output row
};

} // namespace ct::client
