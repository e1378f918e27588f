// SPDX-License-Identifier: MIT
// The one preview call of every host: a Scitex CT file read at a size that
// fits a box (thumbnails, a file dialog's preview, Qt's scaled size, Pillow's
// draft, a script's `size=`).
//
//   ct::client::PreviewRequest request;
//   request.width = 256;                    // the box
//   request.height = 256;
//   MySink sink;                            // a RowSink (hostcore/reader.h)
//   if (!ct::client::readPreview(module, path, request, &sink, &failure)) ...
//
// What the sink gets: begin() with the preview's shape, then every row of it
// top to bottom, in the layout of the rows a full load delivers (1 byte a
// pixel for gray files, blue, green, red for RGB files, the colour library's
// four bytes for CMYK files: blue, green, red, 0, or the inks under a
// keep-inks setting). Rows are handed over on the calling thread.
//
// The pixels: each preview pixel is the rounded mean of the source pixels it
// covers (source column c to preview column floor(c * w / W), source row r to
// row floor(r * h / H)), exactly the box reduction of the full load
// (hostcore/reduce.h) fed every row of the module's decode: the same bytes,
// not an approximation, for every file, size and number of threads. CMYK
// files are converted pixel by pixel through the colour library under the
// settings in force on the calling thread, as the module's load converts
// them (device formula, ICC profiles, or inks kept), before they are
// reduced. Gray stays gray; the pad byte of a padded line is never part of
// a pixel.
//
// How: the host core reads the separation lines itself (as it reads gray
// files), with the line length the format's rule gives, and sums them
// without interleaving; a large file is split among a few threads by bands
// of preview rows, each band's sums its own, so the result does not depend
// on the split. A file that is cut short and allowed (ReadLimits) is read
// through the module instead, whose rows for a cut file are its own.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "hostcore/failure.h"
#include "hostcore/module.h"
#include "hostcore/reader.h"

namespace ct::client {

struct PreviewSize {
    int32_t width = 0;
    int32_t height = 0;
};

struct PreviewRequest {
    int32_t width = 0; // the box; 0 or less in either direction: the image's own size
    int32_t height = 0;
    // false: the largest size of the image's proportions that fits the box
    // (fitPreview); true: exactly width x height (gdk-pixbuf's size function
    // and Qt's scaled size have worked out the size they want).
    bool exact = false;
    ReadLimits limits;
    // Threads the reduction may use, the calling one included (at most 8);
    // 0: the processors online for files of 16 MiB of pixel data or more,
    // one below. The result is the same for any number.
    int32_t threads = 0;
};

// The size of the preview of a width x height image in a boxWidth x boxHeight
// box: the image's own when it fits already (or the box is not positive);
// else the side that limits is the box's and the other is rounded to the
// nearest pixel, at least 1 (an 8000x6000 image in 256x256 gives 256x192).
PreviewSize fitPreview(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) noexcept;

// The size a request gives for a width x height image. A size that is not at
// most the image's both ways and smaller one way (hostcore/reduce.h's
// reduces()) gives the image's own: the preview is then the full load.
PreviewSize previewSize(int32_t width, int32_t height, const PreviewRequest& request) noexcept;

// Opens, checks (request.limits) and reads the file at `path` into `sink` at
// previewSize(). False with *failure filled (the reader's words for a file
// it refuses), nothing left open.
bool readPreview(const Module& module, const std::string& path, const PreviewRequest& request,
                 RowSink* sink, Failure* failure);

// The same for a file a host has opened and checked with `reader` already
// (to show its size or refuse it before anything is read).
bool readPreview(Reader* reader, const PreviewRequest& request, RowSink* sink, Failure* failure);

// The same preview from a file's bytes handed over in order, for a host that
// is given bytes rather than a file (gdk-pixbuf's incremental loader): only
// the preview is held, never the file, and the result is readPreview's of a
// file of those bytes, for a file that is whole (ReadLimits' defaults).
//
//   PreviewStream stream;                    // after the host's probe of the header
//   if (PreviewStream::streams(w, h, request) && stream.start(shape, request, name, &f))
//       ... stream.add(bytes, count, &f) for every byte after the header ...
//       stream.finish(&sink, &f);
//
// CMYK rows are converted under the colour settings of the thread that
// starts the stream. A file shorter than its header needs is refused by
// finish() in the reader's words.
class PreviewStream {
public:
    PreviewStream();
    ~PreviewStream();
    PreviewStream(const PreviewStream&) = delete;
    PreviewStream& operator=(const PreviewStream&) = delete;

    // Whether a width x height image is streamed at that request: it
    // reduces, to a preview small enough to hold (else the host reads the
    // file as a whole).
    static bool streams(int32_t width, int32_t height, const PreviewRequest& request) noexcept;

    // `shape` is the probed file's (Reader::shape()); `file` names it in
    // words. False with *failure when the request does not reduce or memory
    // or a converter cannot be had.
    bool start(const RowShape& shape, const PreviewRequest& request, const std::string& file,
               Failure* failure);
    // The pixel data (the bytes after the header), in order, in pieces of any size.
    bool add(const uint8_t* bytes, size_t count, Failure* failure);
    // Every byte is in: the preview into the sink, at the line length the
    // format's rule gives for that much pixel data.
    bool finish(RowSink* sink, Failure* failure);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ct::client
