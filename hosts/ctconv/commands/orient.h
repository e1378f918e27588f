// SPDX-License-Identifier: MIT
// decode --auto-orient: the rows of a file whose scan direction turns it,
// held whole and handed on turned for viewing, so that the output needs no
// orientation of its own.
#pragma once

#include <stdint.h>

#include <vector>

#include "hostcore/reader.h"

namespace ctconv {

// The most bytes a turned image is held in.
constexpr int64_t kMaxTurnedBytes = int64_t{1} << 30;

// Keeps the rows a load hands over and, at flush(), gives `next` the image
// turned by a TIFF/EXIF orientation (2 to 8): its shape first (width and
// height swapped for 5 to 8), then every row top to bottom. An image larger
// than kMaxTurnedBytes is refused in words at begin().
class TurnedRows : public ct::client::RowSink {
public:
    TurnedRows(ct::client::RowSink* next, int orientation, const std::string& file)
        : next_(next), orientation_(orientation), file_(file) {}
    bool begin(const ct::client::RowShape& shape, ct::client::Failure* failure) override;
    bool row(int32_t index, const uint8_t* pixels, ct::client::Failure* failure) override;
    // Hands the turned image on. False with *failure filled.
    bool flush(ct::client::Failure* failure);

private:
    ct::client::RowSink* next_;
    int orientation_;
    const std::string& file_;
    ct::client::RowShape shape_;
    std::vector<uint8_t> held_;
};

} // namespace ctconv
