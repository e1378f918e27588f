// SPDX-License-Identifier: MIT
// ctconv info: what the module's probe reports of each file.
#include <stdio.h>

#include <string>

#include "base/format/ctfile.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/printable.h"

namespace ctconv {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 become U+FFFD, so the line is always valid JSON.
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

} // namespace

int runInfo(const Module& module, const Options& options) {
    int status = kExitSuccess;
    for (const std::string& file : options.operands) {
        ct::client::Reader reader(module);
        Failure outcome;
        if (reader.open(file, &outcome)) {
            reader.checkPixels(&outcome);
        }
        if (outcome.failed()) {
            // Text gives nothing on stdout for the file, its message on
            // stderr; JSON an error record in the file's place.
            status = kExitFailure;
            if (options.json) {
                printf("{\"file\":%s,\"error\":%s}\n", jsonString(file).c_str(),
                       jsonString(outcome.words).c_str());
                continue;
            }
            fflush(stdout);
            for (const std::string& line : outcomeLines(outcome)) {
                fprintf(stderr, "%s\n", line.c_str());
            }
            continue;
        }
        const FileInformation& info = reader.info();
        // Four separations are cyan, magenta, yellow and black; three red,
        // green and blue; one gray.
        const int separations = reader.header().separations;
        const char* colour = separations == CT_FILE_SEPARATIONS_CMYK ? "CMYK"
                             : separations == 1                      ? "Gray"
                                                                     : "RGB";
        // The exact resolution from the physical sizes (the probe's
        // truncates), unknown when it is not positive and finite.
        const ct::client::Resolution& resolution = reader.header().resolution;
        if (options.json) {
            const std::string x =
                resolution.known() ? ct::client::resolutionNumber(resolution.x) : "null";
            const std::string y =
                resolution.known() ? ct::client::resolutionNumber(resolution.y) : "null";
            printf("{\"file\":%s,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,"
                   "\"xResolution\":%s,\"yResolution\":%s,\"format\":%s,\"colour\":%s}\n",
                   jsonString(file).c_str(), info.width, info.height, info.bitsPerPixel, x.c_str(),
                   y.c_str(), jsonString("Scitex CT").c_str(), jsonString(colour).c_str());
        } else {
            printf("%s: %dx%d, %d bpp, %s, %s\n", printable(file).c_str(), info.width, info.height,
                   info.bitsPerPixel, ct::client::resolutionText(resolution).c_str(), colour);
        }
    }
    if (fflush(stdout) != 0) {
        fprintf(stderr, "ctconv: standard output: write failed\n");
        status = kExitFailure;
    }
    return status;
}

} // namespace ctconv
