// SPDX-License-Identifier: MIT
// What the page shows at most. A shown image is held twice in the tab, four
// bytes a pixel each: the decoded ImageData and the canvas that draws it.
// 100 million pixels (an 11500x8700 scan) is 800 MB of that, about what a
// tab can have without the browser ending it; browsers draw no canvas
// wider or taller than 32767 pixels.
#pragma once

#include <stdint.h>

#include <string>

#include "hostcore/failure.h"

namespace ct::web {

constexpr int64_t kMaxPagePixels = 100'000'000;
constexpr int32_t kMaxPageSide = 32767;

// True when the page can show a width x height image; otherwise false with the
// refusal in *failure ("a 40000x30000 image (1200 million pixels) is more than
// this page shows: at most 100 million pixels, 32767 a side").
bool withinPageLimits(int32_t width, int32_t height, const std::string& name,
                      ct::client::Failure* failure);

} // namespace ct::web
