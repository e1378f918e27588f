// SPDX-License-Identifier: MIT
// The header's units, name and scan direction as ctconv's info shows them.
#pragma once

#include <string>

#include "hostcore/header_facts.h"

namespace ctconv {

// What info's text line adds for a file: ", sizes in millimetres", then
// ", name \"...\"" when the name field holds one (control characters
// escaped) and ", scan direction: turned 90 degrees" when it is not 0.
std::string factsText(const ct::client::HeaderFacts& facts);

// What info's JSON object adds: ,"units":"millimetres" (or "inches"),
// ,"orientation":N (TIFF/EXIF number, 1 for an unknown scan direction),
// ,"name":"..." (absent when the field is empty).
std::string factsJson(const ct::client::HeaderFacts& facts);

} // namespace ctconv
