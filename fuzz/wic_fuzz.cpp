// SPDX-License-Identifier: MIT
// The WIC codec's decode core (hosts/wic/frame_core.h) over any bytes handed
// over as a stream, read in place through the kernel's stream loan, as the
// decoder's Initialize and CopyPixels use it. The oracle is the same core
// over a file of the same bytes, opened by name: the stream is opened and
// refused exactly where the file is (in the same words), and every
// rectangle, stride and scaled size taken from the input's last bytes gives
// what the file gives, byte for byte, or the same clean refusal, never a
// byte written outside what the rectangle covers. A stream that fails from
// some offset on, or whose size changes after it was opened, fails cleanly
// or gives the file's pixels. Every path gives back every kernel handle,
// block, bitmap, converter, descriptor and loan.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz/support.h"
#include "hosts/wic/frame_core.h"
#include "platform/kernel/host_services/lend.h"

using namespace ct::fuzz;
using ct::wic::CopyStatus;
using ct::wic::FrameCore;
using ct::wic::Rect;

namespace {

// The input as a stream: reads from `failFrom` on fail (those before it stop
// there); its size grows by one once `grown` is set.
struct InputStream {
    const uint8_t* data = nullptr;
    size_t length = 0;
    int64_t failFrom = -1;
    bool grown = false;

    static int32_t CT_CALL read(void* context, int64_t offset, void* buffer, int32_t count) {
        const InputStream& self = *static_cast<const InputStream*>(context);
        CT_FUZZ_REQUIRE(offset >= 0 && count > 0);
        if (self.failFrom >= 0 && offset >= self.failFrom) {
            return -1;
        }
        // A read stops short of where the stream fails, as at its end.
        const int64_t end =
            self.failFrom >= 0 ? std::min<int64_t>(self.failFrom, static_cast<int64_t>(self.length))
                               : static_cast<int64_t>(self.length);
        if (offset >= end) {
            return 0;
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, end - offset));
        memcpy(buffer, self.data + offset, n);
        return static_cast<int32_t>(n);
    }
    static int64_t CT_CALL sizeOf(void* context) {
        const InputStream& self = *static_cast<const InputStream*>(context);
        return static_cast<int64_t>(self.length) + (self.grown ? 1 : 0);
    }
};

constexpr LentStream kCalls = {InputStream::read, InputStream::sizeOf};
constexpr uint8_t kGuard = 0xa5;
constexpr uint64_t kMaxBuffer = uint64_t{1} << 24;

// One copy asked of both cores: a rectangle (or none), a stride and a buffer
// size, at the image's size or scaled.
struct Ask {
    bool whole;
    Rect rect;
    uint32_t stride;
    uint32_t size;
    int32_t width; // 0: the image's own size (copyPixels)
    int32_t height;
};

// The copy into a buffer one guard byte larger than its size says.
CopyStatus copy(FrameCore& core, const Ask& ask, std::vector<uint8_t>* out,
                ct::client::Failure* failure) {
    out->assign(static_cast<size_t>(ask.size) + 1, kGuard);
    const Rect* rect = ask.whole ? nullptr : &ask.rect;
    return ask.width == 0 ? core.copyPixels(rect, ask.stride, ask.size, out->data(), failure)
                          : core.copyScaled(ask.width, ask.height, rect, ask.stride, ask.size,
                                            out->data(), failure);
}

// The bytes of `out` the copy may have written: the rectangle's rows at the
// stride. Everything else must still be the guard.
void requireOnlyTheRectangleWritten(const std::vector<uint8_t>& out, const Rect& area,
                                    int64_t bytes, uint32_t stride) {
    const int64_t row = int64_t{area.width} * bytes;
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t at = static_cast<int64_t>(i);
        const int64_t line = at / stride;
        const bool inside = line < area.height && at % stride < row;
        if (!inside) {
            CT_FUZZ_REQUIRE(out[i] == kGuard);
        }
    }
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
    const std::string& path = scratchPath("wic.sct");
    writeScratch(path, data, size);
    const std::string name = path + ".stream"; // never a file on disk
    const Live before = Live::now();
    const int32_t descriptors = openDescriptors();
    const int last = size > 0 ? data[size - 1] : 0;
    const int second = size > 1 ? data[size - 2] : 0;
    const int third = size > 2 ? data[size - 3] : 0;

    InputStream stream;
    stream.data = data;
    stream.length = size;
    // One input in four has a stream that fails from some offset on, one in
    // eight one that grows once opened.
    const bool failing = (last & 3) == 1;
    const bool growing = (last & 7) == 2;
    if (failing) {
        stream.failFrom = static_cast<int64_t>(size) * second / 255;
    }
    {
        FrameCore byName(module());
        FrameCore lent(module());
        ct::client::Failure fileFailure;
        ct::client::Failure streamFailure;
        const bool fileOpened = byName.openFile(path, &fileFailure);
        const bool streamOpened = lent.openStream(name, kCalls, &stream, &streamFailure);
        if (!failing) {
            CT_FUZZ_REQUIRE(fileOpened == streamOpened);
        }
        if (!streamOpened) {
            CT_FUZZ_REQUIRE(streamFailure.failed() && !streamFailure.words.empty());
            if (!failing && !fileOpened) {
                CT_FUZZ_REQUIRE(streamFailure.words == fileFailure.words);
            }
        }
        if (fileOpened && streamOpened) {
            CT_FUZZ_REQUIRE(lent.width() == byName.width() && lent.height() == byName.height() &&
                            lent.gray() == byName.gray());
            stream.grown = growing;
            const int32_t width = byName.width();
            const int32_t height = byName.height();
            const int64_t bytes = byName.bytesPerPixel();
            // Sizes and rectangles from the input's last bytes, some of them
            // outside the image, strides short, exact and long, buffers short.
            const int32_t scaledWidth = 1 + third % std::max(width, 1);
            const int32_t scaledHeight = 1 + second % std::max(height, 1);
            const int32_t x = second % (width + 2) - 1;
            const int32_t y = third % (height + 2) - 1;
            const int32_t w = last % (width + 2);
            const int32_t h = (last >> 2) % (height + 2);
            const uint32_t exact = static_cast<uint32_t>(std::max(w, 0) * bytes);
            // A stride one short of the row, the row, or up to three more;
            // a buffer that just fits (at most kMaxBuffer: a larger one is
            // asked as that, and is refused as too small).
            const uint32_t stride = exact + static_cast<uint32_t>(third % 5) - (exact > 0 ? 1 : 0);
            const uint32_t fits = static_cast<uint32_t>(std::min<uint64_t>(
                uint64_t{stride} * static_cast<uint64_t>(std::max(h - 1, 0)) + exact, kMaxBuffer));
            const uint32_t wholeStride = static_cast<uint32_t>(width * bytes);
            const uint32_t wholeSize = wholeStride * static_cast<uint32_t>(height);
            const Ask asks[] = {
                {true, {}, wholeStride, wholeSize, 0, 0},
                {false, {x, y, w, h}, stride, fits, 0, 0},
                {false, {x, y, w, h}, stride, fits - (fits > 0 ? second & 1 : 0), 0, 0},
                {true, {}, wholeStride - 1, wholeSize, 0, 0},
                {false, {0, 0, 1, 1}, 3, 3, scaledWidth, scaledHeight},
                {false,
                 {0, scaledHeight - 1, scaledWidth, 1},
                 static_cast<uint32_t>(scaledWidth * bytes),
                 static_cast<uint32_t>(scaledWidth * bytes),
                 scaledWidth,
                 scaledHeight},
                {true,
                 {},
                 static_cast<uint32_t>(scaledWidth * bytes),
                 static_cast<uint32_t>(scaledWidth * bytes * scaledHeight),
                 scaledWidth,
                 scaledHeight},
                {true, {}, 64, 64 * 64, width + 1, 1},
            };
            for (const Ask& ask : asks) {
                std::vector<uint8_t> expected;
                std::vector<uint8_t> got;
                ct::client::Failure expectedFailure;
                ct::client::Failure gotFailure;
                const CopyStatus want = copy(byName, ask, &expected, &expectedFailure);
                const CopyStatus status = copy(lent, ask, &got, &gotFailure);
                if (status == CopyStatus::ReadFailed) {
                    CT_FUZZ_REQUIRE(gotFailure.failed() && !gotFailure.words.empty());
                    CT_FUZZ_REQUIRE(failing || growing || want == CopyStatus::ReadFailed);
                    if (growing) {
                        CT_FUZZ_REQUIRE(gotFailure.kind == ct::client::FailureKind::Changed);
                    }
                    for (const uint8_t byte : got) {
                        CT_FUZZ_REQUIRE(byte == kGuard);
                    }
                    continue;
                }
                CT_FUZZ_REQUIRE(status == want || (want == CopyStatus::ReadFailed && failing));
                if (status == CopyStatus::Copied) {
                    CT_FUZZ_REQUIRE(want == CopyStatus::Copied && got == expected);
                    const Rect area = ask.whole ? Rect{0, 0, ask.width == 0 ? width : ask.width,
                                                       ask.width == 0 ? height : ask.height}
                                                : ask.rect;
                    requireOnlyTheRectangleWritten(got, area, bytes, ask.stride);
                } else {
                    for (const uint8_t byte : got) {
                        CT_FUZZ_REQUIRE(byte == kGuard);
                    }
                    if (status != CopyStatus::Empty) {
                        CT_FUZZ_REQUIRE(ct::wic::copyWords(status)[0] != '\0');
                    }
                }
            }
        }
    }
    // The loans were given back: the name is not lent any more.
    CT_FUZZ_REQUIRE(openFile(name.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD) < 0);
    requireNothingLeft(before);
    CT_FUZZ_REQUIRE(descriptors < 0 || openDescriptors() == descriptors);
    return 0;
}
