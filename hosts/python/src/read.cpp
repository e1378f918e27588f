// SPDX-License-Identifier: MIT
// Reading into NumPy arrays.
#include "read.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/format/ctfile.h"
#include "failures.h"
#include "hostcore/colour_scope.h"
#include "hostcore/header_facts.h"
#include "hostcore/pixels.h"
#include "hostcore/planes.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"
#include "hostcore/words.h"
#include "platform/colour/settings.h"
#include "test_hold.h"

namespace ctpy {

namespace {

using ct::client::fail;
using ct::client::failSystem;

enum class RowLayout {
    Bgr,  // RGB files: blue, green, red
    Bgr0, // CMYK files converted: blue, green, red, 0
    Cmyk, // CMYK files with the inks kept: cyan, magenta, yellow, black
    Gray, // gray (one-separation) files: one byte a pixel
};

// The loaded rows into the array, made before the load at the probed size
// (the reader guarantees the rows are of that size, or fails the file).
class ArraySink : public ct::client::RowSink {
public:
    ArraySink(uint8_t* pixels, int32_t channels, RowLayout layout)
        : pixels_(pixels), channels_(channels), layout_(layout) {}

    bool begin(const ct::client::RowShape& shape, Failure*) override {
        width_ = static_cast<size_t>(shape.width);
        return true;
    }

    bool row(int32_t index, const uint8_t* row, Failure*) override {
#if CTFILTER_TEST_HOLD
        holdPoint(&held_);
#endif
        const size_t width = width_;
        uint8_t* out = pixels_ + static_cast<size_t>(index) * width * channels_;
        switch (layout_) {
        case RowLayout::Bgr:
            ct::client::swapRedBlue(row, out, width);
            break;
        case RowLayout::Bgr0:
            ct::client::swapRedBlueDropFourth(row, out, width);
            break;
        case RowLayout::Cmyk:
            memcpy(out, row, 4 * width);
            break;
        case RowLayout::Gray:
            memcpy(out, row, width);
            break;
        }
        return true;
    }

private:
    uint8_t* pixels_;
    int32_t channels_;
    RowLayout layout_;
    size_t width_ = 0;
#if CTFILTER_TEST_HOLD
    bool held_ = false;
#endif
};

// The loaded rows straight into an image's own rows of four bytes a pixel
// (Pillow's "RGB", whose fourth byte is 255, and "CMYK"), given as the table
// of row addresses the image keeps. The image is of the probed size
// (readIntoRows checks), and the reader hands over rows of that size only.
class RowTableSink : public ct::client::RowSink {
public:
    RowTableSink(uint8_t* const* rows, RowLayout layout) : rows_(rows), layout_(layout) {}

    bool begin(const ct::client::RowShape& shape, Failure*) override {
        width_ = static_cast<size_t>(shape.width);
        return true;
    }

    bool row(int32_t index, const uint8_t* row, Failure*) override {
        uint8_t* out = rows_[index];
        const size_t width = width_;
        switch (layout_) {
        case RowLayout::Bgr:
            ct::client::swapRedBlueAddFourth(row, out, width);
            break;
        case RowLayout::Bgr0:
            ct::client::swapRedBlueSetFourth(row, out, width);
            break;
        case RowLayout::Cmyk:
            memcpy(out, row, 4 * width);
            break;
        case RowLayout::Gray:
            break; // never: a gray file is refused before the load (readIntoRows)
        }
        return true;
    }

private:
    uint8_t* const* rows_;
    RowLayout layout_;
    size_t width_ = 0;
};

struct ColourSettings {
    CtColourSettings* settings = nullptr;
    ColourSettings() = default;
    ColourSettings(const ColourSettings&) = delete;
    ColourSettings& operator=(const ColourSettings&) = delete;
    ~ColourSettings() { colourSettingsFree(settings); }
};

// A profile file must be there and be a regular file before the colour
// library reads it: its reasons for refusing one are then about its content.
bool checkProfile(const std::string& profile, Failure* failure) {
    if (!ct::client::checkRegularFile(profile, failure, FailureKind::Value)) {
        return false;
    }
    const int fd = ::open(profile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return failSystem(failure, FailureKind::Open, profile, "cannot open", errno);
    }
    ::close(fd);
    return true;
}

// The colour settings of a read, made before any file is touched; a profile
// that cannot be used is refused in words.
bool makeSettings(const ReadOptions& options, ColourSettings* out, Failure* failure) {
    if (options.keepCmyk) {
        out->settings = colourSettingsKeepInks();
    } else if (options.haveCmykProfile) {
        if (!checkProfile(options.cmykProfile, failure) ||
            (options.haveRgbProfile && !checkProfile(options.rgbProfile, failure))) {
            return false;
        }
        char reason[512] = {};
        out->settings = colourSettingsIcc(
            options.cmykProfile.c_str(),
            options.haveRgbProfile ? options.rgbProfile.c_str() : nullptr, options.intent,
            options.bpc ? 1 : 0, reason, static_cast<int32_t>(sizeof reason));
        if (out->settings == nullptr) {
            // The colour library's reason names the profile it is about.
            return reason[0] != '\0' ? fail(failure, FailureKind::Value, std::string(), reason)
                                     : fail(failure, FailureKind::Value, options.cmykProfile,
                                            "the profiles cannot be used");
        }
    } else {
        out->settings = colourSettingsDevice();
    }
    if (out->settings == nullptr) {
        return fail(failure, FailureKind::Memory, std::string(), "out of memory");
    }
    return true;
}

// The colour settings made, the file opened and checked: the steps of every
// read before its load.
bool openChecked(const ReadOptions& options, ColourSettings* settings, ct::client::Reader* reader,
                 const std::string& path, Failure* failure) {
    ct::client::ReadLimits limits;
    limits.allowTruncated = options.allowTruncated;
    return makeSettings(options, settings, failure) && reader->open(path, failure) &&
           reader->check(limits, failure);
}

ct::client::PreviewRequest previewOf(const ReadOptions& options) {
    ct::client::PreviewRequest request;
    request.width = options.sizeWidth;
    request.height = options.sizeHeight;
    request.exact = options.exactSize;
    return request;
}

// Whether the options ask for the whole image rather than a preview.
bool wholeImage(const ReadOptions& options) {
    return options.sizeWidth == 0 && options.sizeHeight == 0;
}

// The rows of the whole image, or of the preview the options ask for.
bool loadAsked(ct::client::Reader* reader, const ReadOptions& options, ct::client::RowSink* sink,
               Failure* failure) {
    if (wholeImage(options)) {
        return reader->load(sink, failure);
    }
    return ct::client::readPreview(reader, previewOf(options), sink, failure);
}

// The shape the rows of loadAsked() take.
ct::client::RowShape askedShape(const ct::client::Reader& reader, const ReadOptions& options) {
    ct::client::RowShape shape = reader.shape();
    const ct::client::PreviewSize size =
        ct::client::previewSize(shape.width, shape.height, previewOf(options));
    shape.width = size.width;
    shape.height = size.height;
    return shape;
}

RowLayout layoutFor(const ct::client::RowShape& shape, const ReadOptions& options) {
    const bool cmyk = shape.separations == CT_FILE_SEPARATIONS_CMYK;
    if (shape.separations == 1) {
        return RowLayout::Gray;
    }
    return !cmyk ? RowLayout::Bgr : options.keepCmyk ? RowLayout::Cmyk : RowLayout::Bgr0;
}

} // namespace

py::tuple probeImage(const ct::client::Module& module, const std::string& path) {
    ct::client::Reader reader(module);
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        if (reader.open(path, &failure)) {
            reader.checkPixels(&failure);
        }
    }
    if (failure) {
        raise(failure);
    }
    const FileInformation& info = reader.info();
    // The exact resolution (the probe's truncates), None when unknown.
    const ct::client::Resolution& resolution = reader.header().resolution;
    if (!resolution.known()) {
        return py::make_tuple(info.width, info.height, reader.header().separations, py::none(),
                              py::none());
    }
    return py::make_tuple(info.width, info.height, reader.header().separations, resolution.x,
                          resolution.y);
}

py::tuple probeFacts(const ct::client::Module& module, const std::string& path) {
    ct::client::Reader reader(module);
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        reader.open(path, &failure);
    }
    if (failure) {
        raise(failure);
    }
    warnNotes(failure); // an unknown scan direction
    const ct::client::HeaderFacts& facts = reader.header().facts;
    return py::make_tuple(py::str(facts.name), facts.orientation(),
                          ct::client::unitsWords(facts.units));
}

py::array readImage(const ct::client::Module& module, const std::string& path,
                    const ReadOptions& options) {
    ColourSettings settings;
    ct::client::Reader reader(module);
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        // No array is made larger than what the file holds.
        openChecked(options, &settings, &reader, path, &failure);
    }
    if (failure) {
        raise(failure);
    }

    const ct::client::RowShape shape = askedShape(reader, options);
    const RowLayout layout = layoutFor(shape, options);
    const bool gray = layout == RowLayout::Gray;
    const int32_t channels = layout == RowLayout::Cmyk ? 4 : gray ? 1 : 3;
    // Gray images are (height, width), the others (height, width, channels).
    std::vector<py::ssize_t> dimensions = {static_cast<py::ssize_t>(shape.height),
                                           static_cast<py::ssize_t>(shape.width)};
    if (!gray) {
        dimensions.push_back(static_cast<py::ssize_t>(channels));
    }
    py::array_t<uint8_t, py::array::c_style> pixels(dimensions);
    // A whole RGB file is read by the host core straight into the array (the
    // module's pixels, without its rows' copy and channel turn).
    if (wholeImage(options) && layout == RowLayout::Bgr && ct::client::readsPlanes(reader)) {
        py::gil_scoped_release unlocked;
#if CTFILTER_TEST_HOLD
        bool held = false;
        holdPoint(&held);
#endif
        ct::client::readPlanes(&reader, pixels.mutable_data(), &failure);
    } else {
        ArraySink sink(pixels.mutable_data(), channels, layout);
        py::gil_scoped_release unlocked;
        ct::client::ColourScope colour(settings.settings);
        loadAsked(&reader, options, &sink, &failure);
    }
    warnNotes(failure);
    if (failure) {
        raise(failure);
    }
    return pixels;
}

void readIntoRows(const ct::client::Module& module, const std::string& path,
                  const ReadOptions& options, uint8_t* const* rows, int32_t width, int32_t height) {
    ColourSettings settings;
    ct::client::Reader reader(module);
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        if (openChecked(options, &settings, &reader, path, &failure)) {
            const ct::client::RowShape shape = askedShape(reader, options);
            const RowLayout layout = layoutFor(shape, options);
            // Inks only into an image of inks (options.keepCmyk), colours
            // only into one of colours, never one byte a pixel into rows of
            // four, and only rows of the image's size: a file opened as
            // another kind or size has been replaced.
            if (layout == RowLayout::Gray || (layout == RowLayout::Cmyk) != options.keepCmyk ||
                shape.width != width || shape.height != height) {
                fail(&failure, FailureKind::Changed, path, ct::client::kChangedWords);
            } else {
                RowTableSink sink(rows, layout);
                ct::client::ColourScope colour(settings.settings);
                loadAsked(&reader, options, &sink, &failure);
            }
        }
    }
    warnNotes(failure);
    if (failure) {
        raise(failure);
    }
}

} // namespace ctpy
