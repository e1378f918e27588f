// SPDX-License-Identifier: MIT
// Reading a Scitex CT file through the module, for every host of ours.
//
//   Reader reader(module);
//   if (!reader.open(path, &failure)) ...        // regular file, open, probe, header
//   if (!reader.check(limits, &failure)) ...     // pixels, width, pixel data
//   MySink sink;                                 // the host's rows
//   if (!reader.load(&sink, &failure)) ...       // rows streamed into the sink
//
// open() checks that the name is a regular file (a FIFO or a device would
// block a read or never end), opens it once with the system, notes its
// identity (device, inode, size, modification time), probes it with fltInfo
// and reads what the host needs of the header itself (HeaderFields, at the
// places base/format/ctfile.h names). The module's refusal is put in the shared
// words (hostcore/words.h).
//
// load() lends the opened file to the module (platform/kernel/host_services/lend.h), so that
// fltLoad reads the very file that was probed, not whatever the name leads to by then. The bitmap
// is left for the loader to set up (bit 0 of its flags clear): it calls the kernel's initBitmap
// with the width, height and bits per pixel of the file it actually reads, and, with a row sink
// registered, the kernel obtains no storage, so rows stream. Every copy is sized by that record,
// never by the probe; a record that differs from the probe fails the file with "the file changed
// while it was read" before the first row reaches the sink. After the load, the delivered rows are
// counted, and the file's identity and size are checked again (a file cut, grown, touched or
// replaced meanwhile fails the same way, whatever the host allows of truncated files).
//
// openStream() reads a file its host holds as a stream instead of a name (a
// COM IStream): the host core reads it through the stream's calls, and the
// module through the kernel's loan of the stream under the name given
// (platform/kernel/host_services/lend.h), on the thread of each call that
// reaches the module. Its identity is its size, checked as a file's is; a
// read of it that fails fails the probe or the load ("cannot read").
//
// What the module does not do is done here, for every host at once:
// one-separation (gray) files, which the module refuses, are read by the host
// core itself (hostcore/separations.h), the exact resolution comes from the
// header's physical sizes (hostcore/resolution.h), and thumbnails come through
// a reducing sink that is just a RowSink (hostcore/reducing_sink.h).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/format/ctfile.h"
#include "base/interface/records.h"
#include "hostcore/failure.h"
#include "hostcore/header_facts.h"
#include "hostcore/module.h"
#include "hostcore/resolution.h"
#include "platform/kernel/host_services/lend.h"

namespace ct::client {

// Where the host core reads an open file's bytes: the descriptor a reader
// opened, or a stream its host holds (the kernel's LentStream calls and their
// context), which outlives the reader.
struct ReadSource {
    int descriptor = -1;
    LentStream stream{}; // a stream's, when stream.read is set
    void* context = nullptr;
    bool isStream() const { return stream.read != nullptr; }
    bool isOpen() const { return descriptor >= 0 || isStream(); }
};

// The widest image whose loaded rows (width + 1 pixels of at most 4 bytes, as
// the loader's row buffers hold them) a 32-bit byte count still describes.
constexpr int32_t kMaxLoadWidth = INT32_MAX / 4 - 1;

// The layout of the rows a load hands the sink.
struct RowShape {
    int32_t width = 0;         // pixels of each row handed over
    int32_t height = 0;        // rows
    int32_t bytesPerPixel = 0; // 1: gray; 3: blue, green, red (RGB files); 4: CMYK files
                               // converted (blue, green, red, 0) or their inks
    int32_t separations = 0;   // of the file: 1, 3 or 4
};

// Where a host's rows go. The reader tells it the real shape first, then hands
// it each row in order, top to bottom. A false return fails the load with the
// sink's *failure (later rows are dropped: the load cannot be stopped).
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool begin(const RowShape& shape, Failure* failure) = 0;
    // `pixels` holds exactly shape.width * shape.bytesPerPixel bytes.
    virtual bool row(int32_t index, const uint8_t* pixels, Failure* failure) = 0;
};

// What the host reads of the file's header itself, beside the probe: the
// separation count, the units, the exact resolution from the physical
// sizes (the probe's is whole pixels per inch), and the name, scan direction
// and type tag (hostcore/header_facts.h). An unknown scan direction is read
// as stored, with a note among the open's notes.
struct HeaderFields {
    int32_t separations = 0; // 1 (gray, read by the host core), 3 (RGB) or 4 (CMYK)
    int32_t units = 0;       // 0 millimetres, 1 inches
    Resolution resolution;   // exact, from the physical sizes; maybe unknown
    HeaderFacts facts;
};

// The identity and size of an open file, to tell whether it changed.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// The identity of the file a name leads to (stat). False when it cannot be
// had.
bool identityOf(const std::string& path, FileIdentity* identity);

// The one refusal of a name that is not a regular file, made before it is
// opened (opening a FIFO may block, opening a device may have effects, and
// neither has an end a read can trust). True for a regular file; false with
// "cannot open: REASON" (FailureKind::Open; a folder gives EISDIR's reason) or
// "not a regular file" (FailureKind `notRegular`) in *failure.
bool checkRegularFile(const std::string& path, Failure* failure,
                      FailureKind notRegular = FailureKind::Format);

struct ReadLimits {
    // Read a file whose pixel data is shorter than its header needs; the
    // missing rows come out as the module delivers them (zeros), with a
    // warning naming them among the notes.
    bool allowTruncated = false;
};

class Reader {
public:
    explicit Reader(const Module& module);
    ~Reader(); // closes the file
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Regular-file check, open, identity, probe, header fields. False with
    // *failure filled (nothing left open).
    bool open(const std::string& path, Failure* failure);
    // The same of a stream (both calls set; `context` handed to each), lent
    // to the module under `name`, which also names it in words. The stream
    // must stay readable until the reader is closed.
    bool openStream(const std::string& name, const LentStream& stream, void* context,
                    Failure* failure);

    // The refusals of a probed file: no pixels, too wide, pixel data shorter
    // than the header needs (or, allowed, a warning among the notes).
    bool check(const ReadLimits& limits, Failure* failure);
    // Only the first of them: a header that gives no pixels.
    bool checkPixels(Failure* failure);
    // The first two: no pixels, too wide; for a host that probes without
    // reading the pixel data.
    bool checkSize(Failure* failure);

    // The load, rows into the sink (see above). False with *failure filled.
    bool load(RowSink* sink, Failure* failure);

    // Closes the file (also done by the destructor).
    void close();

    const std::string& path() const { return path_; }
    const FileInformation& info() const { return info_; }
    const HeaderFields& header() const { return header_; }
    int64_t dataSize() const; // bytes after the header
    // The header's bytes as open() read them, the file's first `length`
    // bytes (at most CT_FILE_HEADER_SIZE; 0 when open() read none), and the
    // file's size: what a host inspecting the file looks at.
    const uint8_t* headerBytes(size_t* length) const;
    int64_t fileSize() const { return identity_.size; }
    // The shape a load of the probed file delivers.
    RowShape shape() const;
    // The separation line length the format's rule gives the pixel data
    // (*line), and whether every line it places lies in the file: what the
    // host core needs to read the lines itself.
    bool holdsEveryLine(int64_t* line) const;

    // The open file's descriptor (-1 when none, or for a stream), where the
    // host core reads its pixel data (hostcore/preview.h), and whether it is
    // still the one opened, still under its name, with the same size and
    // modification time (a stream: the same size).
    int descriptor() const { return source_.descriptor; }
    const ReadSource& source() const { return source_; }
    bool unchanged() const;

private:
    const Module& module_;
    bool probe(Failure* failure); // open()'s and openStream()'s probe of source_

    // A stream's calls as the module reaches them through its loan: a read
    // that fails is noted, so that a probe or a load that met one fails
    // (the module takes a short read for the file's end).
    struct LentReads {
        ReadSource* source = nullptr;
        std::atomic<bool> failed{false};
    };
    LentReads lentReads_;
    friend struct ReaderStreamCalls;

    std::string path_;
    ReadSource source_;
    FileIdentity identity_{};
    FileInformation info_{};
    HeaderFields header_{};
    uint8_t headerBytes_[CT_FILE_HEADER_SIZE] = {};
    size_t headerLength_ = 0;
    // The first bytes of a file opened by name, as its probe read them: the
    // header and the kernel's first read-ahead after the type tag (16 KiB),
    // so that the module's probe is served from memory. Kept from one open
    // to the next.
    static constexpr size_t kFirstBytes = 20 * 1024;
    std::unique_ptr<uint8_t[]> firstBytes_;
};

// Reads `size` bytes at `offset` of a file open as `descriptor`, through the
// system, until all are read or the file ends: the count read. A read that
// fails stops it, its errno in *error.
size_t readAt(int descriptor, uint8_t* data, size_t size, int64_t offset, int* error);
// The same through a source: its descriptor, or its stream's calls (a call
// that fails, or answers outside its contract, gives EIO).
size_t readAt(const ReadSource& source, uint8_t* data, size_t size, int64_t offset, int* error);

} // namespace ct::client
