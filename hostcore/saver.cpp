// SPDX-License-Identifier: MIT
// The replacement of an output held as a scope guard, and a save whose rows
// come from a host's source.
#include "hostcore/saver.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "base/format/ctformat.h"
#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "hostcore/module.h"
#include "hostcore/system_files.h"
#include "platform/kernel/host_services/replace.h"

namespace ct::client {

namespace {

constexpr int32_t kBitsPerPixel = 24;
// Room for the temporary's path: a folder and a name at their limits. On
// Windows (a name of at most 255 UTF-16 units) the limits count UTF-16 units,
// which take up to three bytes each in the UTF-8 form the kernel is given.
#if defined(_WIN32)
constexpr size_t kMostTemporaryPath = 3 * (PATH_MAX + 255) + 2;
#else
constexpr size_t kMostTemporaryPath = PATH_MAX + NAME_MAX + 2;
#endif

std::string withReason(const char* what, int error) {
    return error != 0 ? std::string(what) + ": " + strerror(error) : std::string(what);
}

struct SaveJob {
    BitmapRecord bitmap{}; // hostData points back here
    RowSource* source = nullptr;
    Replacement* output = nullptr;
    std::string about; // the file the save's own failures are about
    Failure inputFailure;
    int32_t nextRow = 0;
    bool failed = false;
};

// The kernel's getBitmapRow lands here: the next row of the host's source.
void CT_CALL onSourceRow(BitmapRecord* bitmap, int32_t row, uint8_t* data, int32_t count) {
    SaveJob* job = static_cast<SaveJob*>(bitmap->hostData);
    const int64_t rowBytes = int64_t{3} * bitmap->width;
    if (data == nullptr || count <= 0) {
        return;
    }
    // Called from within the module: nothing may unwind through its frames.
    // An exception of the source fails the save as a false return does.
    try {
        if (!job->failed && (row != job->nextRow || count < rowBytes)) {
            job->failed = true;
            fail(&job->inputFailure, FailureKind::Failed, job->about,
                 "the module asked for rows out of order");
        }
        if (!job->failed && !job->source->row(row, data, &job->inputFailure)) {
            job->failed = true;
        }
    } catch (...) {
        job->failed = true;
        failOnException(&job->inputFailure, job->about);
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

Replacement::~Replacement() {
    discard(nullptr);
}

bool Replacement::begin(const std::string& name, Failure* failure) {
    discard(nullptr);
    int32_t error = 0;
    const int32_t how = replaceBegin(name.c_str(), &error);
    if (how == CT_REPLACE_FAILED) {
        return failSystem(failure, FailureKind::Create, name, "cannot create", error);
    }
    name_ = name;
    active_ = true;
    inPlace_ = how != CT_REPLACE_TEMPORARY;
    temporary_.clear();
    if (how == CT_REPLACE_TEMPORARY) {
        char path[kMostTemporaryPath];
        if (replaceTemporaryPath(name.c_str(), path, sizeof path) >= 0) {
            temporary_ = path;
        }
    }
    if (how == CT_REPLACE_IN_PLACE) {
        addNote(failure, name,
                "note: " + withReason("no temporary can be made beside it", error) +
                    "; it is overwritten in place, and a failure loses what it held");
    }
    return true;
}

std::string Replacement::writtenPath() const {
    return inPlace_ || temporary_.empty() ? name_ : temporary_;
}

int Replacement::openForWriting(Failure* failure) {
    if (!active_) {
        fail(failure, FailureKind::Create, name_, "cannot create");
        return -1;
    }
    int fd;
    if (inPlace_) {
        fd = ct::client::openForWriting(name_, true);
    } else {
        if (temporary_.empty()) {
            failSystem(failure, FailureKind::Create, name_, "cannot create", ENAMETOOLONG);
            return -1;
        }
        // The temporary exists: it is opened, never created, so that one a
        // signal removed is not made again. It is emptied only when it holds
        // something: on ext4 a truncation, even of an empty file, makes the
        // close write the whole file back on this thread (its guard for files
        // replaced by truncation), which cost a decode a third of its time.
        fd = ct::client::openForWriting(temporary_, false);
        if (fd >= 0) {
            const int64_t size = descriptorSize(fd);
            const int error = size < 0 ? errno : size != 0 ? emptyFile(fd) : 0;
            if (error != 0) {
                (void)closeDescriptor(fd);
                fd = -1;
                errno = error;
            }
        }
    }
    if (fd < 0) {
        const int error = errno;
        failSystem(failure, FailureKind::Create, name_, "cannot create", error);
    }
    return fd;
}

void Replacement::expectSize(int64_t bytes) {
    if (active_) {
        (void)replaceExpectSize(name_.c_str(), bytes);
    }
}

void Replacement::failWrites() {
    if (active_) {
        replaceFailWrites(name_.c_str());
    }
}

std::string Replacement::createWords() const {
    return withReason("cannot create", active_ ? replaceError(name_.c_str()) : 0);
}

std::string Replacement::writeWords() const {
    return withReason(kWriteFailedWords, active_ ? replaceError(name_.c_str()) : 0);
}

bool Replacement::commit(Failure* failure) {
    if (!active_) {
        return fail(failure, FailureKind::Create, name_, "cannot create");
    }
    active_ = false;
    int32_t error = 0;
    if (replaceCommit(name_.c_str(), &error) != 0) {
        return failSystem(failure, FailureKind::Create, name_, "cannot create", error);
    }
    return true;
}

void Replacement::discard(Failure* failure) {
    if (!active_) {
        return;
    }
    active_ = false;
    int32_t error = 0;
    if (replaceDiscard(name_.c_str(), &error) != 0 && failure != nullptr) {
        if (inPlace_) {
            addNote(failure, name_,
                    "note: " +
                        withReason("the partial file written in place cannot be removed", error));
        } else {
            addNote(failure, name_,
                    "note: " +
                        withReason(("the temporary " + temporary_ + " cannot be removed").c_str(),
                                   error));
        }
    }
}

bool saveImage(const Module& module, const std::string& name, int32_t width, int32_t height,
               RowSource* source, const SaveOptions& options, Failure* failure) {
    Replacement output;
    if (!output.begin(name, failure)) {
        return false;
    }
    return saveImage(module, &output, width, height, source, options, failure);
}

bool saveImage(const Module& module, Replacement* output, int32_t width, int32_t height,
               RowSource* source, const SaveOptions& options, Failure* failure) {
    const std::string& name = output->name();
    const std::string& about = options.input.empty() ? name : options.input;
    if (width <= 0 || height <= 0 || width > kMaxSaveWidth) {
        output->discard(failure);
        return fail(failure, FailureKind::Value, about,
                    width > kMaxSaveWidth ? "image too wide (" + std::to_string(width) + " pixels)"
                                          : std::string("image has no pixels"));
    }
    // A 24-bit bitmap whose rows come from the source: with a row source
    // registered, the kernel obtains no storage for it.
    SaveJob job;
    job.source = source;
    job.output = output;
    job.about = about;
    job.bitmap.rowSource = onSourceRow;
    job.bitmap.hostData = &job;
    initBitmap(&job.bitmap, job.bitmap.first, width, height, kBitsPerPixel);
    job.bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST; // rows are asked for top to bottom
    if (job.bitmap.bitsPerPixel != kBitsPerPixel || job.bitmap.width != width ||
        job.bitmap.height != height || !bitmapHasStorage(&job.bitmap)) {
        freeBitmap(&job.bitmap);
        output->discard(failure);
        return fail(failure, FailureKind::Memory, about, statusWords(CT_STATUS_NO_MEMORY));
    }

    // The module writes the header, then each row as three separation lines of
    // width bytes: width <= kMaxSaveWidth keeps the product within 64 bits.
    output->expectSize(ct::file::kPixelDataOffset +
                       int64_t{ct::file::kSavedSeparationCount} * width * height);

    SaveRequest request{};
    request.fileName = name.c_str(); // recorded in the header as given
    request.bitmap = &job.bitmap;
    request.prepareHook = prepare;
    request.restoreHook = restore;
    const FilterStatus status = module.save(&request);
    freeBitmap(&job.bitmap);

    // The input's failure comes first: it is what stopped the save.
    bool ok = true;
    if (job.failed) {
        failure->kind = job.inputFailure.kind;
        failure->file = job.inputFailure.file;
        failure->words = job.inputFailure.words;
        failure->systemError = job.inputFailure.systemError;
        failure->notes.insert(failure->notes.end(), job.inputFailure.notes.begin(),
                              job.inputFailure.notes.end());
        ok = false;
    } else if (status == CT_STATUS_CREATE_FAILED) {
        ok = fail(failure, FailureKind::Create, name, output->createWords(),
                  replaceError(name.c_str()));
    } else if (status == CT_STATUS_WRITE_FAILED) {
        ok = fail(failure, FailureKind::Write, name, output->writeWords(),
                  replaceError(name.c_str()));
    } else if (status != CT_STATUS_SUCCESS) {
        ok =
            fail(failure, status == CT_STATUS_NO_MEMORY ? FailureKind::Memory : FailureKind::Failed,
                 name, statusWords(status));
    } else if (job.nextRow != height) {
        ok = fail(failure, FailureKind::Failed, name,
                  "the module asked for " + std::to_string(job.nextRow) + " of " +
                      std::to_string(height) + " rows");
    }
    if (ok && options.finish) {
        ok = options.finish(output->writtenPath(), failure);
    }
    if (!ok) {
        output->discard(failure);
        return false;
    }
    return output->commit(failure);
}

} // namespace ct::client
