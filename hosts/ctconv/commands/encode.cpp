// SPDX-License-Identifier: MIT
// Encoding: the host core's saver asks for each row as the module's save
// needs it, and the row comes from the input file, so the image is never held
// whole, except one that --auto-orient turns and its reader cannot (a PNG's
// eXIf, a CT input's scan direction): that is read whole first, within
// --max-memory, and its rows handed out turned. The output is written to a
// hidden temporary (output.h); when the input fails, the save's further
// writes fail, so the save stops at its next row and the input's error is
// the one reported.
#include <new>
#include <vector>

#include "base/format/ctformat.h"
#include "hostcore/header_facts.h"
#include "hostcore/resolution.h"
#include "hostcore/save.h"
#include "hosts/ctconv/commands/host.h"
#include "hosts/ctconv/commands/orient.h"
#include "hosts/ctconv/commands/output.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/commands/progress.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

namespace {

// The input image's rows: blue, green, red pixels, or as the image stores them
// (gray bytes, CMYK inks) where the reader was asked for them.
class ReaderSource : public ct::client::RowSource {
public:
    ReaderSource(ImageReader* reader, const std::string& input, ProgressFile* progress)
        : reader_(reader), input_(input), progress_(progress) {}

    bool row(int32_t, uint8_t* pixels, Failure* outcome) override {
        if (!readerRow(reader_, pixels)) {
            fail(outcome, input_, reader_->error);
            return false;
        }
        if (progress_ != nullptr) {
            progress_->advance(1);
        }
        return true;
    }

private:
    ImageReader* reader_;
    const std::string& input_;
    ProgressFile* progress_;
};

// The rows of an image read whole, turned.
class TurnedSource : public ct::client::RowSource {
public:
    TurnedSource(const TurnedRows* turned, const std::string& input)
        : turned_(turned), input_(input) {}

    bool row(int32_t index, uint8_t* pixels, Failure* outcome) override {
        if (index < 0 || index >= turned_->turnedShape().height) {
            fail(outcome, input_, "more rows were asked for than the image has");
            return false;
        }
        turned_->turnedRow(static_cast<size_t>(index), pixels);
        return true;
    }

private:
    const TurnedRows* turned_;
    const std::string& input_;
};

// Reads every row of the input, as stored, into `turned`, refusing an image
// larger than --max-memory allows before any row is read.
bool holdTurned(ImageReader* reader, const std::string& input, int64_t maxMemory,
                ProgressFile* progress, TurnedRows* turned, Failure* outcome) {
    ct::client::RowShape shape;
    shape.width = reader->width;
    shape.height = reader->height;
    shape.bytesPerPixel = reader->samples;
    shape.separations = reader->samples == 1 ? 1 : reader->samples == 4 ? 4 : 3;
    turned->limitToMaxMemory(maxMemory);
    if (!turned->begin(shape, outcome)) {
        return false;
    }
    std::vector<uint8_t> row;
    try {
        row.resize(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.bytesPerPixel));
    } catch (const std::bad_alloc&) {
        return ct::client::fail(outcome, ct::client::FailureKind::Memory, input, "out of memory");
    }
    ReaderSource source(reader, input, progress);
    for (int32_t y = 0; y < shape.height; ++y) {
        if (!source.row(y, row.data(), outcome) || !turned->row(y, row.data(), outcome)) {
            return false;
        }
    }
    return true;
}

} // namespace

Failure encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, ProgressFile* rows) {
    Failure outcome;
    Replacement file;
    if (!beginOutput(&file, output, input, &outcome)) {
        return outcome;
    }
    ImageReader reader;
    ReaderSettings settings;
    settings.maxMemory = options.maxMemory;
    settings.colour = &options.colour; // CMYK TIFF is turned to RGB as it is read
    settings.keepGray = options.keepGray;
    settings.keepCmyk = options.keepCmyk;
    settings.keepOrientation = !options.autoOrient;
    settings.module = &module; // a Scitex CT input is read through it
    if (!readerOpen(&reader, input, settings)) {
        fail(&outcome, input, reader.error);
        file.discard(&outcome);
        return outcome;
    }
    if (!reader.note.empty()) {
        addNote(&outcome, input, "note: " + reader.note);
    }
    // --auto-orient: the rows turned as the input's orientation says. A TIFF
    // reader has turned them already (its facts give none); the others give
    // them as stored, turned here.
    const int turn = options.autoOrient ? reader.facts.orientation : 0;
    const bool turning = turn >= 2 && turn <= 8;
    if (options.autoOrient) {
        reader.facts.orientation = 0;
    }
    const bool transposed = turning && orientationTransposes(turn);
    const int32_t width = transposed ? reader.height : reader.width;
    const int32_t height = transposed ? reader.width : reader.height;
    auto refuse = [&](const std::string& words) {
        readerClose(&reader);
        fail(&outcome, input, words);
        file.discard(&outcome);
        return outcome;
    };
    if (Failure size; !ct::client::checkSaveSize(width, height, input, &size)) {
        return refuse(size.words);
    }
    // What the output keeps is known only once the input is read: --keep-gray
    // and --keep-cmyk each keep the kind of the inputs that have it (their
    // rows come as they are stored), and everything else is written RGB.
    const ct::client::SeparationKind kind = reader.samples == 1   ? ct::client::SeparationKind::Gray
                                            : reader.samples == 4 ? ct::client::SeparationKind::Cmyk
                                                                  : ct::client::SeparationKind::Rgb;

    // --resolution, else the input's own (to a hundredth of a pixel per inch).
    const Resolution resolution =
        options.resolution.known()
            ? options.resolution
            : ct::client::roundedResolution(reader.resolution.x, reader.resolution.y);

    // The name field: --name, else the input's own title (refused before
    // anything is written when the field cannot hold it).
    std::string name;
    std::string nameFault;
    const std::string& givenName = options.nameGiven ? options.name : reader.facts.name;
    if (!givenName.empty() && !ct::client::nameForField(givenName, &name, &nameFault)) {
        return refuse(options.nameGiven ? nameFault
                                        : nameFault + " (the input's title; give --name)");
    }
    // The scan direction: --orientation, else the input's own.
    const int orientation =
        options.orientation != 0 ? options.orientation : reader.facts.orientation;

    ReaderSource stored(&reader, input, rows);
    TurnedRows turned(nullptr, turn, input);
    TurnedSource turnedSource(&turned, input);
    if (rows != nullptr) {
        rows->start(height);
    }
    if (turning && !holdTurned(&reader, input, options.maxMemory, rows, &turned, &outcome)) {
        readerClose(&reader);
        file.discard(&outcome);
        return outcome;
    }
    ct::client::RowSource* source = &stored;
    if (turning) {
        source = &turnedSource;
    }
    ct::client::SavePlan plan;
    plan.kind = kind;
    plan.pad = options.pad;
    plan.resolution = resolution;
    plan.input = input;
    // The header holds Latin-1 bytes; the plan the name as the field takes it.
    plan.name = name;
    plan.units = reader.facts.centimetres && !options.resolution.known()
                     ? ct::file::kUnitsMillimetres
                     : ct::file::kUnitsInches;
    const int direction = ct::client::scanDirectionOfOrientation(orientation);
    plan.scanDirection = static_cast<uint8_t>(direction > 0 ? direction : 0);
    const bool saved = ct::client::saveCtFile(module, &file, width, height, plan, source, &outcome);
    readerClose(&reader);
    if (saved && !resolution.known()) {
        addNote(&outcome, output,
                "note: the input gives no resolution: the file has the module's fixed physical "
                "sizes (give one with --resolution)");
    }
    if (saved && width % 2 != 0 && !options.pad) {
        // Other readers of the format take each separation line of an odd
        // width to end in a pad byte; the module's saver writes none.
        addNote(&outcome, output,
                "note: the width " + std::to_string(width) +
                    " is odd: other readers of Scitex CT files (ImageMagick) expect a pad byte at "
                    "the end of each line, which --pad writes");
    }
    return outcome;
}

} // namespace ctconv
