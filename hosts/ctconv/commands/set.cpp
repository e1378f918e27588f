// SPDX-License-Identifier: MIT
// ctconv set: header fields changed in place (resolution, name, scan
// direction), the pixel data untouched byte for byte. Each file is probed
// first (a file that does not probe is refused), then rewritten through the
// kernel's replacement: a copy is made beside it with the new header, and
// put in place only once it is whole, so that a failure leaves the file as
// it was.
#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "base/format/ctformat.h"
#include "hostcore/header_edit.h"
#include "hostcore/header_facts.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hostcore/saver.h"
#include "hostcore/system_files.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/outcome.h"
#include "hosts/ctconv/commands/printable.h"

namespace ctconv {

namespace {

using namespace ct::file;

constexpr size_t kCopyChunk = size_t{1} << 20;

// The new header of a probed file, from the options. False with the words
// when a field cannot be written (a resolution of a file without pixels).
bool newHeader(const ct::client::Reader& reader, const Options& options, uint8_t* header,
               std::string* fault) {
    const int32_t width = reader.info().width;
    const int32_t height = reader.info().height;
    if (options.encode.resolution.known() &&
        !ct::client::putResolution(header, width, height, options.encode.resolution,
                                   header[kUnitsOffset])) {
        *fault = ct::client::noPixelsWords(width, height) + ": no resolution can be written";
        return false;
    }
    if (options.set.nameGiven) {
        std::string bytes;
        if (!ct::client::nameForField(options.set.name, &bytes, fault)) {
            return false;
        }
        putName(bytes.c_str(), header);
    }
    if (options.set.orientation != 0) {
        header[kScanDirectionOffset] =
            static_cast<uint8_t>(ct::client::scanDirectionOfOrientation(options.set.orientation));
    }
    return true;
}

// The whole file copied into the replacement's temporary, as it is. False
// with *outcome filled.
bool copyInto(int source, int target, const std::string& file, Failure* outcome) {
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(kCopyChunk);
    } catch (const std::bad_alloc&) {
        return ct::client::fail(outcome, ct::client::FailureKind::Memory, file, "out of memory");
    }
    int64_t at = 0;
    for (;;) {
        int readError = 0;
        const size_t got = ct::client::readAt(source, chunk.data(), chunk.size(), at, &readError);
        if (readError != 0) {
            return ct::client::failSystem(outcome, ct::client::FailureKind::Open, file,
                                          "read failed", readError);
        }
        if (got == 0) {
            return true;
        }
        int writeError = 0;
        if (!ct::client::writeAt(target, chunk.data(), got, at, &writeError)) {
            return ct::client::failSystem(outcome, ct::client::FailureKind::Write, file,
                                          "write failed", writeError);
        }
        at += static_cast<int64_t>(got);
    }
}

} // namespace

Failure setFile(const Module& module, const std::string& file, const Options& options) {
    Failure outcome;
    ct::client::Reader reader(module);
    if (!reader.open(file, &outcome)) {
        return outcome;
    }
    outcome.notes.clear(); // a note on the old header is not this command's
    // The new header is made first, so that a field that cannot be written
    // is refused before anything is.
    std::string fault;
    uint8_t probe[kHeaderSize] = {};
    if (!newHeader(reader, options, probe, &fault)) {
        ct::client::fail(&outcome, ct::client::FailureKind::Value, file, fault);
        return outcome;
    }
    ct::client::Replacement replacement;
    if (!replacement.begin(file, &outcome)) {
        return outcome;
    }
    if (replacement.writtenPath() == file || !outcome.notes.empty()) {
        // Written in place, a failure would lose the file: refused.
        outcome.notes.clear();
        replacement.discard(nullptr);
        ct::client::fail(&outcome, ct::client::FailureKind::Create, file,
                         "cannot make a copy beside it to change (its folder may not be "
                         "written): the file is left as it was");
        return outcome;
    }
    const int source = ct::client::openForReading(file);
    if (source < 0) {
        // errno is taken before discarding the copy, whose removal may set it.
        const int openError = errno;
        replacement.discard(&outcome);
        ct::client::failSystem(&outcome, ct::client::FailureKind::Open, file, "cannot open",
                               openError);
        return outcome;
    }
    const int target = replacement.openForWriting(&outcome);
    if (target < 0) {
        ct::client::closeDescriptor(source);
        replacement.discard(&outcome);
        return outcome;
    }
    bool ok = copyInto(source, target, file, &outcome);
    ct::client::closeDescriptor(source);
    if (const int closeError = ct::client::closeDescriptor(target); closeError != 0 && ok) {
        ok = ct::client::failSystem(&outcome, ct::client::FailureKind::Write, file, "write failed",
                                    closeError);
    }
    // The copy's header changed through the host core's header editing.
    ok = ok &&
         ct::client::editHeader(
             replacement.writtenPath(), file, 0, static_cast<size_t>(kHeaderSize), true,
             [&](uint8_t* header) { return newHeader(reader, options, header, &fault); }, &outcome);
    if (!ok) {
        replacement.discard(&outcome);
        return outcome;
    }
    replacement.commit(&outcome);
    return outcome;
}

int runSet(const Module& module, const Options& options) {
    int status = kExitSuccess;
    for (const std::string& file : options.operands) {
        const Failure outcome = setFile(module, file, options);
        for (const std::string& line : outcomeLines(outcome)) {
            fprintf(stderr, "%s\n", line.c_str());
        }
        if (outcome.failed()) {
            status = kExitFailure;
        }
    }
    return status;
}

} // namespace ctconv
