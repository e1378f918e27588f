// SPDX-License-Identifier: MIT
// The host core's preview over any file content, at the sizes every host
// asks: gdk-pixbuf's and Qt's exact sizes, GIMP's square box, a script's
// box and Pillow's whole fraction. The oracle is the full load: where the
// reader reads a file whole, every preview must be read too and be the box
// reduction of the loaded rows, rebuilt here (each pixel the rounded mean of
// those it covers), at the size the request gives; where it refuses the
// file, so must every preview, in words. Every path gives back every kernel
// handle, block, bitmap, converter and descriptor.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/support.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"

using namespace ct::fuzz;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

class KeepingSink : public ct::client::RowSink {
public:
    bool begin(const ct::client::RowShape& shape, ct::client::Failure*) override {
        CT_FUZZ_REQUIRE(!begun_ && shape.width > 0 && shape.height > 0);
        begun_ = true;
        shape_ = shape;
        return true;
    }
    bool row(int32_t index, const uint8_t* pixels, ct::client::Failure*) override {
        CT_FUZZ_REQUIRE(begun_ && index == static_cast<int32_t>(rows_.size()) &&
                        index < shape_.height);
        rows_.emplace_back(pixels,
                           pixels + static_cast<size_t>(shape_.width) * shape_.bytesPerPixel);
        return true;
    }
    bool begun_ = false;
    ct::client::RowShape shape_{};
    Rows rows_;
};

// The box reduction of the full load's rows to width x height.
Rows boxReduction(const Rows& rows, int32_t sourceWidth, int32_t bytes, int32_t width,
                  int32_t height) {
    const int64_t sourceHeight = static_cast<int64_t>(rows.size());
    std::vector<uint64_t> sums(static_cast<size_t>(width) * height * bytes, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(width) * height, 0);
    for (int64_t r = 0; r < sourceHeight; ++r) {
        const int64_t y = r * height / sourceHeight;
        for (int64_t c = 0; c < sourceWidth; ++c) {
            const size_t at = static_cast<size_t>(y * width + c * width / sourceWidth);
            ++counts[at];
            for (int32_t k = 0; k < bytes; ++k) {
                sums[at * bytes + k] += rows[static_cast<size_t>(r)][c * bytes + k];
            }
        }
    }
    Rows out(static_cast<size_t>(height), std::vector<uint8_t>(static_cast<size_t>(width) * bytes));
    const size_t line = static_cast<size_t>(width) * bytes;
    for (size_t i = 0; i < sums.size(); ++i) {
        const uint64_t count = counts[i / bytes];
        out[i / line][i % line] = static_cast<uint8_t>((sums[i] + count / 2) / count);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (headerTooLarge(data, size)) {
        return -1; // not added to the corpus
    }
    const std::string& path = scratchPath("preview.sct");
    writeScratch(path, data, size);
    const Live before = Live::now();
    const int32_t descriptors = openDescriptors();
    ct::client::ReadLimits limits;
    limits.allowTruncated = size % 2 == 1;

    KeepingSink whole;
    int32_t width = 0;
    int32_t height = 0;
    bool read = false;
    {
        ct::client::Reader reader(module());
        ct::client::Failure failure;
        read = reader.open(path, &failure) && reader.check(limits, &failure) &&
               reader.load(&whole, &failure);
        width = reader.info().width;
        height = reader.info().height;
    }
    // The sizes hosts ask, some of them from the input's last bytes.
    const int32_t a = 1 + (size > 0 ? data[size - 1] % 13 : 0);
    const int32_t b = 1 + (size > 1 ? data[size - 2] % 11 : 0);
    struct Ask {
        int32_t width, height;
        bool exact;
    };
    const int32_t factor = 2 + a % 3;
    const Ask asks[] = {
        {a, b, true},                                                          // gdk-pixbuf, Qt
        {a, a, false},                                                         // GIMP
        {a, b, false},                                                         // a script's box
        {(width + factor - 1) / factor, (height + factor - 1) / factor, true}, // Pillow
        {1, 1, false},
    };
    for (const Ask& ask : asks) {
        ct::client::PreviewRequest request;
        request.width = ask.width;
        request.height = ask.height;
        request.exact = ask.exact;
        request.limits = limits;
        request.threads = 1 + a % 3;
        KeepingSink preview;
        ct::client::Failure failure;
        const bool got = ct::client::readPreview(module(), path, request, &preview, &failure);
        CT_FUZZ_REQUIRE(got == read);
        if (!got) {
            CT_FUZZ_REQUIRE(failure.failed() && !failure.words.empty());
            continue;
        }
        const ct::client::PreviewSize expected = ct::client::previewSize(width, height, request);
        CT_FUZZ_REQUIRE(preview.shape_.width == expected.width &&
                        preview.shape_.height == expected.height &&
                        preview.shape_.bytesPerPixel == whole.shape_.bytesPerPixel &&
                        preview.shape_.separations == whole.shape_.separations);
        CT_FUZZ_REQUIRE(preview.rows_ == boxReduction(whole.rows_, width,
                                                      whole.shape_.bytesPerPixel, expected.width,
                                                      expected.height));
    }
    requireNothingLeft(before);
    CT_FUZZ_REQUIRE(descriptors < 0 || openDescriptors() == descriptors);
    return 0;
}
