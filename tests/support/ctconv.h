// SPDX-License-Identifier: MIT
// The built ctconv run as a user runs it, in a child process of its own, and
// the images it writes read back as they are stored.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/host.h"

namespace ct::test {

// What a run is given besides its arguments.
struct CtconvSettings {
    // CTCONV_CMYK_PROFILE for the run; empty: unset, whatever the test's own
    // environment holds (a default there would change every CMYK decode).
    std::string cmykProfile;
    int64_t fileSizeLimit = -1; // RLIMIT_FSIZE in bytes
    // Whether SIGXFSZ is ignored when fileSizeLimit is set (as a caller may
    // leave it), or keeps its default action as a shell's `ulimit -f` leaves
    // it, which ends the process unless ctconv ignores it itself.
    bool ignoreFileSizeSignal = true;
    int64_t addressSpace = -1; // RLIMIT_AS in bytes
};

// How a run ended.
struct CtconvRun {
    int status = -1;     // the exit status (128 + n for a signal n, as ctconv exits)
    int signal = 0;      // the signal that ended the process, if one did
    bool killed = false; // it did not end in time and was killed
    std::string out;
    std::string err;
    int64_t written = -1; // bytes the process passed to write(2), or -1 unknown
};

// ctconv's temporaries and any other hidden files in a folder (".NAME.XXXXXX").
std::vector<std::string> hiddenFiles(const std::string& folder);

// ctconv started in a child process, stdin from /dev/null, stdout and stderr
// to files of the test.
class CtconvChild {
public:
    explicit CtconvChild(const std::vector<std::string>& args,
                         const CtconvSettings& settings = CtconvSettings());
    ~CtconvChild(); // kills and reaps a child still running
    CtconvChild(const CtconvChild&) = delete;
    CtconvChild& operator=(const CtconvChild&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the process still runs (or is stopped), without reaping it.
    bool running() const;
    // Waits for the end (killing the process after `timeout`), counts what it
    // wrote and reaps it.
    CtconvRun finish(std::chrono::seconds timeout = std::chrono::seconds(60));
    // Stops the process at a moment when one of its temporaries exists in
    // `folder`; false when it ended first.
    bool stopWithTemporary(const std::string& folder);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
};

// Runs ctconv to its end.
CtconvRun runCtconv(const std::vector<std::string>& args,
                    const CtconvSettings& settings = CtconvSettings());

// Runs ctconv as a shell pipeline does: `input` written into its standard
// input through a pipe, its standard output read from another (run.out),
// stderr to a file (run.err).
CtconvRun runCtconvPiped(const std::vector<std::string>& args, const Bytes& input);

// Runs ctconv on a pseudo-terminal, as in an interactive shell: standard
// input, output and error all on it; run.out is everything the terminal
// showed. With `interruptAfter` (bytes of output seen), Ctrl-C is typed once
// that much has been shown.
CtconvRun runCtconvOnTerminal(const std::vector<std::string>& args, size_t interruptAfter = 0);

// An image read back: 8-bit samples, row by row, and the resolution as
// stored (PNG: pixels per metre; TIFF: as its unit gives it).
struct StoredImage {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t samples = 0;        // bytes a pixel
    uint16_t photometric = 0;    // TIFF's photometric interpretation
    uint16_t inkSet = 0;         // TIFF's ink set, for CMYK
    uint16_t resolutionUnit = 0; // TIFF's
    uint16_t compression = 0;    // TIFF's Compression tag
    uint16_t predictor = 0;      // and its Predictor (1, none, unless compressed)
    double xResolution = 0;
    double yResolution = 0;
    Bytes pixels;        // width * height * samples
    Bytes profile;       // the embedded ICC profile (TIFF's tag, PNG's iCCP), if any
    bool srgb = false;   // PNG: an sRGB chunk
    int srgbIntent = -1; // and its rendering intent
};

// An 8-bit RGB PNG as stored (no transforms), with its pHYs resolution in
// pixels per metre; a failure is added to the test.
StoredImage readPng(const std::string& path);
// An 8-bit TIFF of any samples, as stored; a failure is added to the test.
StoredImage readTiff(const std::string& path);
// A binary PPM (P6, maxval 255) as stored; a failure is added to the test.
StoredImage readPpm(const std::string& path);

} // namespace ct::test
