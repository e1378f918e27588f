// SPDX-License-Identifier: MIT
// Strings in ctconv's JSON Lines.
#include "hosts/ctconv/commands/json.h"

#include <stdio.h>

#include "hosts/ctconv/commands/printable.h"

namespace ctconv {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (c >= 8 && c <= 13 && kShort[c - 8] != nullptr) {
                out += kShort[c - 8];
            } else {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const size_t length = utf8Length(text, i);
            if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                // A C1 control (U+0080 to U+009F, C2 80 to C2 9F: the second
                // byte is the code point), escaped like the C0 ones: some
                // terminals obey it.
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x",
                         static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])));
                out += escaped;
                i += length;
            } else if (length > 0) {
                out.append(text, i, length);
                i += length;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace ctconv
