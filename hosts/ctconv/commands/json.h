// SPDX-License-Identifier: MIT
// Strings in ctconv's JSON Lines (info, inspect).
#pragma once

#include <string>

namespace ctconv {

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so the line is always valid JSON.
std::string jsonString(const std::string& text);

} // namespace ctconv
