// SPDX-License-Identifier: MIT
// Encoding: the saver asks the kernel for each row, and the kernel fetches it
// from the input file through the bitmap's row source, so the image is never
// held whole. The output is written to a hidden temporary (cli/commands/output.h); when
// the input fails, the kernel fails the save's further writes, so the save
// stops at its next row and the input's error is the one reported.
#include <string.h>

#include <algorithm>

#include "cli/commands/host.h"
#include "cli/commands/output.h"
#include "cli/commands/progress.h"
#include "cli/formats/images.h"

namespace ctconv {

namespace {

// The widest image whose 24-bit rows a 32-bit byte count still describes.
constexpr int32_t kMaxWidth = INT32_MAX / 3 - 4;
constexpr int32_t kBitsPerPixel = 24;

struct EncodeJob {
    BitmapRecord bitmap{}; // hostData points back here
    ImageReader reader;
    int32_t nextRow = 0;
    bool failed = false;
    std::string error;
    OutputFile* output = nullptr;
    Progress* progress = nullptr;
};

// The kernel's getBitmapRow lands here: the next row of the input, as blue,
// green, red pixels.
void CT_CALL onSourceRow(BitmapRecord* bitmap, int32_t row, uint8_t* data, int32_t count) {
    EncodeJob* job = static_cast<EncodeJob*>(bitmap->hostData);
    const int64_t rowBytes = int64_t{3} * bitmap->width;
    if (data == nullptr || count <= 0) {
        return;
    }
    if (!job->failed && (row != job->nextRow || count < rowBytes)) {
        job->failed = true;
        job->error = "the module asked for rows out of order";
    }
    if (!job->failed && !readerRow(&job->reader, data)) {
        job->failed = true;
        job->error = job->reader.error;
    }
    if (job->failed) {
        // The save's next write fails: it stops within this row.
        job->output->failWrites();
        memset(data, 0, static_cast<size_t>(count));
        return;
    }
    if (count > rowBytes) {
        memset(data + rowBytes, 0, static_cast<size_t>(count - rowBytes));
    }
    ++job->nextRow;
    if (job->progress != nullptr) {
        job->progress->advance(1);
    }
}

// The row buffer the saver fills through getBitmapRow: at least one stored
// row and at least three bytes a pixel.
int32_t CT_CALL prepare(BitmapRecord* bitmap, uint32_t*, uint32_t, void*, uint8_t** rowBuffer,
                        int32_t, uint32_t, uint32_t, uint32_t*) {
    const int32_t size = std::max(bitmap->bytesPerLine, 3 * bitmap->width);
    *rowBuffer = static_cast<uint8_t*>(allocate(size));
    return *rowBuffer != nullptr ? CT_STATUS_SUCCESS : CT_STATUS_NO_MEMORY;
}

void CT_CALL restore(BitmapRecord*, uint32_t*, void*, uint8_t** rowBuffer, uint32_t*) {
    release(*rowBuffer);
    *rowBuffer = nullptr;
}

} // namespace

Outcome encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, Progress* rows) {
    Outcome outcome;
    OutputFile file;
    if (!file.begin(output, input, &outcome)) {
        return outcome;
    }
    EncodeJob job;
    job.output = &file;
    ReaderSettings settings;
    settings.maxMemory = options.maxMemory;
    settings.colour = &options.colour; // CMYK TIFF is turned to RGB as it is read
    if (!readerOpen(&job.reader, input, settings)) {
        fail(&outcome, input, job.reader.error);
        file.discard(&outcome);
        return outcome;
    }
    if (!job.reader.note.empty()) {
        addNote(&outcome, input, "note: " + job.reader.note);
    }
    const int32_t width = job.reader.width;
    const int32_t height = job.reader.height;
    if (width <= 0 || height <= 0 || width > kMaxWidth) {
        readerClose(&job.reader);
        fail(&outcome, input,
             width > kMaxWidth ? "image too wide (" + std::to_string(width) + " pixels)"
                               : std::string("image has no pixels"));
        file.discard(&outcome);
        return outcome;
    }

    // A 24-bit bitmap whose rows come from the input: with a row source
    // registered, the kernel obtains no storage for it.
    job.bitmap.rowSource = onSourceRow;
    job.bitmap.hostData = &job;
    job.progress = rows;
    initBitmap(&job.bitmap, job.bitmap.first, width, height, kBitsPerPixel);
    job.bitmap.rowOrder =
        CT_ROW_ORDER_TOP_FIRST; // rows are asked for top to bottom, as the input gives them
    if (job.bitmap.bitsPerPixel != kBitsPerPixel || job.bitmap.width != width ||
        job.bitmap.height != height || !bitmapHasStorage(&job.bitmap)) {
        freeBitmap(&job.bitmap);
        readerClose(&job.reader);
        fail(&outcome, input, statusWords(CT_STATUS_NO_MEMORY));
        file.discard(&outcome);
        return outcome;
    }

    SaveRequest request{};
    request.fileName = output.c_str(); // recorded in the header as given
    request.bitmap = &job.bitmap;
    request.prepareHook = prepare;
    request.restoreHook = restore;
    if (rows != nullptr) {
        rows->start(printable(input), height);
    }
    const FilterStatus status = module.save(&request);
    if (rows != nullptr) {
        rows->finish();
    }
    freeBitmap(&job.bitmap);
    readerClose(&job.reader);

    // The input's failure comes first: it is what stopped the save.
    if (job.failed) {
        fail(&outcome, input, job.error);
    } else if (status == CT_STATUS_CREATE_FAILED) {
        fail(&outcome, output, file.createWords());
    } else if (status == CT_STATUS_WRITE_FAILED) {
        fail(&outcome, output, file.writeWords());
    } else if (status != CT_STATUS_SUCCESS) {
        fail(&outcome, input, statusWords(status));
    } else if (job.nextRow != height) {
        fail(&outcome, input,
             "the module asked for " + std::to_string(job.nextRow) + " of " +
                 std::to_string(height) + " rows");
    }
    if (!outcome.ok) {
        file.discard(&outcome);
        return outcome;
    }
    if (!file.commit(&outcome)) {
        return outcome;
    }
    if (width % 2 != 0) {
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
