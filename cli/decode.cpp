// Decoding: the module's rows go straight to the output file as they arrive.
// The bitmap is set up here, with no storage, so nothing ever holds the whole
// image.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cli/host.h"
#include "cli/images.h"
#include "cli/progress.h"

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

// The file the output is written to until it is complete: beside the output,
// so that the final rename stays on one file system.
int createTemporary(const std::string& output, std::string* temporary) {
    std::vector<char> name(output.begin(), output.end());
    const char suffix[] = ".ctconv-XXXXXX";
    name.insert(name.end(), suffix,
                suffix + sizeof suffix); // with the terminator
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        *temporary = name.data();
        fchmod(fd, static_cast<mode_t>(newFileMode()));
    }
    return fd;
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
        return failure(input, "image has no pixels (" + std::to_string(width) + "x" +
                                  std::to_string(height) + ")");
    }
    if (width > kMaxWidth) {
        return failure(input, "image too wide (" + std::to_string(width) + " pixels)");
    }
    // The pixel data the header promises, without pad bytes.
    const int64_t needed = int64_t{width} * height * probe.separations;
    if (probe.dataSize < needed && !options.allowTruncated) {
        return failure(input, "truncated pixel data: " + std::to_string(probe.dataSize) + " of " +
                                  std::to_string(needed) + " bytes");
    }

    std::string temporary;
    const int fd = createTemporary(output, &temporary);
    if (fd < 0) {
        return failure(output, std::string("cannot create: ") + strerror(errno));
    }
    DecodeJob job;
    WriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.resolution.x = probe.info.xResolution;
    settings.resolution.y = probe.info.yResolution;
    if (probe.separations == 4) {
        describeColours(options.colour, &settings);
    }
    if (!writerOpen(&job.writer, *format, fd, settings)) {
        unlink(temporary.c_str());
        return failure(output, job.writer.error);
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
        rows->start(input, height);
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

    Outcome outcome;
    if (status != CT_STATUS_SUCCESS) {
        outcome = failure(input, statusWords(status));
    } else if (job.failed) {
        outcome = failure(job.writer.error.empty() ? input : output, job.error);
    } else if (job.nextRow != height) {
        outcome = failure(input, "the module delivered " + std::to_string(job.nextRow) + " of " +
                                     std::to_string(height) + " rows");
    }
    if (!outcome.ok) {
        writerAbort(&job.writer);
        unlink(temporary.c_str());
        return outcome;
    }
    if (!writerFinish(&job.writer)) {
        unlink(temporary.c_str());
        return failure(output, job.writer.error);
    }
    if (rename(temporary.c_str(), output.c_str()) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        return failure(output, std::string("cannot create: ") + strerror(saved));
    }
    return Outcome{};
}

} // namespace ctconv
