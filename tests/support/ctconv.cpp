// SPDX-License-Identifier: MIT
#include "tests/support/ctconv.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

namespace ct::test {

namespace {

// Exit statuses of a child that could not start ctconv.
constexpr int kCannotRedirect = 120;
constexpr int kCannotLimit = 121;
constexpr int kCannotExecute = 122;

// Soft and hard limit get the same value, so the process cannot raise it again. Called only in the
// forked child, which leaves the test process's own limits alone.
bool setLimit(int resource, int64_t bytes) {
    const rlim_t size = static_cast<rlim_t>(bytes);
    const struct rlimit limit = {size, size};
    return setrlimit(resource, &limit) == 0;
}

} // namespace

// A folder that cannot be opened gives an empty list, since the error code overload yields an end
// iterator instead of throwing. The iterator itself skips "." and "..", so each name returned is a
// real entry.
std::vector<std::string> hiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

// Forks and returns at once in the parent; the child sets itself up and either becomes ctconv or
// leaves through _exit, so it never returns into the test. The set-up failures have exit statuses
// of their own, 120 to 122.
CtconvChild::CtconvChild(const std::vector<std::string>& args, const CtconvSettings& settings)
    : out_(tempPath("child.out")), err_(tempPath("child.err")) {
    std::vector<std::string> argv = {CT_CTCONV_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ != 0) {
        return;
    }
    // Standard input is empty, so a ctconv that reads it sees the end at once. The two outputs go
    // to files, which need no reader while the child runs.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        _exit(kCannotRedirect);
    }
    if (settings.cmykProfile.empty()) {
        unsetenv("CTCONV_CMYK_PROFILE");
    } else {
        setenv("CTCONV_CMYK_PROFILE", settings.cmykProfile.c_str(), 1);
    }
    // A negative limit means none, while 0 is a real limit. An ignored signal stays ignored across
    // execv, so a write past the limit then fails with EFBIG; with the default action the signal
    // ends the process. The limit also covers the files behind standard output and error.
    if (settings.fileSizeLimit >= 0) {
        signal(SIGXFSZ, settings.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        if (!setLimit(RLIMIT_FSIZE, settings.fileSizeLimit)) {
            _exit(kCannotLimit);
        }
    }
    if (settings.addressSpace >= 0 && !setLimit(RLIMIT_AS, settings.addressSpace)) {
        _exit(kCannotLimit);
    }
    // execv wants a null-terminated array of mutable pointers. They point into the strings of
    // argv, so argv must not change from here on.
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(kCannotExecute);
}

// Ends a child that finish never collected, including one left stopped, since SIGKILL works on a
// stopped process too. Once reaped, the process number may belong to another process, so it must
// not be signalled.
CtconvChild::~CtconvChild() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// WNOWAIT leaves the exit status in place, so this can be asked repeatedly and finish can still
// collect it. With WNOHANG a child that has not ended leaves si_pid at 0. A stopped child counts
// as running, because only WEXITED is asked for.
bool CtconvChild::running() const {
    siginfo_t info{};
    return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Polls until the child ends or the time is up, then collects in a fixed order: wait without
// reaping, read the I/O counters, reap, read the output files. A child still stopped by
// stopWithTemporary needs SIGCONT first, or it sits here until the timeout kills it.
CtconvRun CtconvChild::finish(std::chrono::seconds timeout) {
    CtconvRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (running()) {
        kill(pid_, SIGKILL);
        run.killed = true;
    }
    siginfo_t info{};
    // Blocks until the child has really ended, also after the SIGKILL above, but keeps its entry
    // in /proc for the read that follows.
    waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);
    // A process that has ended but is not yet reaped still shows its I/O.
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    int64_t value = 0;
    // The lines read as "wchar: 1234". wchar counts the bytes handed to write calls, so it
    // includes what went to standard output and error, not just the image file.
    while (io >> key >> value) {
        if (key == "wchar:") {
            run.written = value;
        }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = fileText(out_);
    run.err = fileText(err_);
    return run;
}

// Catches ctconv while a hidden file exists in the folder. True leaves the child stopped with that
// file present, and the caller must continue or kill it; false means it ended before it could be
// caught.
bool CtconvChild::stopWithTemporary(const std::string& folder) {
    while (running()) {
        if (!hiddenFiles(folder).empty()) {
            kill(pid_, SIGSTOP);
            int status = 0;
            // kill returns before the stop has taken effect; WUNTRACED makes this wait report the
            // stop.
            waitpid(pid_, &status, WUNTRACED);
            if (!WIFSTOPPED(status)) {
                return false;
            }
            // The child may have renamed or removed the file between the first look and the stop,
            // so look again now that it cannot move. If the file is gone, the child goes on and
            // the search continues.
            if (!hiddenFiles(folder).empty()) {
                return true;
            }
            kill(pid_, SIGCONT);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

CtconvRun runCtconv(const std::vector<std::string>& args, const CtconvSettings& settings) {
    CtconvChild child(args, settings);
    return child.finish();
}

namespace {

struct PngReadState {
    jmp_buf jump;
};

// libpng requires that its error handler never return. The jump lands at the setjmp in readPng,
// which then yields 1, so the reading is skipped and the clean-up still runs.
void pngFail(png_structp png, png_const_charp message) {
    ADD_FAILURE() << "libpng: " << message;
    longjmp(static_cast<PngReadState*>(png_get_error_ptr(png))->jump, 1);
}

} // namespace

StoredImage readPng(const std::string& path) {
    StoredImage image;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return image;
    }
    PngReadState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngFail, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(state.jump) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        EXPECT_EQ(png_get_bit_depth(png, info), 8);
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
        image.width = static_cast<int32_t>(png_get_image_width(png, info));
        image.height = static_cast<int32_t>(png_get_image_height(png, info));
        image.samples = 3;
        int intent = 0;
        if (png_get_sRGB(png, info, &intent)) {
            image.srgb = true;
            image.srgbIntent = intent;
        }
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        // The profile belongs to libpng's info struct, so it is copied before that is destroyed.
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) {
            image.profile.assign(profile, profile + length);
        }
        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = 0;
        // Without the metre unit pHYs gives only the pixels' aspect ratio, so the resolution is
        // left unset.
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
            image.xResolution = x;
            image.yResolution = y;
        }
        // Three bytes a pixel follow from the 8-bit RGB expected above: a width of 6 gives rows of
        // 18 bytes, and row 2 starts at byte 36.
        const size_t rowBytes = size_t{3} * static_cast<size_t>(image.width);
        image.pixels.resize(rowBytes * static_cast<size_t>(image.height));
        for (int32_t r = 0; r < image.height; ++r) {
            png_read_row(png, &image.pixels[static_cast<size_t>(r) * rowBytes], nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return image;
}

StoredImage readTiff(const std::string& path) {
    StoredImage image;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return image;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 0;
    float x = 0;
    float y = 0;
    // TIFFGetField leaves its target untouched when the tag is absent, hence the zeros the locals
    // start with.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &image.photometric);
    TIFFGetField(tiff, TIFFTAG_INKSET, &image.inkSet);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &image.resolutionUnit);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &image.compression);
    image.predictor = PREDICTOR_NONE;
    if (image.compression != COMPRESSION_NONE) { // only the codecs know the tag
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &image.predictor);
    }
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y)) {
        image.xResolution = x;
        image.yResolution = y;
    }
    uint32_t profileSize = 0;
    const uint8_t* profile = nullptr;
    // libtiff owns the profile's memory, so the bytes are copied before TIFFClose.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile != nullptr) {
        image.profile.assign(profile, profile + profileSize);
    }
    EXPECT_EQ(bits, 8);
    image.width = static_cast<int32_t>(w);
    image.height = static_cast<int32_t>(h);
    const size_t rowBytes = size_t{w} * image.samples;
    image.pixels.resize(rowBytes * h);
    // Rows are read in order, as compressed strips must be decoded. Sample 0 is passed because the
    // samples of a pixel lie together in one row; 1 is the success value.
    for (uint32_t r = 0; r < h; ++r) {
        EXPECT_EQ(TIFFReadScanline(tiff, &image.pixels[size_t{r} * rowBytes], r, 0), 1);
    }
    TIFFClose(tiff);
    return image;
}

StoredImage readPpm(const std::string& path) {
    const Bytes bytes = readBytes(path);
    StoredImage image;
    int w = 0;
    int h = 0;
    int max = 0;
    int consumed = 0;
    // The header fits in the first 64 bytes, and the copy gives sscanf a terminated string.
    const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    if (sscanf(text.c_str(), "P6 %d %d %d%n", &w, &h, &max, &consumed) != 3 || max != 255) {
        ADD_FAILURE() << path << " is not a binary PPM";
        return image;
    }
    image.width = w;
    image.height = h;
    image.samples = 3;
    // Exactly one whitespace byte separates the maximum from the pixels. For "P6\n6 5\n255\n"
    // consumed is 10, so the pixels start at byte 11, and 90 are expected. A space at the end of
    // the format would also swallow first pixels that look like whitespace.
    image.pixels.assign(bytes.begin() + consumed + 1, bytes.end());
    EXPECT_EQ(image.pixels.size(), size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h));
    return image;
}

namespace {

// execv of the built ctconv with these arguments, in a child.
[[noreturn]] void executeCtconv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {CT_CTCONV_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    unsetenv("CTCONV_CMYK_PROFILE");
    execv(pointers[0], pointers.data());
    _exit(kCannotExecute);
}

int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Runs ctconv with pipes on standard input and output. The calling thread drains the output while
// another feeds the input, and the child is reaped only after its output ends, so a full pipe
// cannot block either side. Errors go to a file and need no third reader.
CtconvRun runCtconvPiped(const std::vector<std::string>& args, const Bytes& input) {
    CtconvRun run;
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    const std::string err = tempPath("piped.err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errFd < 0 || dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(errFd, 2) < 0) {
            _exit(kCannotRedirect);
        }
        // A copy of the input's write end kept here would stop ctconv from ever seeing the end of
        // its input.
        close(in[1]);
        close(out[0]);
        executeCtconv(args);
    }
    // With the parent's copy of the output's write end closed, the read loop sees the end when the
    // child exits. With the input's read end closed, writing to a child that has gone fails
    // instead of blocking.
    close(in[0]);
    close(out[1]);
    // The input is fed from a thread of its own, so that a child that stops
    // reading (a refusal) or writes first cannot stall the test.
    std::thread feeder([fd = in[1], &input] {
        // A write to a closed pipe must return EPIPE rather than kill the test. The setting holds
        // for the whole process, not just this thread.
        signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0 && errno != EINTR) {
                break;
            }
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        // Closing the write end is what tells ctconv that its input is complete.
        close(fd);
    });
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = exitStatus(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.err = fileText(err);
    return run;
}

// The child has the terminal as standard input, output and error alike, so run.out holds both
// streams mixed and run.err stays empty. An interruptAfter of 0 never interrupts.
CtconvRun runCtconvOnTerminal(const std::vector<std::string>& args, size_t interruptAfter) {
    CtconvRun run;
    int master = -1;
    struct winsize size {};
    size.ws_col = 200;
    size.ws_row = 24;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    if (pid == 0) {
        executeCtconv(args);
    }
    bool interrupted = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // EIO once the child's side is closed
        }
        run.out.append(buffer, static_cast<size_t>(n));
        // The total is checked after each read, which may bring up to 4096 bytes, so the interrupt
        // can come later than the exact count. It is sent once; a failed write is tried again
        // after the next read.
        if (interruptAfter > 0 && !interrupted && run.out.size() >= interruptAfter) {
            // Ctrl-C as typed: the terminal's line discipline sends SIGINT.
            const char interrupt = 3;
            interrupted = write(master, &interrupt, 1) == 1;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = exitStatus(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

} // namespace ct::test
