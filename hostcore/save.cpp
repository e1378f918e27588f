// SPDX-License-Identifier: MIT
// The choice between the module's save and the host core's own writer, and
// the finishing of the module's header.
#include "hostcore/save.h"

#include <stdint.h>

#include "base/format/ctformat.h"
#include "header_edit.h"

namespace ct::client {

namespace {

// The scan direction byte into the module's header (which holds 0 there).
bool writeScanDirection(const std::string& path, const std::string& file, uint8_t direction,
                        Failure* failure) {
    // Nothing differs from what the module wrote, so the file is not edited at all.
    if (direction == ct::file::kScanDirectionAsStored) {
        return true;
    }
    // The range edited is the single byte at the offset, but the callback indexes from the start
    // of the header. `path` is the file changed, `file` the name that failures are about.
    return editHeader(
        path, file, static_cast<size_t>(ct::file::kScanDirectionOffset), 1, false,
        [&](uint8_t* header) {
            header[ct::file::kScanDirectionOffset] = direction;
            return true;
        },
        failure);
}

// Returns a reference to one of its arguments, so the result must not outlive them.
const std::string& aboutFile(const SavePlan& plan, const std::string& output) {
    return plan.input.empty() ? output : plan.input;
}

} // namespace

bool checkSaveSize(int64_t width, int64_t height, const std::string& file, Failure* failure) {
    if (width <= 0 || height <= 0) {
        return fail(failure, FailureKind::Value, file,
                    "the image has no pixels (width " + std::to_string(width) + ", height " +
                        std::to_string(height) + ")");
    }
    // The limit is 2147483647 / 3 - 4 = 715827878 pixels, so a row of three bytes a pixel takes at
    // most 2147483634 bytes.
    if (width > kMaxSaveWidth) {
        return fail(failure, FailureKind::Value, file,
                    "image too wide (" + std::to_string(width) + " pixels)");
    }
    if (height > INT32_MAX) {
        return fail(failure, FailureKind::Value, file,
                    "image too tall (" + std::to_string(height) + " rows)");
    }
    return true;
}

bool hostWrites(const SavePlan& plan, int32_t width) {
    // Padding matters only on odd widths: padded RGB 101 pixels wide is written here, while at 100
    // no pad byte is due and the module's save serves.
    return plan.kind != SeparationKind::Rgb || (plan.pad && width % 2 != 0);
}

bool saveCtFile(const Module& module, const std::string& output, int32_t width, int32_t height,
                const SavePlan& plan, RowSource* source, Failure* failure) {
    // Checked before begin(), so that a refused size registers no replacement. The overload below
    // checks again because hosts also call it directly.
    if (!checkSaveSize(width, height, aboutFile(plan, output), failure)) {
        return false;
    }
    Replacement replacement;
    if (!replacement.begin(output, failure)) {
        return false;
    }
    return saveCtFile(module, &replacement, width, height, plan, source, failure);
}

bool saveCtFile(const Module& module, Replacement* output, int32_t width, int32_t height,
                const SavePlan& plan, RowSource* source, Failure* failure) {
    const std::string& name = output->name();
    if (!checkSaveSize(width, height, aboutFile(plan, name), failure)) {
        output->discard(failure);
        return false;
    }
    if (hostWrites(plan, width)) {
        SeparationLayout layout;
        layout.kind = plan.kind;
        layout.width = width;
        layout.height = height;
        layout.pad = plan.pad;
        layout.resolution = plan.resolution;
        layout.name = plan.name;
        layout.units = plan.units;
        layout.scanDirection = plan.scanDirection;
        // writeSeparations neither commits nor discards, so both are done here. The discard comes
        // after the failure is filled and can only add a note to it.
        if (!writeSeparations(output, layout, source, failure)) {
            output->discard(failure);
            return false;
        }
        return output->commit(failure);
    }
    // The module writes its fixed physical sizes and the output's name: the
    // header is finished in the temporary before the file is put in place.
    SaveOptions options;
    options.input = plan.input;
    // The captures are references to locals and parameters, which holds because saveImage calls
    // this before it returns. The first step that fails ends the chain, and its false makes
    // saveImage discard the output. An empty plan name keeps the name the module recorded.
    options.finish = [&](const std::string& written, Failure* failed) {
        return writeResolution(written, name, width, height, plan.resolution, failed, plan.units) &&
               (plan.name.empty() || writeHeaderName(written, name, plan.name, failed)) &&
               writeScanDirection(written, name, plan.scanDirection, failed);
    };
    // saveImage commits or discards the replacement itself, so nothing is left to do on either
    // result.
    return saveImage(module, output, width, height, source, options, failure);
}

} // namespace ct::client
