// The row loops of the module and the colour library's pixel loop exist in
// several forms (portable, and wider-vector ones chosen at run time). A host
// only ever reaches the form its processor picks, so every form this
// processor runs is held here to a plain reference: for every length up to a
// few vectors and a long row, from every alignment, writing nothing past the
// end.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/rows.h"
#include "colour/convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kSlack = 64; // room for misalignment and the guard bytes

Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

std::vector<size_t> lengths() {
    std::vector<size_t> result;
    for (size_t n = 0; n <= 67; ++n) {
        result.push_back(n);
    }
    result.push_back(8001);
    return result;
}

// Output buffer of count bytes at offset, guard bytes all around.
struct Output {
    Bytes bytes;
    size_t offset;
    size_t count;
    Output(size_t count_, size_t offset_)
        : bytes(count_ + kSlack, kGuard), offset(offset_), count(count_) {}
    uint8_t* data() { return bytes.data() + offset; }
    bool guardsIntact() const {
        for (size_t i = 0; i < bytes.size(); ++i) {
            if ((i < offset || i >= offset + count) && bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
};

TEST(RowLoopForms, EveryFormMatchesThePlainLoops) {
    size_t count = 0;
    const ct::codec::rows::Loops* forms = ct::codec::rows::available(&count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(forms[0].name, "portable");
    EXPECT_EQ(ct::codec::rows::best().interleave, forms[count - 1].interleave);
    for (size_t f = 0; f < count; ++f) {
        const ct::codec::rows::Loops& form = forms[f];
        SCOPED_TRACE(form.name);
        for (size_t n : lengths()) {
            for (size_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE("pixels " + std::to_string(n) + ", offset " + std::to_string(offset));
                const Bytes s1 = pattern(n + kSlack, 1), s2 = pattern(n + kSlack, 2),
                            s3 = pattern(n + kSlack, 3), s4 = pattern(n + kSlack, 4);
                const uint8_t* a = s1.data() + offset;
                const uint8_t* b = s2.data() + offset;
                const uint8_t* c = s3.data() + offset;
                const uint8_t* d = s4.data() + offset;

                Output row(3 * n, offset);
                form.interleave(a, b, c, row.data(), n);
                EXPECT_TRUE(row.guardsIntact());
                for (size_t k = 0; k < n; ++k) {
                    ASSERT_EQ(row.data()[3 * k], c[k]) << k;
                    ASSERT_EQ(row.data()[3 * k + 1], b[k]) << k;
                    ASSERT_EQ(row.data()[3 * k + 2], a[k]) << k;
                }

                Output source(4 * n, offset);
                form.pack(a, b, c, d, source.data(), n);
                EXPECT_TRUE(source.guardsIntact());
                for (size_t k = 0; k < n; ++k) {
                    ASSERT_EQ(source.data()[4 * k], 255 - c[k]) << k;
                    ASSERT_EQ(source.data()[4 * k + 1], 255 - b[k]) << k;
                    ASSERT_EQ(source.data()[4 * k + 2], 255 - a[k]) << k;
                    ASSERT_EQ(source.data()[4 * k + 3], 255 - d[k]) << k;
                }

                const Bytes pixels = pattern(3 * n + kSlack, 5);
                const uint8_t* p = pixels.data() + offset;
                Output first(n, offset), second(n, (offset + 1) % 4), third(n, (offset + 2) % 4);
                form.split(p, first.data(), second.data(), third.data(), n);
                EXPECT_TRUE(first.guardsIntact() && second.guardsIntact() && third.guardsIntact());
                for (size_t k = 0; k < n; ++k) {
                    ASSERT_EQ(first.data()[k], p[3 * k]) << k;
                    ASSERT_EQ(second.data()[k], p[3 * k + 1]) << k;
                    ASSERT_EQ(third.data()[k], p[3 * k + 2]) << k;
                }
            }
        }
    }
}

// Every ink and black pair, in every channel, from every alignment, against
// (x * y + 127) / 255 with a division.
TEST(ColourConvertForms, EveryFormGivesTheDividedResultForEveryPair) {
    size_t count = 0;
    const ct::colour::ConvertForm* forms = ct::colour::availableConverts(&count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(forms[0].name, "portable");
    EXPECT_EQ(ct::colour::bestConvert(), forms[count - 1].convert);
    // Pixel (ink, black) holds ink in one channel and rotating neighbours in
    // the other two, so that each channel sees every pair.
    const size_t pixels = 256 * 256;
    Bytes source(4 * pixels + kSlack);
    for (size_t f = 0; f < count; ++f) {
        SCOPED_TRACE(forms[f].name);
        for (size_t offset = 0; offset < 4; ++offset) {
            uint8_t* s = source.data() + offset;
            for (size_t i = 0; i < pixels; ++i) {
                const uint8_t ink = static_cast<uint8_t>(i >> 8);
                s[4 * i] = ink;
                s[4 * i + 1] = static_cast<uint8_t>(ink + 85);
                s[4 * i + 2] = static_cast<uint8_t>(ink + 170);
                s[4 * i + 3] = static_cast<uint8_t>(i);
            }
            for (size_t n : {pixels, size_t{0}, size_t{1}, size_t{7}, size_t{33}}) {
                Output out(4 * n, (offset + 3) % 4);
                forms[f].convert(s, out.data(), n);
                ASSERT_TRUE(out.guardsIntact()) << "offset " << offset << ", pixels " << n;
                for (size_t i = 0; i < n; ++i) {
                    const uint32_t paper = 255u - s[4 * i + 3];
                    for (size_t c = 0; c < 3; ++c) {
                        const uint32_t want = ((255u - s[4 * i + c]) * paper + 127u) / 255u;
                        ASSERT_EQ(out.data()[4 * i + c], want)
                            << "ink " << int(s[4 * i + c]) << ", black " << int(s[4 * i + 3])
                            << ", channel " << c << ", offset " << offset;
                    }
                    ASSERT_EQ(out.data()[4 * i + 3], 0) << i;
                }
            }
        }
    }
}

} // namespace
