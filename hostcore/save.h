// SPDX-License-Identifier: MIT
// The one call every host saves a Scitex CT file through.
//
// A host hands over its rows and a plan (what kind of file, pad bytes, the
// resolution, the name text); the host core picks how the file is written:
// - RGB without pad bytes (or an even width): the module's own save, its
//   header then finished in the temporary with the resolution and the name
//   text (saver.h, resolution.h);
// - gray, CMYK and padded RGB files, which the module does not write: the
//   host core's own writer, with the same header (separations.h).
// Either way the plan is checked before the first byte is written, and a
// file already under the output's name is replaced only when everything
// succeeded.
#pragma once

#include <stdint.h>

#include <string>

#include "hostcore/failure.h"
#include "hostcore/module.h"
#include "hostcore/resolution.h"
#include "hostcore/saver.h"
#include "hostcore/separations.h"

namespace ct::client {

struct SavePlan {
    SeparationKind kind = SeparationKind::Rgb; // Rgb, Gray or Cmyk (hostcore/separations.h)
    bool pad = false;                          // pad byte on odd widths
    Resolution resolution;                     // unknown: the module's fixed physical sizes
    std::string name;                          // the header's name field; empty: the output's name
    // The units of the physical sizes a known resolution is written in: 1
    // inches, 0 millimetres (for an input whose resolution is per
    // centimetre).
    uint8_t units = 1;
    // The scan direction byte (0 to 7; hostcore/header_facts.h), 0 as stored.
    uint8_t scanDirection = 0;
    // The file that a failure of the rows or of the plan is about: the host's
    // input, where it has one; empty: the output's name.
    std::string input;
};

// The one check of the size of an image a host saves, in 64 bits so that a
// host checks what it holds before narrowing it: "the image has no pixels
// (width W, height H)", "image too wide (W pixels)" (kMaxSaveWidth: the
// widest whose rows a 32-bit byte count describes), "image too tall (H
// rows)". False with the words in *failure (FailureKind::Value, about `file`).
bool checkSaveSize(int64_t width, int64_t height, const std::string& file, Failure* failure);

// True when the plan's file is written by the host core rather than by the
// module's save: gray, CMYK, or pad bytes on an odd width.
bool hostWrites(const SavePlan& plan, int32_t width);

// Rows from `source`: 1 (gray), 3 (blue, green, red) or 4 (C, M, Y, K inks)
// bytes a pixel by kind. Picks the path itself; refuses before the first byte
// (checkSaveSize); replaces the old file only on success. False with *failure
// filled.
bool saveCtFile(const Module& module, const std::string& output, int32_t width, int32_t height,
                const SavePlan& plan, RowSource* source, Failure* failure);

// The same with a replacement the host has begun already (a host that checked
// the name against its input first): committed on success, discarded on
// every failure.
bool saveCtFile(const Module& module, Replacement* output, int32_t width, int32_t height,
                const SavePlan& plan, RowSource* source, Failure* failure);

} // namespace ct::client
