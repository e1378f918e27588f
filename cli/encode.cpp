// Encoding: the saver asks the kernel for each row, and the kernel fetches it
// from the input file through the bitmap's row source, so the image is never
// held whole.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cli/host.h"
#include "cli/images.h"
#include "cli/progress.h"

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
        memset(data, 0,
               static_cast<size_t>(count)); // the save goes on; its file is removed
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

// What a path holds, to tell afterwards whether a failed save touched it.
struct FileStamp {
    bool exists = false;
    struct stat info {};
};

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    stamp.exists = stat(path.c_str(), &stamp.info) == 0;
    return stamp;
}

bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.exists == b.exists &&
           (!a.exists ||
            (a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino &&
             a.info.st_size == b.info.st_size && a.info.st_mtim.tv_sec == b.info.st_mtim.tv_sec &&
             a.info.st_mtim.tv_nsec == b.info.st_mtim.tv_nsec));
}

} // namespace

Outcome encodeFile(const Module& module, const std::string& input, const std::string& output,
                   const EncodeOptions& options, Progress* rows) {
    // The module truncates the output before the input has been read: the
    // same file under both names would be destroyed.
    const FileStamp inputStamp = stampOf(input);
    const FileStamp outputStamp = stampOf(output);
    if (inputStamp.exists && outputStamp.exists &&
        inputStamp.info.st_dev == outputStamp.info.st_dev &&
        inputStamp.info.st_ino == outputStamp.info.st_ino) {
        return failure(output, "is the input file");
    }
    EncodeJob job;
    if (!readerOpen(&job.reader, input)) {
        return failure(input, job.reader.error);
    }
    // CMYK input is turned to RGB as it is read, through the setting its
    // profiles choose; one made from its own profile lives as long as the
    // reader.
    CtColourSettings* madeSetting = nullptr;
    if (job.reader.cmyk) {
        std::string why;
        const CtColourSettings* setting =
            encodeSetting(options.colour, job.reader.embeddedProfile, &madeSetting, &why);
        if (setting == nullptr) {
            readerClose(&job.reader);
            return failure(input, "its CMYK profile cannot be used: " + why);
        }
        readerConvertThrough(&job.reader, setting);
    }
    const std::unique_ptr<CtColourSettings, void (*)(CtColourSettings*)> madeGuard(
        madeSetting, [](CtColourSettings* s) { colourSettingsFree(s); });
    const int32_t width = job.reader.width;
    const int32_t height = job.reader.height;
    if (width <= 0 || height <= 0 || width > kMaxWidth) {
        readerClose(&job.reader);
        return failure(input, width > kMaxWidth
                                  ? "image too wide (" + std::to_string(width) + " pixels)"
                                  : std::string("image has no pixels"));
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
        return failure(input, statusWords(CT_STATUS_NO_MEMORY));
    }

    SaveRequest request{};
    request.fileName = output.c_str(); // recorded in the header as given
    request.bitmap = &job.bitmap;
    request.prepareHook = prepare;
    request.restoreHook = restore;
    const FileStamp before = stampOf(output);
    if (rows != nullptr) {
        rows->start(input, height);
    }
    const FilterStatus status = module.save(&request);
    if (rows != nullptr) {
        rows->finish();
    }
    freeBitmap(&job.bitmap);
    readerClose(&job.reader);

    Outcome outcome;
    if (status != CT_STATUS_SUCCESS) {
        const bool aboutOutput =
            status == CT_STATUS_CREATE_FAILED || status == CT_STATUS_WRITE_FAILED;
        outcome = failure(aboutOutput ? output : input, statusWords(status));
    } else if (job.failed) {
        outcome = failure(input, job.error);
    } else if (job.nextRow != height) {
        outcome = failure(input, "the module asked for " + std::to_string(job.nextRow) + " of " +
                                     std::to_string(height) + " rows");
    }
    if (!outcome.ok) {
        // Remove only what this save made or changed: a save that failed
        // before creating the file leaves a file that was there as it was.
        const FileStamp after = stampOf(output);
        if (after.exists && !sameFile(before, after) && S_ISREG(after.info.st_mode)) {
            unlink(output.c_str());
        }
    }
    return outcome;
}

} // namespace ctconv
