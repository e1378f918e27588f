// SPDX-License-Identifier: MIT
// Names and messages made safe for a terminal.
#pragma once

#include <string>

namespace ctconv {

// Text for a terminal: every control character (and DEL) escaped as \xHH, so
// that a name can never move the cursor or change the terminal's state.
std::string printable(const std::string& text);

} // namespace ctconv
