// SPDX-License-Identifier: MIT
// The row loops of the module and the colour library's pixel loop exist in
// several forms (portable, and wider-vector ones chosen at run time). A host
// only ever reaches the form its processor picks, so every form this
// processor runs is held here to a plain reference: for every length up to a
// few vectors and a long row, from every alignment, writing nothing past the
// end.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu/dispatch.h"
#include "module/codec/rows.h"
#include "platform/colour/clut.h"
#include "platform/colour/convert.h"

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

#if defined(CT_CPU_X86)
// The processor tests that choose the forms ask CPUID themselves: they must
// answer as the compiler's own probe does, or a form would run where its
// instructions are missing, or never run where they are there.
TEST(ProcessorTests, AnswerAsTheCompilersOwnProbe) {
    __builtin_cpu_init();
    EXPECT_EQ(ct::cpu::hasSse2(), __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(ct::cpu::hasSsse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(ct::cpu::hasSse41(), __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(ct::cpu::hasAvx2(), __builtin_cpu_supports("avx2") != 0);
}
#endif

TEST(RowLoopForms, EveryFormMatchesThePlainLoops) {
    size_t count = 0;
    const ct::codec::rows::Loops* forms = ct::codec::rows::supported(&count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(forms[0].name, "portable");
    EXPECT_EQ(ct::codec::rows::fastest().interleave, forms[count - 1].interleave);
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

// Keep inks: bytes 0 and 2 of every pixel change places, in place too.
TEST(ColourConvertForms, EveryFormReordersInksToCyanMagentaYellowBlack) {
    size_t count = 0;
    const ct::colour::ConvertForm* forms = ct::colour::availableConverts(&count);
    EXPECT_EQ(ct::colour::bestKeepInks(), forms[count - 1].keepInks);
    for (size_t f = 0; f < count; ++f) {
        SCOPED_TRACE(forms[f].name);
        for (size_t offset = 0; offset < 4; ++offset) {
            for (size_t n : lengths()) {
                const Bytes pixels = pattern(4 * n + kSlack, 9);
                const uint8_t* p = pixels.data() + offset;
                Output out(4 * n, (offset + 1) % 4);
                forms[f].keepInks(p, out.data(), n);
                ASSERT_TRUE(out.guardsIntact()) << "offset " << offset << ", pixels " << n;
                Bytes inPlace(p, p + 4 * n);
                forms[f].keepInks(inPlace.data(), inPlace.data(), n);
                for (size_t k = 0; k < n; ++k) {
                    const uint8_t want[4] = {p[4 * k + 2], p[4 * k + 1], p[4 * k], p[4 * k + 3]};
                    for (size_t c = 0; c < 4; ++c) {
                        ASSERT_EQ(out.data()[4 * k + c], want[c]) << k;
                        ASSERT_EQ(inPlace[4 * k + c], want[c]) << k;
                    }
                }
            }
        }
    }
}

// A colour table whose nodes are an affine function of the node position:
// tetrahedral and linear interpolation reproduce an affine function exactly,
// so every pixel must come out as that function of its bytes (within the
// rounding to 16 bits and then to 8). Every form must then agree with the
// portable one byte for byte, also on a rough table with steep differences.
std::unique_ptr<ct::colour::Clut> affineClut(double (*value)(size_t channel, const double* x)) {
    auto clut = std::make_unique<ct::colour::Clut>();
    EXPECT_TRUE(ct::colour::prepareClut(clut.get()));
    size_t node = 0;
    for (int32_t c = 0; c < ct::colour::kClutPoints; ++c) {
        for (int32_t m = 0; m < ct::colour::kClutPoints; ++m) {
            for (int32_t y = 0; y < ct::colour::kClutPoints; ++y) {
                for (int32_t k = 0; k < ct::colour::kClutPoints; ++k) {
                    const double x[4] = {c / 16.0, m / 16.0, y / 16.0, k / 16.0};
                    for (size_t channel = 0; channel < 3; ++channel) {
                        clut->nodes[node * 4 + channel] =
                            static_cast<uint16_t>(lround(value(channel, x)));
                    }
                    ++node;
                }
            }
        }
    }
    return clut;
}

double affine(size_t channel, const double* x) {
    // Cyan, magenta, yellow, black in [0, 1]: each channel falls with its own
    // mix of inks and stays within 0 .. 65535.
    const double weights[3][4] = {
        {0.55, 0.15, 0.05, 0.25}, {0.1, 0.6, 0.1, 0.2}, {0.05, 0.2, 0.5, 0.25}};
    double v = 65535.0;
    for (size_t i = 0; i < 4; ++i) {
        v -= 65535.0 * weights[channel][i] * x[i];
    }
    return v;
}

TEST(ColourClutForms, EveryFormInterpolatesAnAffineTableExactly) {
    const auto clut = affineClut(affine);
    size_t count = 0;
    const ct::colour::ClutForm* forms = ct::colour::availableCluts(&count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(forms[0].name, "portable");
    EXPECT_EQ(ct::colour::bestClut(), forms[count - 1].convert);
    const size_t pixels = 40000;
    Bytes source = pattern(4 * pixels, 3);
    // Runs of equal pixels, which a form may take a shortcut for.
    for (size_t i = 4 * 1000; i < 4 * 1100; ++i) {
        source[i] = source[i % 4 + 4 * 1000];
    }
    for (size_t f = 0; f < count; ++f) {
        SCOPED_TRACE(forms[f].name);
        Output out(4 * pixels, 1);
        forms[f].convert(*clut, source.data(), out.data(), pixels);
        ASSERT_TRUE(out.guardsIntact());
        for (size_t p = 0; p < pixels; ++p) {
            const uint8_t* px = &source[4 * p];
            // Yellow, magenta, cyan, black in the pixel; cyan first here.
            const double x[4] = {px[2] / 255.0, px[1] / 255.0, px[0] / 255.0, px[3] / 255.0};
            for (size_t channel = 0; channel < 3; ++channel) {
                const double want = affine(channel, x) / 257.0;
                const int got = out.data()[4 * p + 2 - channel];
                ASSERT_LE(fabs(got - want), 1.0) << "pixel " << p << " channel " << channel;
            }
            ASSERT_EQ(out.data()[4 * p + 3], 0);
        }
    }
}

double rough(size_t channel, const double* x) {
    // Steep and folded, the whole 16-bit range within a cell or two.
    const double t = x[0] * 3 + x[1] * 7 + x[2] * 11 + x[3] * 13 + static_cast<double>(channel);
    return 32767.5 + 32767.5 * sin(t * 9.0);
}

TEST(ColourClutForms, EveryFormGivesThePortableBytesOnARoughTable) {
    const auto clut = affineClut(rough);
    size_t count = 0;
    const ct::colour::ClutForm* forms = ct::colour::availableCluts(&count);
    const size_t pixels = 65536;
    const Bytes source = pattern(4 * pixels, 17);
    Bytes expected(4 * pixels);
    forms[0].convert(*clut, source.data(), expected.data(), pixels);
    for (size_t f = 1; f < count; ++f) {
        SCOPED_TRACE(forms[f].name);
        for (size_t offset = 0; offset < 4; ++offset) {
            Bytes shifted(4 * pixels + offset);
            memcpy(shifted.data() + offset, source.data(), source.size());
            Output out(4 * pixels, offset);
            forms[f].convert(*clut, shifted.data() + offset, out.data(), pixels);
            ASSERT_TRUE(out.guardsIntact());
            ASSERT_EQ(Bytes(out.data(), out.data() + 4 * pixels), expected) << "offset " << offset;
        }
    }
}

} // namespace
