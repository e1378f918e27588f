// SPDX-License-Identifier: MIT
// Saving a Scitex CT file through the module, and replacing an output file
// whole, for every host of ours.
//
// Replacement holds the kernel's replacement of a name (platform/kernel/host_services/replace.h) as
// a scope guard: begun before anything is written, it commits only when the
// host says the output is complete, and discards it on every other path
// (the destructor included), so that a file already under the name survives
// any failure byte for byte and no partial file is left under a real name.
// Hosts that write a file themselves (ctconv's PNG, PPM and TIFF outputs)
// write the temporary it names.
//
// saveImage() saves rows pulled from a host's RowSource: a 24-bit bitmap whose
// rows come from the source through the kernel (no image is ever held whole),
// fltSave under the registered name, the delivered-rows check, then the
// finishing step (SaveOptions::finish: where the header of the written file can
// be completed in the temporary, for what the module does not write itself:
// resolution, separation count, mask), and only then the commit.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "hostcore/failure.h"
#include "hostcore/module.h"

namespace ct::client {

// The widest image whose 24-bit saved rows a 32-bit byte count still describes.
constexpr int32_t kMaxSaveWidth = INT32_MAX / 3 - 4;

class Replacement {
public:
    Replacement() = default;
    ~Replacement(); // discards what was not committed
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Registers the name before anything is written. False, with "cannot
    // create: ..." in *failure, when nothing can be written there. A name that
    // can only be overwritten in place (its folder may not be written) gets a
    // note in *failure.
    bool begin(const std::string& name, Failure* failure);

    // For a file the host writes itself: a descriptor to write it through (the
    // temporary, or the name itself where it is not replaced). -1 with the
    // reason in *failure.
    int openForWriting(Failure* failure);

    // Where the output is being written: the temporary, or the name itself.
    std::string writtenPath() const;

    // The length of the file the save will write, where it is known before
    // the save: the system sets its space aside at once, which makes the
    // writing cheaper (a hint; the file holds what is written all the same).
    void expectSize(int64_t bytes);
    // The input failed: every further write of the module's save fails, so
    // that the save stops at once.
    void failWrites();

    // The system's reason a create or a write under the name failed, for a
    // save that failed with one of those statuses: "cannot create: ...".
    std::string createWords() const;
    std::string writeWords() const;

    // Puts the complete file in place. False, with the reason in *failure.
    bool commit(Failure* failure);
    // Removes what was written. What could not be removed (a temporary, or a
    // file written in place) is named in a note in *failure (which may be null).
    void discard(Failure* failure);

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::string temporary_; // empty when written in place
    bool active_ = false;
    bool inPlace_ = false;
};

// Where a save's rows come from: row `index` as `width` pixels of blue, green,
// red, asked for in order, top to bottom. A false return (with *failure
// filled) stops the save at its next write, and that failure is the one
// reported.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual bool row(int32_t index, uint8_t* pixels, Failure* failure) = 0;
};

struct SaveOptions {
    // The file a failure of the save itself (a status, rows not asked for) is
    // about: the host's input, where it has one; the output's name otherwise.
    std::string input;
    // Between a successful fltSave and the commit: the complete file lies
    // under `writtenPath` (the temporary), for the host core to finish its
    // header. False (with *failure filled) discards the output.
    std::function<bool(const std::string& writtenPath, Failure* failure)> finish;
};

// Saves a width x height image, its rows from `source`, under `name` (which
// the module also records in the header), replacing a file already there only
// when everything succeeded. False with *failure filled.
bool saveImage(const Module& module, const std::string& name, int32_t width, int32_t height,
               RowSource* source, const SaveOptions& options, Failure* failure);

// The same with a replacement the host has begun already (for a host that
// checked the name against its input first).
bool saveImage(const Module& module, Replacement* output, int32_t width, int32_t height,
               RowSource* source, const SaveOptions& options, Failure* failure);

} // namespace ct::client
