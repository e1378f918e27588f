// SPDX-License-Identifier: MIT
// The host core's reader over any file content: the probe through the module,
// what the host core reads of the header itself (separation count, units, the
// exact resolution), and the load, through the module for RGB and CMYK files
// and by the host core itself for one-separation (gray) files. Every input
// must be refused in words or read whole, give back every kernel handle,
// block, bitmap, converter and descriptor, and on success hand the sink every
// row once, top to bottom, at the shape the reader announced; a gray file's
// rows must be the bytes the file holds, rebuilt here with the line-length
// rule (zero past the end of the file). A resolution the reader calls known
// is positive and finite.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/support.h"
#include "hostcore/reader.h"
#include "tests/support/layout.h"

using namespace ct::fuzz;

namespace {

namespace layout = ct::test::layout;
using layout::kHeaderSize;

class CheckingSink : public ct::client::RowSink {
public:
    CheckingSink(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool begin(const ct::client::RowShape& shape, ct::client::Failure*) override {
        CT_FUZZ_REQUIRE(!begun_);
        CT_FUZZ_REQUIRE(shape.width > 0 && shape.height > 0);
        CT_FUZZ_REQUIRE(shape.separations == 1 || shape.separations == 3 || shape.separations == 4);
        CT_FUZZ_REQUIRE(shape.bytesPerPixel == (shape.separations == 1   ? 1
                                                : shape.separations == 3 ? 3
                                                                         : 4));
        begun_ = true;
        shape_ = shape;
        if (shape.separations == 1) {
            const int64_t dataSize = static_cast<int64_t>(size_) - kHeaderSize;
            line_ = lineLength(dataSize, shape.width, shape.height, 1);
        }
        return true;
    }

    bool row(int32_t index, const uint8_t* pixels, ct::client::Failure*) override {
        CT_FUZZ_REQUIRE(begun_ && index == rows_ && index < shape_.height);
        if (shape_.separations == 1) {
            const uint64_t start = kHeaderSize + static_cast<uint64_t>(index) * line_;
            for (int32_t x = 0; x < shape_.width; ++x) {
                const uint64_t at = start + static_cast<uint64_t>(x);
                const uint8_t expected = at < size_ ? data_[at] : 0;
                CT_FUZZ_REQUIRE(pixels[x] == expected);
            }
        } else {
            // Every byte of the row is there to be read (ASan checks it).
            volatile uint8_t last =
                pixels[static_cast<size_t>(shape_.width) * shape_.bytesPerPixel - 1];
            (void)last;
        }
        ++rows_;
        return true;
    }

    bool begun() const { return begun_; }
    int32_t rows() const { return rows_; }
    const ct::client::RowShape& shape() const { return shape_; }

private:
    const uint8_t* data_;
    size_t size_;
    bool begun_ = false;
    ct::client::RowShape shape_{};
    int64_t line_ = 0;
    int32_t rows_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Skip headers that ask for more rows or pixels than one input should cost.
    if (headerTooLarge(data, size)) {
        return -1; // not added to the corpus
    }

    const std::string& path = scratchPath("reader.sct");
    writeScratch(path, data, size);
    const Live before = Live::now();
    const int32_t descriptors = openDescriptors();

    CheckingSink sink(data, size);
    ct::client::Failure failure;
    {
        ct::client::Reader reader(module());
        ct::client::ReadLimits limits;
        limits.allowTruncated = size % 2 == 1;
        const bool read = reader.open(path, &failure) && reader.check(limits, &failure) &&
                          reader.load(&sink, &failure);
        if (read) {
            CT_FUZZ_REQUIRE(!failure.failed());
            CT_FUZZ_REQUIRE(sink.begun() && sink.rows() == sink.shape().height);
            const ct::client::RowShape shape = reader.shape();
            CT_FUZZ_REQUIRE(shape.width == sink.shape().width &&
                            shape.height == sink.shape().height);
            CT_FUZZ_REQUIRE(shape.separations == reader.header().separations);
            const ct::client::Resolution& resolution = reader.header().resolution;
            if (resolution.known()) {
                CT_FUZZ_REQUIRE(resolution.x > 0 && resolution.y > 0 && isfinite(resolution.x) &&
                                isfinite(resolution.y));
            }
        } else {
            // Refused in words, about the file.
            CT_FUZZ_REQUIRE(failure.failed() && !failure.words.empty());
        }
    }
    requireNothingLeft(before);
    CT_FUZZ_REQUIRE(descriptors < 0 || openDescriptors() == descriptors);
    return 0;
}
