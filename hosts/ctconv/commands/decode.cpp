// SPDX-License-Identifier: MIT
// Decoding: the host core's reader streams the module's rows into the output
// file's writer as they arrive, so nothing ever holds the whole image.
#include "base/format/ctformat.h"
#include "hostcore/reader.h"
#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/commands/orient.h"
#include "hosts/ctconv/commands/output.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/commands/progress.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

namespace {

// The rows of a load, into the output's writer.
class WriterSink : public ct::client::RowSink {
public:
    WriterSink(ImageWriter* writer, const std::string& output, ProgressFile* progress)
        : writer_(writer), output_(output), progress_(progress) {}

    bool begin(const ct::client::RowShape& shape, Failure*) override {
        bytesPerPixel_ = shape.bytesPerPixel;
        return true;
    }

    bool row(int32_t, const uint8_t* pixels, Failure* outcome) override {
        if (!writerRow(writer_, pixels, bytesPerPixel_)) {
            fail(outcome, output_, writer_->error);
            return false;
        }
        if (progress_ != nullptr) {
            progress_->advance(1);
        }
        return true;
    }

private:
    ImageWriter* writer_;
    const std::string& output_;
    ProgressFile* progress_;
    int32_t bytesPerPixel_ = 0;
};

// What a CMYK file's rows are and which profile the output carries: the
// inks with the CMYK profile when there is one (--keep-cmyk), or the RGB
// destination's profile of an ICC conversion. The device formula's RGB has
// no profile.
void describeColours(const ColourChoice& colour, WriterSettings* settings) {
    int32_t size = 0;
    int32_t isSrgb = 0;
    if (colour.keepCmyk) {
        settings->cmyk = true;
        if (colour.icc != nullptr &&
            colourSettingsCmykProfile(colour.icc, &settings->profile, &size) > 0) {
            settings->profileSize = static_cast<size_t>(size);
        }
    } else if (colour.icc != nullptr &&
               colourSettingsRgbProfile(colour.icc, &settings->profile, &size, &isSrgb) > 0) {
        settings->profileSize = static_cast<size_t>(size);
        settings->profileIsSrgb = isSrgb != 0;
        settings->intent = colour.intent;
    }
}

// The output's writer, from what the reader probed.
WriterSettings writerSettings(const ct::client::Reader& reader, const DecodeOptions& options) {
    WriterSettings settings;
    settings.width = reader.info().width;
    settings.height = reader.info().height;
    // The exact resolution of the header; none when it is unknown.
    if (reader.header().resolution.known()) {
        settings.resolution = reader.header().resolution;
    }
    settings.gray = reader.header().separations == 1;
    // The name, the scan direction (unless turned into the pixels) and the
    // units.
    const ct::client::HeaderFacts& facts = reader.header().facts;
    settings.facts.name = facts.name;
    settings.facts.centimetres = facts.units == ct::file::kUnitsMillimetres;
    const int orientation = facts.orientation();
    if (options.autoOrient) {
        if (orientationTransposes(orientation)) {
            std::swap(settings.width, settings.height);
        }
    } else if (orientation != 1) {
        settings.facts.orientation = orientation;
    }
    settings.compression = options.compression;
    if (reader.header().separations == CT_FILE_SEPARATIONS_CMYK) {
        describeColours(options.colour, &settings);
    }
    return settings;
}

} // namespace

Failure decodeFile(const Module& module, const std::string& input, const std::string& output,
                   const DecodeOptions& options, ProgressFile* rows) {
    const ImageFormat* format = outputFormat(output);
    if (format == nullptr) {
        return failure(output, unknownOutputWords());
    }
    Failure outcome;
    ct::client::Reader reader(module);
    ct::client::ReadLimits limits;
    limits.allowTruncated = options.allowTruncated;
    if (!reader.open(input, &outcome) || !reader.check(limits, &outcome)) {
        return outcome;
    }
    const int separations = reader.header().separations;
    if (format->writesGrayOnly && separations != 1) {
        return failure(input, "a ." + std::string(format->extensions[0]) +
                                  " output takes gray files; this file is " +
                                  (separations == CT_FILE_SEPARATIONS_CMYK ? "CMYK" : "RGB"));
    }

    Replacement file;
    if (!beginOutput(&file, output, input, &outcome)) {
        return outcome;
    }
    const int fd = file.openForWriting(&outcome);
    if (fd < 0) {
        return outcome;
    }
    ImageWriter writer;
    if (!writerOpen(&writer, *format, fd, writerSettings(reader, options))) {
        fail(&outcome, output, writer.error);
        file.discard(&outcome);
        return outcome;
    }
    if (rows != nullptr) {
        rows->start(reader.info().height);
    }
    WriterSink sink(&writer, output, rows);
    const int orientation = reader.header().facts.orientation();
    TurnedRows turned(&sink, orientation, input);
    const bool turn = options.autoOrient && orientation != 1;
    const bool loaded = turn ? reader.load(&turned, &outcome) && turned.flush(&outcome)
                             : reader.load(&sink, &outcome);
    if (!loaded) {
        writerAbort(&writer);
        file.discard(&outcome);
        return outcome;
    }
    if (!writerFinish(&writer)) {
        fail(&outcome, output, writer.error);
        file.discard(&outcome);
        return outcome;
    }
    file.commit(&outcome);
    return outcome;
}

} // namespace ctconv
