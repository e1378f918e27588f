// SPDX-License-Identifier: MIT
// Decoding: the module's rows go straight to the output file as they arrive.
// The bitmap is set up here, with no storage, so nothing ever holds the whole
// image.
#include <algorithm>
#include <vector>

#include "cli/commands/host.h"
#include "cli/commands/output.h"
#include "cli/commands/progress.h"
#include "cli/formats/images.h"

namespace ctconv {

namespace {

// The widest image whose rows (width + 1 pixels of 4 bytes) a 32-bit byte
// count still describes.
constexpr int32_t kMaxWidth = INT32_MAX / 4 - 1;

struct DecodeJob {
    BitmapRecord bitmap{}; // hostData points back here
    ImageWriter writer;
    int32_t bytesPerPixel = 0;
    int32_t nextRow = 0;
    bool failed = false;
    std::string error;
    Progress* progress = nullptr;
};

// Every row reaches the output through here, whichever way the kernel or the
// module hands it over.
void deliver(DecodeJob* job, int32_t rowIndex, const uint8_t* row, int32_t available) {
    if (job->failed) {
        return; // the load cannot be stopped; later rows are dropped
    }
    const int64_t needed = int64_t{job->bytesPerPixel} * job->bitmap.width;
    if (rowIndex != job->nextRow || rowIndex >= job->bitmap.height || row == nullptr ||
        available < needed) {
        job->failed = true;
        job->error = "the module delivered rows out of order";
        return;
    }
    if (!writerRow(&job->writer, row, job->bytesPerPixel)) {
        job->failed = true;
        job->error = job->writer.error;
        return;
    }
    ++job->nextRow;
    if (job->progress != nullptr) {
        job->progress->advance(1);
    }
}

int32_t CT_CALL onRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t rowIndex,
                      int32_t rowCount, uint32_t) {
    DecodeJob* job = static_cast<DecodeJob*>(bitmap->hostData);
    for (int32_t i = 0; i < rowCount; ++i) {
        deliver(job, rowIndex + i, row + int64_t{i} * bitmap->bytesPerLine, bitmap->bytesPerLine);
    }
    return 1;
}

void CT_CALL onSinkRow(BitmapRecord* bitmap, int32_t row, const uint8_t* data, int32_t count) {
    deliver(static_cast<DecodeJob*>(bitmap->hostData), row, data, count);
}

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

// What a file cut short gives under --allow-truncated. The module takes the
// line length of a file shorter than its header needs to be width + 1 (the
// padded one), which is a guess: the rows it finds whole may be shifted.
std::string truncationWarning(int64_t dataSize, int32_t width, int32_t height, int separations) {
    const int64_t guessedRow = (int64_t{width} + 1) * separations;
    const int64_t whole = std::min<int64_t>(dataSize / guessedRow, height);
    const std::string rows =
        whole + 1 == height ? "row " + std::to_string(height)
                            : "rows " + std::to_string(whole + 1) + " to " + std::to_string(height);
    return "warning: the pixel data ends early: " + rows + " of " + std::to_string(height) +
           " are missing and come out black; the line length of a cut file is a guess (width "
           "+ 1, the module's rule for a short file), so the rows before may come out shifted";
}

} // namespace

Outcome decodeFile(const Module& module, const std::string& input, const std::string& output,
                   const DecodeOptions& options, Progress* rows) {
    const ImageFormat* format = outputFormat(output);
    if (format == nullptr) {
        return failure(output, unknownOutputWords());
    }
    Probe probe;
    if (Outcome probed = probeFile(module, input, &probe); !probed.ok) {
        return probed;
    }
    const int32_t width = probe.info.width;
    const int32_t height = probe.info.height;
    if (width <= 0 || height <= 0) {
        return failure(input, noPixelsWords(width, height));
    }
    if (width > kMaxWidth) {
        return failure(input, "image too wide (" + std::to_string(width) + " pixels)");
    }
    // The pixel data the header promises, without pad bytes.
    Outcome outcome;
    const int64_t needed = int64_t{width} * height * probe.separations;
    if (probe.dataSize < needed) {
        if (!options.allowTruncated) {
            return failure(input, "truncated pixel data: " + std::to_string(probe.dataSize) +
                                      " of " + std::to_string(needed) + " bytes");
        }
        addNote(&outcome, input,
                truncationWarning(probe.dataSize, width, height, probe.separations));
    }

    OutputFile file;
    if (!file.begin(output, input, &outcome)) {
        return outcome;
    }
    const int fd = file.open(&outcome);
    if (fd < 0) {
        return outcome;
    }
    DecodeJob job;
    WriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.resolution.x = probe.info.xResolution;
    settings.resolution.y = probe.info.yResolution;
    settings.compression = options.compression;
    if (probe.separations == 4) {
        describeColours(options.colour, &settings);
    }
    if (!writerOpen(&job.writer, *format, fd, settings)) {
        fail(&outcome, output, job.writer.error);
        return outcome; // the file is discarded with the OutputFile
    }

    // Set up here (bit 0), so the loader does not ask the kernel for storage:
    // rows of width + 1 pixels at most, 3 bytes each for RGB files and 4 (the
    // colour library's blue, green, red, 0) for CMYK files.
    job.bytesPerPixel = probe.separations == 4 ? 4 : 3;
    job.bitmap.width = width;
    job.bitmap.height = height;
    job.bitmap.bitsPerPixel = 8 * job.bytesPerPixel;
    job.bitmap.bytesPerLine = job.bytesPerPixel * (width + 1);
    job.bitmap.flags = CT_BITMAP_FLAG_SET_UP;
    job.bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
    job.bitmap.rowSink = onSinkRow;
    job.bitmap.hostData = &job;
    job.progress = rows;
    if (rows != nullptr) {
        rows->start(printable(input), height);
    }

    LoadRequest request{};
    request.fileName = input.c_str();
    request.bitmap = &job.bitmap;
    request.rowCallback = onRow;
    const FilterStatus status = module.load(&request);
    freeBitmap(&job.bitmap);
    if (rows != nullptr) {
        rows->finish();
    }

    if (status != CT_STATUS_SUCCESS) {
        fail(&outcome, input, refusalWords(input, status));
    } else if (job.failed) {
        fail(&outcome, job.writer.error.empty() ? input : output, job.error);
    } else if (job.nextRow != height) {
        fail(&outcome, input,
             "the module delivered " + std::to_string(job.nextRow) + " of " +
                 std::to_string(height) + " rows");
    }
    if (!outcome.ok) {
        writerAbort(&job.writer);
        file.discard(&outcome);
        return outcome;
    }
    if (!writerFinish(&job.writer)) {
        fail(&outcome, output, job.writer.error);
        file.discard(&outcome);
        return outcome;
    }
    file.commit(&outcome);
    return outcome;
}

} // namespace ctconv
