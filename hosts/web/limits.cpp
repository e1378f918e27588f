// SPDX-License-Identifier: MIT
#include "hosts/web/limits.h"

namespace ct::web {

bool withinPageLimits(int32_t width, int32_t height, const std::string& name,
                      ct::client::Failure* failure) {
    const int64_t pixels = int64_t{width} * int64_t{height}; // both positive, checked before
    if (pixels <= kMaxPagePixels && width <= kMaxPageSide && height <= kMaxPageSide) {
        return true;
    }
    // Millions rounded up, so that an image past the limit never reads as at it.
    const std::string count =
        pixels < 1'000'000 ? std::to_string(pixels) + " pixels"
                           : std::to_string((pixels + 999'999) / 1'000'000) + " million pixels";
    return ct::client::fail(failure, ct::client::FailureKind::Memory, name,
                            "a " + std::to_string(width) + "x" + std::to_string(height) +
                                " image (" + count + ") is more than this page shows: at most " +
                                std::to_string(kMaxPagePixels / 1'000'000) + " million pixels, " +
                                std::to_string(kMaxPageSide) + " a side");
}

} // namespace ct::web
