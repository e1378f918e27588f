// SPDX-License-Identifier: MIT
// --auto-orient: the rows of an image whose orientation turns it (a CT
// file's scan direction on decode; a PNG's eXIf or a CT input's direction on
// encode), held whole and handed on turned for viewing, so that the output
// needs no orientation of its own.
#pragma once

#include <stdint.h>

#include <vector>

#include "hostcore/reader.h"

namespace ctconv {

// The most bytes a turned image is held in.
constexpr int64_t kMaxTurnedBytes = int64_t{1} << 30;

// Keeps the rows a load hands over and, at flush(), gives `next` the image
// turned by a TIFF/EXIF orientation (2 to 8): its shape first (width and
// height swapped for 5 to 8), then every row top to bottom; or gives its
// turned rows one by one to whoever asks (turnedRow). An image larger than
// kMaxTurnedBytes, or than --max-memory allows where limitToMaxMemory gave
// that, is refused in words at begin().
class TurnedRows : public ct::client::RowSink {
public:
    TurnedRows(ct::client::RowSink* next, int orientation, const std::string& file)
        : next_(next), orientation_(orientation), file_(file) {}
    // Holds no more than `maxMemory` bytes, refused as more than --max-memory
    // allows.
    void limitToMaxMemory(int64_t maxMemory) {
        maxBytes_ = maxMemory;
        maxMemoryNamed_ = true;
    }
    bool begin(const ct::client::RowShape& shape, ct::client::Failure* failure) override;
    bool row(int32_t index, const uint8_t* pixels, ct::client::Failure* failure) override;
    // The shape of the turned image.
    ct::client::RowShape turnedShape() const;
    // Row y (0 to turnedShape().height - 1) of the turned image into `out`,
    // turnedShape().width pixels of the held rows' bytes each.
    void turnedRow(size_t y, uint8_t* out) const;
    // Hands the turned image on to `next`. False with *failure filled.
    bool flush(ct::client::Failure* failure);

private:
    ct::client::RowSink* next_;
    int orientation_;
    const std::string& file_;
    int64_t maxBytes_ = kMaxTurnedBytes;
    bool maxMemoryNamed_ = false;
    ct::client::RowShape shape_;
    std::vector<uint8_t> held_;
};

} // namespace ctconv
