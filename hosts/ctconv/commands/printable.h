// SPDX-License-Identifier: MIT
// Names and messages made safe for a terminal.
#pragma once

#include <stddef.h>

#include <string>

namespace ctconv {

// Text for a terminal: every control character (and DEL) escaped as \xHH, so
// that a name can never move the cursor or change the terminal's state.
std::string printable(const std::string& text);

// Whether every byte is printable ASCII (0x20 to 0x7E): text printable() gives
// back as it is.
bool plainAscii(const std::string& text);

// The length of the well-formed UTF-8 sequence that starts at text[i] (no
// overlong forms, surrogates or code points past U+10FFFF), or 0.
size_t utf8Length(const std::string& text, size_t i);

} // namespace ctconv
