// SPDX-License-Identifier: MIT
// Encoding: the host core's saver asks for each row as the module's save
// needs it, and the row comes from the input file, so the image is never held
// whole. The output is written to a hidden temporary (output.h); when the
// input fails, the save's further writes fail, so the save stops at its next
// row and the input's error is the one reported.
#include "cli/commands/host.h"
#include "cli/commands/output.h"
#include "cli/commands/printable.h"
#include "cli/commands/progress.h"
#include "cli/formats/images.h"
#include "client/saver.h"

namespace ctconv {

namespace {

// The input image's rows, as blue, green, red pixels.
class ReaderSource : public ct::client::RowSource {
public:
    ReaderSource(ImageReader* reader, const std::string& input, Progress* progress)
        : reader_(reader), input_(input), progress_(progress) {}

    bool row(int32_t, uint8_t* pixels, Outcome* outcome) override {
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
    Progress* progress_;
};

} // namespace

Outcome encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, Progress* rows) {
    Outcome outcome;
    OutputFile file;
    if (!beginOutput(&file, output, input, &outcome)) {
        return outcome;
    }
    ImageReader reader;
    ReaderSettings settings;
    settings.maxMemory = options.maxMemory;
    settings.colour = &options.colour; // CMYK TIFF is turned to RGB as it is read
    if (!readerOpen(&reader, input, settings)) {
        fail(&outcome, input, reader.error);
        file.discard(&outcome);
        return outcome;
    }
    if (!reader.note.empty()) {
        addNote(&outcome, input, "note: " + reader.note);
    }
    const int32_t width = reader.width;
    const int32_t height = reader.height;
    if (width <= 0 || height <= 0 || width > ct::client::kMaxSaveWidth) {
        readerClose(&reader);
        fail(&outcome, input,
             width > ct::client::kMaxSaveWidth
                 ? "image too wide (" + std::to_string(width) + " pixels)"
                 : std::string("image has no pixels"));
        file.discard(&outcome);
        return outcome;
    }

    ReaderSource source(&reader, input, rows);
    ct::client::SaveOptions save;
    save.input = input;
    if (rows != nullptr) {
        rows->start(printable(input), height);
    }
    const bool saved = ct::client::saveImage(module, &file, width, height, &source, save, &outcome);
    if (rows != nullptr) {
        rows->finish();
    }
    readerClose(&reader);
    if (saved && width % 2 != 0) {
        // Other readers of the format take each separation line of an odd
        // width to end in a pad byte; the module's saver writes none.
        addNote(&outcome, output,
                "note: the width " + std::to_string(width) +
                    " is odd: other readers of Scitex CT files expect a pad byte at the end "
                    "of each line, which the module does not write");
    }
    return outcome;
}

} // namespace ctconv
