// SPDX-License-Identifier: MIT
// The one save call, as a host meets it: whichever way the file is written
// (the module's save finished by the host core, or the host core's own
// writer), the header is the one the plan describes and the pixel data is laid
// out by the format's rules; a plan no file can hold is refused before
// anything is written; a failure leaves a file already under the name as it
// was and no temporary beside it.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "hostcore/save.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;
using ct::client::Failure;
using ct::client::SavePlan;
using ct::client::SeparationKind;

// A fixed image given row by row; fails at row `failAt`; counts the rows asked.
class ImageSource : public ct::client::RowSource {
public:
    ImageSource(Bytes image, size_t rowBytes, int32_t failAt = -1)
        : image_(std::move(image)), rowBytes_(rowBytes), failAt_(failAt) {}
    bool row(int32_t index, uint8_t* pixels, Failure* failure) override {
        ++asked;
        if (index == failAt_) {
            return ct::client::fail(failure, ct::client::FailureKind::Failed, "in.png",
                                    "damaged input");
        }
        memcpy(pixels, image_.data() + static_cast<size_t>(index) * rowBytes_, rowBytes_);
        return true;
    }
    int32_t asked = 0;

private:
    Bytes image_;
    size_t rowBytes_;
    int32_t failAt_;
};

size_t pixelBytes(SeparationKind kind) {
    return static_cast<size_t>(ct::client::sourcePixelBytes(kind));
}

// The pixel data the format gives for an image as a source holds it: each row
// as its separation lines (red, green, blue from blue-green-red pixels; gray
// as it is; 255 minus each of the cyan, magenta, yellow, black inks), a zero
// after each line of an odd width where padded.
Bytes expectedData(SeparationKind kind, const Bytes& image, int32_t width, int32_t height,
                   bool pad) {
    const size_t n = pixelBytes(kind);
    const size_t w = static_cast<size_t>(width);
    Bytes data;
    for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
        for (size_t s = 0; s < n; ++s) {
            for (size_t k = 0; k < w; ++k) {
                const uint8_t v =
                    image[(r * w + k) * n + (kind == SeparationKind::Rgb ? 2 - s : s)];
                data.push_back(kind == SeparationKind::Cmyk ? static_cast<uint8_t>(255 - v) : v);
            }
            if (pad && width % 2 != 0) {
                data.push_back(0);
            }
        }
    }
    return data;
}

SavePlan planOf(SeparationKind kind, bool pad, ct::client::Resolution resolution = {},
                std::string name = {}) {
    SavePlan plan;
    plan.kind = kind;
    plan.pad = pad;
    plan.resolution = resolution;
    plan.name = std::move(name);
    return plan;
}

class SaveCtFile : public HostTest {};

TEST_F(SaveCtFile, EveryPlanGivesItsHeaderAndTheFormatsPixelData) {
    const ct::client::Resolution dpi = ct::client::roundedResolution(300, 96.01);
    struct Case {
        SavePlan plan;
        int32_t width;
        uint8_t separations;
        uint8_t mask;
    };
    const Case cases[] = {
        // The module's save, finished by the host core.
        {planOf(SeparationKind::Rgb, false), 4, 3, 7},
        {planOf(SeparationKind::Rgb, false, dpi, "Scan 12"), 5, 3, 7},
        {planOf(SeparationKind::Rgb, true, dpi), 6, 3, 7}, // even: no pad byte to write
        // The host core's writer.
        {planOf(SeparationKind::Rgb, true, dpi, "padded"), 5, 3, 7},
        {planOf(SeparationKind::Gray, false, dpi, "gray"), 5, 1, 8},
        {planOf(SeparationKind::Gray, true), 3, 1, 8},
        {planOf(SeparationKind::Cmyk, false, dpi), 5, 4, 15},
        {planOf(SeparationKind::Cmyk, true, {}, "inks"), 1, 4, 15},
    };
    for (const Case& c : cases) {
        const int32_t height = 3;
        const std::string path = tempPath("out.sct");
        writeBytes(path, Bytes{'o', 'l', 'd'});
        const size_t rowBytes = static_cast<size_t>(c.width) * pixelBytes(c.plan.kind);
        const Bytes image = pattern(rowBytes * height, 7);
        ImageSource source(image, rowBytes);
        Failure failure;
        ASSERT_TRUE(
            ct::client::saveCtFile(module(), path, c.width, height, c.plan, &source, &failure))
            << about(failure);
        const Bytes bytes = readBytes(path);
        const std::string what = path + " " + std::to_string(c.width) + "x3 separations " +
                                 std::to_string(c.separations) + (c.plan.pad ? " padded" : "");
        ASSERT_GE(bytes.size(), 2048u) << what;

        // The header: the module's saver's, with the plan's separations, mask,
        // resolution (in inches) and name text.
        uint8_t header[2048];
        ct::file::buildHeader(c.plan.name.empty() ? path.c_str() : c.plan.name.c_str(), c.width,
                              height, c.separations, c.mask, header);
        ct::client::putResolution(header, c.width, height, c.plan.resolution);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2048), Bytes(header, header + 2048)) << what;
        if (c.plan.resolution.known()) {
            EXPECT_EQ(ct::client::resolutionText(ct::client::headerResolution(bytes.data())),
                      ct::client::resolutionText(c.plan.resolution))
                << what;
        }
        EXPECT_EQ(Bytes(bytes.begin() + 2048, bytes.end()),
                  expectedData(c.plan.kind, image, c.width, height, c.plan.pad))
            << what;
        EXPECT_EQ(source.asked, height) << what;
        EXPECT_EQ(folderEntries(folderOf(path)), std::vector<std::string>{"out.sct"}) << what;
    }
}

TEST_F(SaveCtFile, AFailureKeepsTheExistingFileAndLeavesNothing) {
    struct Case {
        SeparationKind kind;
        bool pad;
        int32_t width;
        int32_t height;
        int32_t failAt; // the source's failing row, or -1
        std::string words;
        int32_t asked; // rows the source was asked for
    };
    const Case cases[] = {
        {SeparationKind::Rgb, false, 4, 3, 1, "damaged input", 2},
        {SeparationKind::Rgb, true, 5, 3, 2, "damaged input", 3},
        {SeparationKind::Gray, false, 4, 3, 0, "damaged input", 1},
        {SeparationKind::Cmyk, true, 5, 3, 2, "damaged input", 3},
        // Refused before the first byte.
        {SeparationKind::Rgb, false, 0, 3, -1, "the image has no pixels (width 0, height 3)", 0},
        {SeparationKind::Gray, false, 3, -1, -1, "the image has no pixels (width 3, height -1)", 0},
        {SeparationKind::Cmyk, false, ct::client::kMaxSaveWidth + 1, 1, -1,
         "image too wide (" + std::to_string(ct::client::kMaxSaveWidth + 1) + " pixels)", 0},
    };
    for (const Case& c : cases) {
        const std::string path = tempPath("kept.sct");
        const Bytes old = {'o', 'l', 'd'};
        writeBytes(path, old);
        const size_t rowBytes =
            c.width > 0 && c.width < 100 ? static_cast<size_t>(c.width) * pixelBytes(c.kind) : 0;
        ImageSource source(pattern(rowBytes * 3, 3), rowBytes, c.failAt);
        SavePlan plan = planOf(c.kind, c.pad);
        plan.input = "in.png";
        Failure failure;
        EXPECT_FALSE(
            ct::client::saveCtFile(module(), path, c.width, c.height, plan, &source, &failure));
        EXPECT_EQ(failure.words, c.words);
        EXPECT_EQ(failure.file, "in.png") << "about the host's input";
        EXPECT_EQ(source.asked, c.asked) << c.words;
        EXPECT_EQ(readBytes(path), old);
        EXPECT_EQ(folderEntries(folderOf(path)), std::vector<std::string>{"kept.sct"});
    }
}

TEST_F(SaveCtFile, ABegunReplacementIsCommittedOrDiscarded) {
    const std::string path = tempPath("begun.sct");
    for (SeparationKind kind : {SeparationKind::Rgb, SeparationKind::Gray}) {
        writeBytes(path, Bytes{'o', 'l', 'd'});
        const size_t rowBytes = 2 * pixelBytes(kind);
        {
            ct::client::Replacement output;
            Failure failure;
            ASSERT_TRUE(output.begin(path, &failure));
            ImageSource failing(pattern(rowBytes * 2, 1), rowBytes, 1);
            EXPECT_FALSE(ct::client::saveCtFile(module(), &output, 2, 2, planOf(kind, false),
                                                &failing, &failure));
            EXPECT_EQ(readBytes(path), (Bytes{'o', 'l', 'd'}));
            EXPECT_EQ(folderEntries(folderOf(path)), std::vector<std::string>{"begun.sct"});
        }
        ct::client::Replacement output;
        Failure failure;
        ASSERT_TRUE(output.begin(path, &failure));
        ImageSource source(pattern(rowBytes * 2, 1), rowBytes);
        ASSERT_TRUE(
            ct::client::saveCtFile(module(), &output, 2, 2, planOf(kind, false), &source, &failure))
            << about(failure);
        EXPECT_EQ(readBytes(path).size(), 2048u + 2 * rowBytes);
    }
}

} // namespace
