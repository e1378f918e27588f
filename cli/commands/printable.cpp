// SPDX-License-Identifier: MIT
// Control characters escaped.
#include "cli/commands/printable.h"

#include <stdio.h>

namespace ctconv {

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly pass the
        // test below 0x20.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Four characters and the terminator always fit: 0x1B becomes \x1B.
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace ctconv
