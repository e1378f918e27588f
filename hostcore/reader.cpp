// SPDX-License-Identifier: MIT
// The reader: the file opened once and lent to the module, the probe, the
// host's own look at the header, and the load streamed into a host's sink.
#include "hostcore/reader.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <new>

#include "base/format/ctformat.h"
#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "hostcore/separations.h"
#include "hostcore/system_files.h"
#include "hostcore/words.h"
#include "platform/kernel/host_services/lend.h"

namespace ct::client {

namespace {

using ct::file::kHeaderSize;

constexpr int32_t kOpenForReading = CT_O_BINARY | CT_O_RDONLY;

// The bytes a pixel of a delivered row takes: RGB files come as blue, green,
// red; CMYK files as four bytes (the colour library's blue, green, red, 0, or
// the inks).
int32_t rowPixelBytes(int32_t separations) {
    if (separations == ct::file::kSeparationsGray) {
        return 1; // gray files, read by the host core: one byte a pixel
    }
    return separations == ct::file::kSeparationsCmyk ? 4 : 3;
}

// The whole header of the open file, and how many of its bytes the file
// holds; bytes past its end are zero. A read that fails sets *error.
size_t readHeader(const ReadSource& source, uint8_t* header, int* error) {
    memset(header, 0, static_cast<size_t>(kHeaderSize));
    return readAt(source, header, static_cast<size_t>(kHeaderSize), 0, error);
}

// The words of a file cut short under ReadLimits::allowTruncated. The module
// takes the line length of a file shorter than its header needs to be width
// + 1 (the padded one), which is a guess: the rows it finds whole may be
// shifted.
std::string truncationWarning(int64_t dataSize, int32_t width, int32_t height, int separations) {
    const int64_t guessedRow = (int64_t{width} + 1) * separations;
    const int64_t whole = std::min<int64_t>(std::max<int64_t>(dataSize, 0) / guessedRow, height);
    const std::string rows =
        whole + 1 == height ? "row " + std::to_string(height)
                            : "rows " + std::to_string(whole + 1) + " to " + std::to_string(height);
    return "warning: the pixel data ends early: " + rows + " of " + std::to_string(height) +
           " are missing and come out black; the line length of a cut file is a guess (width "
           "+ 1, the module's rule for a short file), so the rows before may come out shifted";
}

// A kernel handle, closed on every path.
struct KernelFile {
    int32_t handle = -1;
    ~KernelFile() {
        if (handle >= 0) {
            closeFile(handle);
        }
    }
};

} // namespace

// The calls a stream is lent to the module with: the host's, a failure noted.
struct ReaderStreamCalls {
    static int32_t CT_CALL read(void* context, int64_t offset, void* buffer, int32_t count) {
        auto* reads = static_cast<Reader::LentReads*>(context);
        const ReadSource& source = *reads->source;
        const int32_t n = source.stream.read(source.context, offset, buffer, count);
        if (n < 0 || n > count) {
            reads->failed.store(true);
            return -1;
        }
        return n;
    }
    static int64_t CT_CALL size(void* context) {
        auto* reads = static_cast<Reader::LentReads*>(context);
        return reads->source->stream.size(reads->source->context);
    }
};

namespace {

constexpr LentStream kLentCalls = {ReaderStreamCalls::read, ReaderStreamCalls::size};

// A file opened by name as its probe reads it: its first bytes, read once
// by the host core, and past them the descriptor.
struct ProbedFile {
    int descriptor = -1;
    const uint8_t* bytes = nullptr;
    size_t length = 0;  // of bytes
    bool ended = false; // the file ends within them
    int64_t size = 0;
};

int32_t CT_CALL probedRead(void* context, int64_t offset, void* buffer, int32_t count) {
    const ProbedFile& file = *static_cast<const ProbedFile*>(context);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    if (offset < static_cast<int64_t>(file.length)) {
        got = std::min(static_cast<size_t>(count), file.length - static_cast<size_t>(offset));
        memcpy(out, file.bytes + offset, got);
    }
    if (got == static_cast<size_t>(count) || file.ended) {
        return static_cast<int32_t>(got);
    }
    int error = 0;
    got += readAt(file.descriptor, out + got, static_cast<size_t>(count) - got,
                  offset + static_cast<int64_t>(got), &error);
    return error != 0 ? -1 : static_cast<int32_t>(got);
}

int64_t CT_CALL probedSize(void* context) {
    return static_cast<const ProbedFile*>(context)->size;
}

constexpr LentStream kProbedCalls = {probedRead, probedSize};

// The file (its descriptor or its stream, through `reads`) lent under its
// name for as long as this lives.
struct Loan {
    const std::string& name;
    bool lent;
    Loan(const std::string& path, const ReadSource& source, void* reads)
        : name(path), lent((source.isStream() ? lendStream(path.c_str(), &kLentCalls, reads)
                                              : lendFile(path.c_str(), source.descriptor)) == 0) {}
    ~Loan() {
        if (lent) {
            lendEnd(name.c_str());
        }
    }
};

// The module's refusal of the open file, in words, from its header's bytes
// and its size.
std::string refusalOf(const ReadSource& source, FilterStatus status, int64_t fileSize) {
    if (status != CT_STATUS_BAD_FORMAT && status != CT_STATUS_READ_FAILED) {
        return statusWords(status);
    }
    uint8_t header[kRefusalHeaderBytes] = {};
    int error = 0;
    const size_t got = readAt(source, header, sizeof header, 0, &error);
    return refusalWords(status, header, got, fileSize);
}

FailureKind kindOf(FilterStatus status) {
    switch (status) {
    case CT_STATUS_NO_MEMORY:
        return FailureKind::Memory;
    case CT_STATUS_OPEN_FAILED:
        return FailureKind::Open;
    case CT_STATUS_CONVERT_FAILED:
        return FailureKind::Failed;
    default:
        return FailureKind::Format;
    }
}

// One load: the record the loader sets up, what was probed, and the sink.
struct LoadJob {
    BitmapRecord bitmap{}; // hostData points back here
    RowShape probed;
    int32_t bitsPerPixel = 0; // the probed file's
    RowSink* sink = nullptr;
    Failure* failure = nullptr;
    std::string path;
    int32_t nextRow = 0;
    bool begun = false;
    bool failed = false;
};

// The record the loader set up describes the probed file, or the file changed.
bool sameShape(const LoadJob& job) {
    return job.bitmap.width == job.probed.width && job.bitmap.height == job.probed.height &&
           job.bitmap.bitsPerPixel == job.bitsPerPixel &&
           int64_t{job.bitmap.bytesPerLine} >= int64_t{job.probed.width} * job.probed.bytesPerPixel;
}

void deliver(LoadJob* job, int32_t index, const uint8_t* row) {
    if (job->failed) {
        return; // the load cannot be stopped; later rows are dropped
    }
    if (!job->begun) {
        // The loader sets the record up before its first row: checked here,
        // and again once the load is over.
        if (!sameShape(*job)) {
            job->failed = true;
            fail(job->failure, FailureKind::Changed, job->path, kChangedWords);
            return;
        }
        job->begun = true;
        if (!job->sink->begin(job->probed, job->failure)) {
            job->failed = true;
            return;
        }
    }
    if (index != job->nextRow || index >= job->bitmap.height || row == nullptr) {
        job->failed = true;
        fail(job->failure, FailureKind::Failed, job->path,
             "the module delivered rows out of order");
        return;
    }
    if (!job->sink->row(index, row, job->failure)) {
        job->failed = true;
        return;
    }
    ++job->nextRow;
}

int32_t CT_CALL onRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t rowIndex,
                      int32_t rowCount, uint32_t) {
    LoadJob* job = static_cast<LoadJob*>(bitmap->hostData);
    const int64_t stride = bitmap->bytesPerLine;
    // Called from within the module: nothing may unwind through its frames.
    // An exception of the sink fails the load, and the module's own clean-up
    // runs as for any other failure.
    try {
        for (int32_t i = 0; i < rowCount; ++i) {
            deliver(job, rowIndex + i, row == nullptr ? nullptr : row + i * stride);
        }
    } catch (...) {
        job->failed = true;
        failOnException(job->failure, job->path);
    }
    return 1;
}

// Registered so that the kernel's initBitmap obtains no storage: the rows
// stream through onRow, which never hands them to the kernel.
void CT_CALL noStorage(BitmapRecord*, int32_t, const uint8_t*, int32_t) {}

} // namespace

size_t readAt(const ReadSource& source, uint8_t* data, size_t size, int64_t offset, int* error) {
    if (!source.isStream()) {
        return readAt(source.descriptor, data, size, offset, error);
    }
    size_t got = 0;
    while (got < size) {
        const int32_t ask = static_cast<int32_t>(std::min<size_t>(size - got, INT32_MAX));
        const int32_t n =
            source.stream.read(source.context, offset + static_cast<int64_t>(got), data + got, ask);
        if (n < 0 || n > ask) {
            *error = EIO;
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

bool Reader::unchanged() const {
    if (source_.isStream()) {
        return source_.stream.size(source_.context) == identity_.size;
    }
    FileIdentity now;
    FileIdentity named;
    return identityOf(source_.descriptor, &now) && now == identity_ && identityOf(path_, &named) &&
           named == identity_;
}

Reader::Reader(const Module& module) : module_(module) {}

Reader::~Reader() {
    close();
}

void Reader::close() {
    if (source_.descriptor >= 0) {
        (void)closeDescriptor(source_.descriptor);
    }
    source_ = ReadSource{}; // a stream stays its host's
}

const uint8_t* Reader::headerBytes(size_t* length) const {
    *length = headerLength_;
    return headerBytes_;
}

int64_t Reader::dataSize() const {
    return identity_.size - kHeaderSize;
}

RowShape Reader::shape() const {
    RowShape shape;
    shape.width = info_.width;
    shape.height = info_.height;
    shape.separations = header_.separations;
    shape.bytesPerPixel = rowPixelBytes(header_.separations);
    return shape;
}

bool Reader::holdsEveryLine(int64_t* line) const {
    const RowShape rows = shape();
    *line = ct::file::lineLength(dataSize(), rows.width, rows.height, rows.separations);
    int64_t needed = 0;
    return ct::file::multiply(*line * rows.separations, rows.height, &needed) &&
           dataSize() >= needed;
}

bool checkRegularFile(const std::string& path, Failure* failure, FailureKind notRegular) {
    PathKind kind = PathKind::Other;
    if (const int error = pathKind(path, &kind); error != 0) {
        return failSystem(failure, FailureKind::Open, path, "cannot open", error);
    }
    if (kind == PathKind::Directory) {
        return failSystem(failure, FailureKind::Open, path, "cannot open", EISDIR);
    }
    if (kind != PathKind::Regular) {
        return fail(failure, notRegular, path, kNotRegularFileWords);
    }
    return true;
}

bool Reader::open(const std::string& path, Failure* failure) {
    close();
    path_ = path;
    info_ = FileInformation{};
    header_ = HeaderFields{};
    headerLength_ = 0;
    identity_ = FileIdentity{};
    if (!checkRegularFile(path, failure)) {
        return false;
    }
    const int descriptor = openForReading(path);
    if (descriptor < 0) {
        return failSystem(failure, FailureKind::Open, path, "cannot open", errno);
    }
    source_.descriptor = descriptor;
    // What was opened is what counts: the name may have changed since it was
    // looked at.
    PathKind kind = PathKind::Other;
    if (descriptorKind(descriptor, &kind, &identity_) != 0 || kind != PathKind::Regular) {
        identity_ = FileIdentity{};
        close();
        return fail(failure, FailureKind::Format, path, kNotRegularFileWords);
    }
    return probe(failure);
}

bool Reader::openStream(const std::string& name, const LentStream& stream, void* context,
                        Failure* failure) {
    close();
    path_ = name;
    info_ = FileInformation{};
    header_ = HeaderFields{};
    headerLength_ = 0;
    identity_ = FileIdentity{};
    if (stream.read == nullptr || stream.size == nullptr || name.empty()) {
        return fail(failure, FailureKind::Failed, name, "no stream to read");
    }
    const int64_t size = stream.size(context);
    if (size < 0) {
        return failSystem(failure, FailureKind::Open, name, "cannot read", EIO);
    }
    identity_.size = size;
    source_.stream = stream;
    source_.context = context;
    return probe(failure);
}

bool Reader::probe(Failure* failure) {
    const std::string& path = path_;
    uint8_t* header = headerBytes_;
    int readError = 0;
    size_t got = 0;
    // A file opened by name has its first bytes read once, here: the
    // header, and what the module's probe reads through the kernel, which is
    // served from them through a loan of the file as a stream (bytes past
    // them come from the descriptor). One read of the file from the system, and the
    // probe and the host core look at the very same bytes.
    ReadSource probed = source_;
    ProbedFile file{};
    if (!source_.isStream()) {
        if (firstBytes_ == nullptr) {
            firstBytes_.reset(new (std::nothrow) uint8_t[kFirstBytes]); // (not zeroed: read into)
            if (firstBytes_ == nullptr) {
                close();
                return fail(failure, FailureKind::Memory, path, "out of memory");
            }
        }
        file.descriptor = source_.descriptor;
        file.bytes = firstBytes_.get();
        // No more than the file's size asks: a read that ends short would be
        // followed by one more to find the end.
        const size_t asked = identity_.size < static_cast<int64_t>(kFirstBytes)
                                 ? static_cast<size_t>(std::max<int64_t>(identity_.size, 0))
                                 : kFirstBytes;
        file.length = readAt(source_.descriptor, firstBytes_.get(), asked, 0, &readError);
        file.ended = file.length < kFirstBytes;
        file.size = identity_.size;
        if (readError != 0) {
            close();
            return failSystem(failure, FailureKind::Open, path, "cannot read", readError);
        }
        got = std::min(file.length, static_cast<size_t>(kHeaderSize));
        memcpy(header, file.bytes, got);
        memset(header + got, 0, static_cast<size_t>(kHeaderSize) - got);
        probed.descriptor = -1;
        probed.stream = kProbedCalls;
        probed.context = &file;
    }
    lentReads_.source = &probed;
    lentReads_.failed.store(false);
    Loan loan(path_, probed, &lentReads_);
    KernelFile handle;
    errno = 0;
    handle.handle = loan.lent ? openFile(path.c_str(), kOpenForReading, CT_S_IREAD) : -1;
    if (handle.handle < 0) {
        const int error = errno;
        close();
        return failSystem(failure, error == ENOMEM ? FailureKind::Memory : FailureKind::Open, path,
                          error == ENOMEM ? "out of memory" : "cannot open", error);
    }
    InfoRequest request{};
    request.handle = handle.handle;
    request.info = &info_;
    const FilterStatus status = module_.info(&request);
    if (source_.isStream()) {
        got = readHeader(source_, header, &readError);
    }
    headerLength_ = got;
    if (readError != 0 || lentReads_.failed.load()) {
        close();
        return failSystem(failure, FailureKind::Open, path, "cannot read",
                          readError != 0 ? readError : EIO);
    }
    const bool whole = identity_.size >= kHeaderSize;
    header_.resolution = headerResolution(header);
    header_.facts = headerFacts(header);
    const auto noteDirection = [&] {
        if (!header_.facts.scanDirectionKnown()) {
            addNote(failure, path, unknownScanDirectionNote(header_.facts.scanDirection));
        }
    };
    if (status != CT_STATUS_SUCCESS && whole && probeGray(header, &info_)) {
        // One-separation (gray) files, which the module refuses, are read by
        // the host core itself.
        header_.separations = ct::file::kSeparationsGray;
        header_.units = header[ct::file::kUnitsOffset];
        noteDirection();
        return true;
    }
    if (status != CT_STATUS_SUCCESS || !whole) {
        // A gray header is the host core's to read, and only whole: one cut
        // short is refused as short, as an RGB one is, not for the separation
        // count the module refuses.
        const bool shortGray = !whole &&
                               got > static_cast<size_t>(ct::file::kSeparationCountOffset) &&
                               static_cast<int8_t>(header[ct::file::kSeparationCountOffset]) ==
                                   ct::file::kSeparationsGray;
        const FilterStatus refusal =
            status == CT_STATUS_SUCCESS || shortGray ? CT_STATUS_READ_FAILED : status;
        const std::string words = refusalWords(refusal, header, got, identity_.size);
        close();
        return fail(failure, kindOf(refusal), path, words);
    }
    // The probe has checked the separation count; the host needs it to know
    // the layout of the rows the loader delivers, and the units for the
    // physical sizes.
    header_.separations = static_cast<int8_t>(header[ct::file::kSeparationCountOffset]);
    header_.units = header[ct::file::kUnitsOffset];
    noteDirection();
    return true;
}

bool Reader::checkPixels(Failure* failure) {
    if (info_.width <= 0 || info_.height <= 0) {
        return fail(failure, FailureKind::Format, path_, noPixelsWords(info_.width, info_.height));
    }
    return true;
}

bool Reader::checkSize(Failure* failure) {
    if (!checkPixels(failure)) {
        return false;
    }
    if (info_.width > kMaxLoadWidth) {
        return fail(failure, FailureKind::Format, path_,
                    "image too wide (" + std::to_string(info_.width) + " pixels)");
    }
    return true;
}

bool Reader::check(const ReadLimits& limits, Failure* failure) {
    const int32_t width = info_.width;
    const int32_t height = info_.height;
    if (!checkSize(failure)) {
        return false;
    }
    // The pixel data the header promises, without pad bytes.
    const int64_t needed = int64_t{width} * height * header_.separations;
    if (dataSize() < needed) {
        if (!limits.allowTruncated) {
            return fail(failure, FailureKind::Format, path_,
                        "truncated pixel data: " + std::to_string(dataSize()) + " of " +
                            std::to_string(needed) + " bytes");
        }
        addNote(failure, path_, truncationWarning(dataSize(), width, height, header_.separations));
    }
    return true;
}

bool Reader::load(RowSink* sink, Failure* failure) {
    if (!source_.isOpen()) {
        return fail(failure, FailureKind::Failed, path_, "the file was not opened");
    }
    if (header_.separations == ct::file::kSeparationsGray) {
        const bool read =
            readGrayRows(source_, path_, info_.width, info_.height, dataSize(), sink, failure);
        if (!unchanged()) {
            return fail(failure, FailureKind::Changed, path_, kChangedWords);
        }
        return read;
    }
    LoadJob job;
    job.probed = shape();
    job.bitsPerPixel = 8 * job.probed.bytesPerPixel;
    job.sink = sink;
    job.failure = failure;
    job.path = path_;
    // Bit 0 of the flags clear: the loader sets the record up from the file
    // it reads. With a row sink registered the kernel obtains no storage.
    job.bitmap.rowSink = noStorage;
    job.bitmap.hostData = &job;

    LoadRequest request{};
    request.fileName = path_.c_str();
    request.bitmap = &job.bitmap;
    request.rowCallback = onRow;
    FilterStatus status;
    {
        lentReads_.source = &source_;
        lentReads_.failed.store(false);
        Loan loan(path_, source_, &lentReads_);
        if (!loan.lent) {
            return fail(failure, FailureKind::Memory, path_, statusWords(CT_STATUS_NO_MEMORY));
        }
        status = module_.load(&request);
    }
    freeBitmap(&job.bitmap);

    // A file that changed is reported as that, whatever else went wrong.
    if (!unchanged()) {
        return fail(failure, FailureKind::Changed, path_, kChangedWords);
    }
    if (lentReads_.failed.load()) {
        return failSystem(failure, FailureKind::Open, path_, "cannot read", EIO);
    }
    if (status != CT_STATUS_SUCCESS) {
        if (status == CT_STATUS_OPEN_FAILED) {
            return failSystem(failure, FailureKind::Open, path_, "cannot open", errno);
        }
        return fail(failure, kindOf(status), path_, refusalOf(source_, status, identity_.size));
    }
    if (job.failed) {
        return false; // *failure filled where it happened
    }
    if (job.bitmap.width != job.probed.width || job.bitmap.height != job.probed.height ||
        job.bitmap.bitsPerPixel != job.bitsPerPixel) {
        return fail(failure, FailureKind::Changed, path_, kChangedWords);
    }
    if (job.nextRow != job.probed.height) {
        return fail(failure, FailureKind::Failed, path_,
                    "the module delivered " + std::to_string(job.nextRow) + " of " +
                        std::to_string(job.probed.height) + " rows");
    }
    return true;
}

} // namespace ct::client
