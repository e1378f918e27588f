// SPDX-License-Identifier: MIT
#include "hostcore/separations.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/format/ctformat.h"
#include "base/interface/filter.h"
#include "header_edit.h"
#include "hostcore/words.h"

namespace ct::client {
namespace {

using namespace ct::file;

constexpr int32_t kGrayBitsPerPixel = 8;
// Output is gathered into writes of about this size.
constexpr size_t kWriteChunk = 1 << 20;

int32_t separationsOf(SeparationKind kind) {
    switch (kind) {
    case SeparationKind::Gray:
        return kSeparationsGray;
    case SeparationKind::Rgb:
        return kSeparationsRgb;
    case SeparationKind::Cmyk:
        return kSeparationsCmyk;
    }
    // Reached only by a value outside the three kinds. maskOf falls back to RGB as well, so that
    // the count and the mask in a header agree.
    return kSeparationsRgb;
}

uint8_t maskOf(SeparationKind kind) {
    switch (kind) {
    case SeparationKind::Gray:
        return kMaskGray;
    case SeparationKind::Rgb:
        return kMaskRgb;
    case SeparationKind::Cmyk:
        return kMaskCmyk;
    }
    return kMaskRgb;
}

// The probe's test of a physical size: parsed, not zero, not a number.
bool sizeAccepted(bool signedField, bool parsed, double size) {
    // The comparison of size with itself is false only for NaN, which would otherwise pass the
    // test against zero.
    return signedField && parsed && size != 0.0 && size == size;
}

// The probe's truncation of a resolution, without undefined behaviour for a
// quotient beyond 32 bits (the module's own is its business).
int32_t truncatedResolution(int32_t pixels, double inches) {
    const double ppi = static_cast<double>(pixels) / inches;
    // Written as a negated range so that NaN, which fails both comparisons, also gives 0. The
    // bounds lie one beyond the 32-bit range because the cast drops the fraction: 2147483647.5
    // still fits. In the plain case 1000 pixels over 3 inches are 333.33, reported as 333.
    if (!(ppi > INT32_MIN - 1.0 && ppi < INT32_MAX + 1.0)) {
        return 0;
    }
    return static_cast<int32_t>(ppi);
}

// A write may take only part of the data, so the loop goes on from where it stopped, and an
// interrupted call is repeated. On false, *error holds the errno and some of the data may already
// be in the file.
bool writeAll(int fd, const uint8_t* data, size_t size, int* error) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Splits one source row into the file's separation lines.
void storeRow(SeparationKind kind, const uint8_t* pixels, int32_t width, int64_t line,
              uint8_t* out) {
    // `w` counts the pixels and `n` is the distance between separation lines. They differ by the
    // pad byte, which is not written here: the caller hands over zeroed memory.
    const size_t w = static_cast<size_t>(width);
    const size_t n = static_cast<size_t>(line);
    switch (kind) {
    case SeparationKind::Gray:
        memcpy(out, pixels, w);
        break;
    case SeparationKind::Rgb:
        // Blue, green, red pixels; the file holds red, green, blue lines.
        for (size_t k = 0; k < w; ++k) {
            out[k] = pixels[3 * k + 2];
            out[n + k] = pixels[3 * k + 1];
            out[2 * n + k] = pixels[3 * k];
        }
        break;
    case SeparationKind::Cmyk:
        for (int s = 0; s < 4; ++s) {
            uint8_t* lineOut = out + static_cast<size_t>(s) * n;
            for (size_t k = 0; k < w; ++k) {
                // The file holds inks inverted: an ink of 0 is stored as 255, and 200 as 55.
                lineOut[k] = static_cast<uint8_t>(255 - pixels[4 * k + static_cast<size_t>(s)]);
            }
        }
        break;
    }
}

} // namespace

int32_t sourcePixelBytes(SeparationKind kind) {
    return kind == SeparationKind::Gray ? 1 : kind == SeparationKind::Rgb ? 3 : 4;
}

// *info is written only once every test has passed, so a false return leaves it as it was.
bool probeGray(const uint8_t* header, FileInformation* info) {
    const HeaderValues f = readHeaderValues(header);
    const bool tag =
        f.tag[0] == static_cast<uint8_t>(kTagFirst) || f.tag[1] == static_cast<uint8_t>(kTagSecond);
    // Read as signed, the second mask byte passes for 1 to 127 only. Width and height need only
    // have parsed here; readGrayRows refuses values of 0 or less.
    if (!tag || (f.units != kUnitsMillimetres && f.units != kUnitsInches) ||
        f.separations != kSeparationsGray || f.mask[0] != kMaskFirst ||
        static_cast<int8_t>(f.mask[1]) <= 0 || !f.heightSigned || !f.widthSigned ||
        !f.heightParsed || !f.widthParsed ||
        !sizeAccepted(f.physicalHeightSigned, f.physicalHeightParsed, f.physicalHeight) ||
        !sizeAccepted(f.physicalWidthSigned, f.physicalWidthParsed, f.physicalWidth)) {
        return false;
    }
    const double factor = f.units == kUnitsMillimetres ? kInchesPerMillimetre : 1.0;
    const double inchesHigh = f.physicalHeight * factor;
    const double inchesWide = f.physicalWidth * factor;
    // A tiny size can become 0 when multiplied by the factor, so the divisors are tested again
    // after the conversion.
    if (inchesHigh == 0.0 || inchesWide == 0.0) {
        return false;
    }
    *info = FileInformation{};
    info->formatId = CT_FORMAT_ID; // the module's, reported for gray files too
    info->width = f.width;
    info->height = f.height;
    info->bitsPerPixel = kGrayBitsPerPixel;
    info->xResolution = truncatedResolution(f.width, inchesWide);
    info->yResolution = truncatedResolution(f.height, inchesHigh);
    return true;
}

bool readGrayRows(const ReadSource& source, const std::string& path, int32_t width, int32_t height,
                  int64_t dataSize, RowSink* sink, Failure* failure) {
    if (width <= 0 || height <= 0) {
        return fail(failure, FailureKind::Format, path, noPixelsWords(width, height));
    }
    const int64_t line = lineLength(dataSize, width, height, kSeparationsGray);
    RowShape shape;
    shape.width = width;
    shape.height = height;
    shape.bytesPerPixel = 1;
    shape.separations = kSeparationsGray;
    std::vector<uint8_t> row;
    // The row buffer is obtained before the sink begins, so that running out of memory here never
    // leaves a sink started without rows.
    try {
        row.resize(static_cast<size_t>(line));
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, path, "out of memory");
    }
    if (!sink->begin(shape, failure)) {
        return false;
    }
    for (int32_t r = 0; r < height; ++r) {
        int error = 0;
        // `line` is both the length read and the distance between rows, and the offset is computed
        // in 64 bits because r * line can exceed 32.
        const size_t got =
            readAt(source, row.data(), row.size(), kPixelDataOffset + int64_t{r} * line, &error);
        if (error != 0) {
            return failSystem(failure, FailureKind::Open, path, "cannot read", error);
        }
        // A file that ends early still yields every row: if 400 bytes of a 1000-byte line are
        // read, the other 600 become 0, and rows wholly past the end are all zeros.
        memset(row.data() + got, 0, row.size() - got);
        if (!sink->row(r, row.data(), failure)) {
            return false;
        }
    }
    return true;
}

// `header` must have room for the whole header. buildHeader runs first so that the plan's
// resolution and scan direction have the last word.
void separationHeader(const std::string& name, const SeparationLayout& plan, uint8_t* header) {
    buildHeader(name.c_str(), plan.width, plan.height,
                static_cast<uint8_t>(separationsOf(plan.kind)), maskOf(plan.kind), header);
    putResolution(header, plan.width, plan.height, plan.resolution, plan.units);
    header[kScanDirectionOffset] = plan.scanDirection;
}

// Needs a replacement already begun. Success means only that the file is written and closed: the
// caller commits it, or discards it on false.
bool writeSeparations(Replacement* output, const SeparationLayout& plan, RowSource* source,
                      Failure* failure) {
    const std::string& name = output->name();
    const std::string& recorded = plan.name.empty() ? name : plan.name;
    // Checked here too, because saveSeparations arrives without a call of checkSaveSize.
    if (plan.width <= 0 || plan.height <= 0) {
        return fail(failure, FailureKind::Value, name, "an image of no pixels cannot be saved");
    }
    if (plan.width > kMaxSaveWidth) {
        return fail(failure, FailureKind::Value, name,
                    "image too wide (" + std::to_string(plan.width) + " pixels)");
    }
    // Width 101 with padding gives lines of 102 bytes and RGB rows of 306; width 100 stays at 100.
    // The sums are in 64 bits since four lines of a wide CMYK row can pass 32.
    const int64_t line = int64_t{plan.width} + (plan.pad && plan.width % 2 != 0 ? 1 : 0);
    const int64_t rowBytes = line * separationsOf(plan.kind);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> buffer;
    try {
        pixels.resize(static_cast<size_t>(plan.width) *
                      static_cast<size_t>(sourcePixelBytes(plan.kind)));
        // A buffer that reaches kWriteChunk is flushed after each row, so the next row is added to
        // less than that. Room for one more row keeps the resize in the loop from reallocating,
        // outside this try.
        buffer.reserve(std::max(kWriteChunk, static_cast<size_t>(rowBytes)) +
                       static_cast<size_t>(rowBytes));
    } catch (const std::bad_alloc&) {
        return fail(failure, FailureKind::Memory, name, "out of memory");
    }

    const int fd = output->openForWriting(failure);
    if (fd < 0) {
        return false;
    }
    int error = 0;
    bool ok = true;
    // The header goes into the same buffer as the rows, zeroed first, and leaves with the first
    // write.
    buffer.resize(static_cast<size_t>(kHeaderSize));
    separationHeader(recorded, plan, buffer.data());
    for (int32_t r = 0; r < plan.height && ok; ++r) {
        // The source has filled *failure, so this path closes the descriptor and returns without
        // reporting a write error over it.
        if (!source->row(r, pixels.data(), failure)) {
            ::close(fd);
            return false;
        }
        const size_t at = buffer.size();
        // The new bytes are zeroed, which is what sets the pad bytes that storeRow skips. clear()
        // below keeps the capacity.
        buffer.resize(at + static_cast<size_t>(rowBytes), 0);
        storeRow(plan.kind, pixels.data(), plan.width, line, buffer.data() + at);
        if (buffer.size() >= kWriteChunk) {
            ok = writeAll(fd, buffer.data(), buffer.size(), &error);
            buffer.clear();
        }
    }
    if (ok && !buffer.empty()) {
        ok = writeAll(fd, buffer.data(), buffer.size(), &error);
    }
    // The close comes first in the condition so that it happens even after a failed write. Its own
    // error, which can be a delayed write error, counts only when there was none before.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        return failSystem(failure, FailureKind::Write, name, kWriteFailedWords, error);
    }
    return true;
}

bool writeHeaderName(const std::string& path, const std::string& file, const std::string& name,
                     Failure* failure) {
    // The range covers the name field alone, while putName is given the start of the header.
    return editHeader(
        path, file, static_cast<size_t>(kNameOffset), static_cast<size_t>(kNameLength), false,
        [&](uint8_t* header) {
            putName(name.c_str(), header);
            return true;
        },
        failure);
}

bool saveSeparations(const std::string& name, const SeparationLayout& plan, RowSource* source,
                     Failure* failure) {
    Replacement output;
    if (!output.begin(name, failure)) {
        return false;
    }
    if (!writeSeparations(&output, plan, source, failure)) {
        // The destructor would discard as well, but with no failure to write to; this call lets a
        // leftover temporary be named in a note.
        output.discard(failure);
        return false;
    }
    return output.commit(failure);
}

} // namespace ct::client
