// SPDX-License-Identifier: MIT
// Control characters escaped: C0 and DEL, and C1 in UTF-8 or as bare bytes.
#include "hosts/ctconv/commands/printable.h"

#include <stdio.h>

#include <algorithm>

namespace ctconv {

size_t utf8Length(const std::string& text, size_t i) {
    const auto at = [&](size_t k) -> unsigned {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const auto continues = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return at(k) >= low && at(k) <= high;
    };
    const unsigned lead = at(i);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continues(i + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) && continues(i + 3) ? 4 : 0;
    }
    return 0;
}

namespace {

void appendEscaped(std::string* out, unsigned char byte) {
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    *out += escaped;
}

} // namespace

bool plainAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
}

std::string printable(const std::string& text) {
    // C0 controls and DEL; C1 controls (U+0080 to U+009F, which some
    // terminals obey as 8-bit escapes), both written in UTF-8 and as bare
    // bytes 0x80 to 0x9F outside a UTF-8 sequence. A C1 control written in
    // UTF-8 is escaped byte by byte ("\xC2\x9B"), so that the two spellings
    // stay apart. Every other byte is kept as it is.
    if (plainAscii(text)) {
        return text; // nothing to escape
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                appendEscaped(&out, byte);
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        const size_t length = utf8Length(text, i);
        if (length == 0) {
            if (byte <= 0x9F) {
                appendEscaped(&out, byte);
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        for (size_t k = i; k < i + length; ++k) {
            if (c1) {
                appendEscaped(&out, static_cast<unsigned char>(text[k]));
            } else {
                out += text[k];
            }
        }
        i += length;
    }
    return out;
}

} // namespace ctconv
