// SPDX-License-Identifier: MIT
#include "hosts/web/json.h"

#include <stdio.h>

#include <cmath>

namespace ct::web {

namespace {

// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not one.
size_t sequenceLength(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t least;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    } else {
        // What lands here cannot start a sequence: 0x80 to 0xBF only continue one, 0xC0 and 0xC1
        // could only start overlong forms, and 0xF5 up would pass U+10FFFF.
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for a length of 2, 3 or 4.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The lead alone does not rule these out: E0 80 80 decodes to 0, below 0x800 and so overlong,
    // ED A0 80 to the surrogate 0xD800, F4 90 80 80 to 0x110000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else {
            const size_t length = sequenceLength(text, i);
            if (length == 0) {
                // Only one byte is skipped, so decoding resumes at the next: E2 82 41 gives two
                // replacements, then "A".
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    out += '"';
    return out;
}

// Starts a field, so it has to come before the value is appended. A name used twice is written
// twice.
void Json::key(const char* name) {
    if (!body_.empty()) {
        body_ += ',';
    }
    body_ += quoted(name);
    body_ += ':';
}

void Json::number(const char* name, int64_t value) {
    key(name);
    body_ += std::to_string(value);
}

void Json::text(const char* name, const std::string& value) {
    key(name);
    body_ += quoted(value);
}

void Json::texts(const char* name, const std::vector<std::string>& values) {
    key(name);
    body_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            body_ += ',';
        }
        body_ += quoted(values[i]);
    }
    body_ += ']';
}

void Json::real(const char* name, double value) {
    key(name);
    if (!std::isfinite(value)) {
        body_ += "null";
        return;
    }
    char text[32];
    // 17 significant digits bring the same double back when parsed; the longest result, 24
    // characters, fits the buffer.
    snprintf(text, sizeof text, "%.17g", value);
    body_ += text;
}

void Json::boolean(const char* name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
}

void Json::null(const char* name) {
    key(name);
    body_ += "null";
}

// The braces are added to a copy, so body_ stays open for more fields; with none it gives {}.
std::string Json::done() const {
    return "{" + body_ + "}";
}

} // namespace ct::web
