// SPDX-License-Identifier: MIT
// ctconv info: what the module's probe reports of each file.
#include <stdio.h>

#include <string>

#include "base/format/ctfile.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hosts/ctconv/commands/commands.h"
#include "hosts/ctconv/commands/facts.h"
#include "hosts/ctconv/commands/json.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/commands/streams.h"

namespace ctconv {

namespace {

// What the file holds, beside what a host receives: "CMYK, 4 separations
// of 8 bits".
std::string holdsWords(const char* colour, int separations) {
    return std::string(colour) + ", " + std::to_string(separations) +
           (separations == 1 ? " separation" : " separations") + " of 8 bits";
}

} // namespace

int runInfo(const Module& module, const Options& options) {
    int status = kExitSuccess;
    for (const std::string& file : options.operands) {
        ct::client::Reader reader(module);
        Failure outcome;
        StandardInput standardInput;
        std::string path = file;
        if (isStandardStream(file)) {
            std::string error;
            if (standardInput.read(options.maxMemory, &error)) {
                path = standardInput.path();
            } else {
                fail(&outcome, kStandardInputName, error);
            }
        }
        if (!outcome.failed() && reader.open(path, &outcome)) {
            reader.checkPixels(&outcome);
        }
        renameInOutcome(&outcome, standardInput.path(), kStandardInputName);
        if (options.quiet) {
            outcome.notes.clear(); // errors only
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
                   "\"xResolution\":%s,\"yResolution\":%s,\"format\":%s,\"colour\":%s,"
                   "\"separations\":%d%s}\n",
                   jsonString(file).c_str(), info.width, info.height, info.bitsPerPixel, x.c_str(),
                   y.c_str(), jsonString("Scitex CT").c_str(), jsonString(colour).c_str(),
                   separations, factsJson(reader.header().facts).c_str());
        } else {
            // bitsPerPixel is what the module hands a host (24 for a CMYK
            // file, converted); the separations are what the file holds.
            printf("%s: %dx%d, %d bpp, %s, %s%s\n", printable(file).c_str(), info.width,
                   info.height, info.bitsPerPixel, ct::client::resolutionText(resolution).c_str(),
                   holdsWords(colour, separations).c_str(),
                   factsText(reader.header().facts).c_str());
        }
        // Notes of a file read (an unknown scan direction) go to stderr.
        for (const std::string& line : outcomeLines(outcome)) {
            fflush(stdout);
            fprintf(stderr, "%s\n", line.c_str());
        }
    }
    if (fflush(stdout) != 0) {
        fprintf(stderr, "ctconv: standard output: write failed\n");
        status = kExitFailure;
    }
    return status;
}

} // namespace ctconv
