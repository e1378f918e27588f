// SPDX-License-Identifier: MIT
#include "tests/hosts/desktop/support.h"
#include "tests/support/layout.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

// Runs programs with captured output, prepares a private desktop set-up and builds test images
// with their expected pixels. desktop() makes one folder per process and points TMPDIR and
// XDG_DATA_HOME into it; run() and the two once-only preparations build on that. The preparations
// change this process's own environment, so both in-process gdk-pixbuf calls and later children
// see the result. An Image computes its pixels from coordinates: fileBytes() lays them out as a
// file and comparePixels() holds a decoded pixbuf against the same functions. The damaged files
// are mostly good files with one thing changed.
extern char** environ;

namespace ct::test::desktop {

namespace fs = std::filesystem;

namespace {

// leftSpoolFiles() counts only names that begin with this, so other temporary files in the same
// folder are not reported.
constexpr const char* kSpoolPrefix = "ctfilter-pixbuf-";

// The regular-file test matters because a folder usually passes X_OK as well. stat follows
// symbolic links, so a link to a program counts.
bool isExecutable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// NAME of NAME=VALUE.
std::string variableName(const std::string& entry) {
    // Without an '=' find gives npos, and the whole entry is taken as the name.
    return entry.substr(0, entry.find('='));
}

// The outcome of a preparation done once per process. Later callers get the stored need, so a
// missing tool or a failure is reported to each test that asks without running the tool again.
struct Prepared {
    std::once_flag once;
    Need need;
};

Need ready() {
    return Need{};
}
// For a tool that is not installed, kept apart from failed(), which is for a tool that ran and did
// not do its work.
Need missing(const std::string& reason) {
    Need need;
    need.missing = true;
    need.reason = reason;
    return need;
}
Need failed(const std::string& reason) {
    Need need;
    need.failed = true;
    need.reason = reason;
    return need;
}

} // namespace

// Looks a program up much as a shell does and returns an empty string when there is none. A name
// with a slash is taken as a path and never searched for; otherwise the first match in PATH order
// wins.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return isExecutable(name) ? name : std::string();
    }
    const char* path = getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH element means the current folder: in "/usr/bin::/opt" the second candidate
        // is "./name".
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (isExecutable(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

// When the spawn itself failed, the text reads "did not run" and the reason stands under stderr,
// where run() puts it.
std::string Ran::describe() const {
    std::ostringstream text;
    if (exited) {
        text << "exit status " << status;
    } else if (signal != 0) {
        text << "killed by signal " << signal << " (" << strsignal(signal) << ")";
    } else {
        text << "did not run";
    }
    text << "\nstdout: " << out << "\nstderr: " << err;
    return text.str();
}

// Runs argv[0] to its end and collects its exit and both outputs. There is no PATH search, so
// argv[0] has to be a path, such as findProgram() gives. Output goes to files rather than pipes,
// so a child that writes a lot to both streams cannot block on a full pipe while the parent waits.
// The counter has no lock: call this from one thread at a time.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    Ran result;
    static int counter = 0;
    // This call of desktop() also sets TMPDIR on first use, so it has to come before environ is
    // copied below.
    const std::string base = desktop().folder + "/run-" + std::to_string(++counter);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";

    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : environment) {
            // Entries are compared by name, so a given "PARALLEL_HOME=x" takes the place of an
            // inherited one instead of standing beside it, where the child might read the old
            // value.
            replaced = replaced || variableName(extra) == variableName(entry);
        }
        if (!replaced) {
            entries.push_back(entry);
        }
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    // envp and argp point into the strings of entries and args. Those vectors must not grow or go
    // away before posix_spawn returns, and each pointer list ends with a null.
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a child that reads it sees the end at once instead of waiting on
    // the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. No child exists then, so
    // there is nothing to wait for.
    if (spawned != 0) {
        result.err = std::string("cannot run ") + argv[0] + ": " + strerror(spawned);
        return result;
    }
    int status = 0;
    // A signal can interrupt the wait; going on without the retry would leave status unset by the
    // child and the child unreaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    // The exit status means something only after a normal exit; -1 keeps a killed child from
    // looking like status 0.
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readWhole(outPath);
    result.err = readWhole(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

// Made on the first call and kept until the process exits, when the destructor deletes the whole
// folder. Callers must not keep files there that should outlast the run.
const Desktop& desktop() {
    struct Owned : Desktop {
        Owned() {
            // Named before TMPDIR changes, in the system's temporary folder.
            folder = (fs::temp_directory_path() /
                      ("ctfilter-desktop-tests-" + std::to_string(static_cast<long>(getpid()))))
                         .string();
            std::error_code ignored;
            // An earlier process with the same id may have left this folder behind; its old spool
            // files would otherwise be counted as this run's.
            fs::remove_all(folder, ignored);
            spool = folder + "/spool";
            fs::create_directories(spool);
            fs::create_directories(folder + "/data-home");
            setenv("TMPDIR", spool.c_str(), 1);
            setenv("XDG_DATA_HOME", (folder + "/data-home").c_str(), 1);
        }
        ~Owned() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    };
    static Owned owned;
    return owned;
}

namespace {

// The set-up's folders and variables come before any test runs, so that
// every temporary folder a test asks for lies in the same TMPDIR.
class DesktopEnvironment : public ::testing::Environment {
public:
    // The call is made for its side effects alone. GoogleTest owns the environment object and
    // deletes it.
    void SetUp() override { (void)desktop(); }
};
::testing::Environment* const kDesktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

} // namespace

// Registers the built loader in a cache file of the test's own and points gdk-pixbuf at it.
// gdk-pixbuf reads its loader list once, so call this before the first load in the process.
Need needLoaderCache() {
    static Prepared prepared;
    std::call_once(prepared.once, [] {
        const Desktop& d = desktop();
        std::string query = findProgram(CT_QUERY_LOADERS);
        if (query.empty()) {
            query = findProgram("gdk-pixbuf-query-loaders");
        }
        if (query.empty()) {
            prepared.need = missing("gdk-pixbuf-query-loaders is not installed "
                                    "(Debian libgdk-pixbuf2.0-bin)");
            return;
        }
        const Ran made = run({query, CT_PIXBUF_LOADER_PATH});
        // Exit status 0 alone is not taken as success: the output must name both the module and
        // its MIME type.
        if (!made.exited || made.status != 0 ||
            made.out.find("libpixbufloader-sct.so") == std::string::npos ||
            made.out.find("\"image/x-sct\"") == std::string::npos) {
            prepared.need =
                failed("gdk-pixbuf-query-loaders did not register the loader: " + made.describe());
            return;
        }
        const std::string cache = d.folder + "/loaders.cache";
        // The temporary stream is closed at the end of this statement, so the cache is complete on
        // disk before the variable names it.
        std::ofstream(cache, std::ios::binary) << made.out;
        setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
        prepared.need = ready();
    });
    return prepared.need;
}

// Builds a MIME database that holds the package's types and puts it ahead of the system's folders.
// GLib keeps the list of data folders after first reading it, so this too belongs before the first
// load.
Need needMimeDatabase() {
    static Prepared prepared;
    std::call_once(prepared.once, [] {
        const Desktop& d = desktop();
        const std::string update = findProgram("update-mime-database");
        if (update.empty()) {
            prepared.need =
                missing("update-mime-database is not installed (Debian shared-mime-info)");
            return;
        }
        const std::string data = d.folder + "/data";
        fs::create_directories(data + "/mime/packages");
        fs::copy_file(CT_MIME_PACKAGE, data + "/mime/packages/ctfilter.xml",
                      fs::copy_options::overwrite_existing);
        // Set first, so that update-mime-database finds the folder on the path.
        const char* system = getenv("XDG_DATA_DIRS");
        // Copied into a string before setenv, which may invalidate the pointer from getenv. The
        // system's folders stay on the path, so its own types are still found; unset and empty
        // both give the usual default.
        const std::string rest =
            system != nullptr && system[0] != '\0' ? system : "/usr/local/share:/usr/share";
        setenv("XDG_DATA_DIRS", (data + ":" + rest).c_str(), 1);
        const Ran made = run({update, data + "/mime"});
        if (!made.exited || made.status != 0 || !fs::exists(data + "/mime/mime.cache")) {
            prepared.need = failed("update-mime-database failed: " + made.describe());
            return;
        }
        prepared.need = ready();
    });
    return prepared.need;
}

// The path is written in either case and is empty when the program is missing.
Need needProgram(const std::string& name, const std::string& package, std::string* path) {
    *path = findProgram(name);
    return path->empty() ? missing(name + " is not installed (Debian " + package + ")") : ready();
}

std::vector<std::string> leftSpoolFiles() {
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(desktop().spool, error)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only there, so this is a test for the
        // prefix.
        if (name.rfind(kSpoolPrefix, 0) == 0) {
            left.push_back(name);
        }
    }
    return left;
}

// The count includes the descriptor the iteration itself holds open. It is there on each call, so
// two counts can be compared, but one alone is not exact.
int openDescriptors() {
    int count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::end(it);
         it.increment(error)) {
        ++count;
    }
    return count;
}

// Each colour byte is scaled by the fourth, black byte. For {128, 200, 50, 200} the red is (128 *
// 200 + 127) / 255 = 100, and the whole pixel is (100, 157, 39).
Rgb deviceRgb(const Stored4& stored) {
    // 255 - ink is the stored byte itself; a * b / 255 is never exactly half
    // way between two integers (255 is odd), so adding 127 rounds it.
    const auto channel = [&](uint8_t value) {
        return static_cast<uint8_t>((unsigned{value} * stored[3] + 127) / 255);
    };
    return Rgb{channel(stored[0]), channel(stored[1]), channel(stored[2])};
}

Rgb Image::expected(int32_t x, int32_t y) const {
    return cmyk ? deviceRgb(stored4(x, y)) : rgb(x, y);
}

// Writes each row as one full line per separation, not as interleaved pixels. A padded line has
// one extra byte: at width 37 in RGB a row takes 3 * 38 = 114 bytes. The header still gives 37, so
// a reader that forgets the padding drifts from the second line on.
Bytes Image::fileBytes() const {
    const int32_t separations = cmyk ? 4 : 3;
    const int32_t line = width + (padded ? 1 : 0);
    constexpr uint8_t kPad = 0xA5; // no pixel has it by chance in every channel
    Bytes pixels;
    // The cast comes first so that the product is worked out in size_t rather than in 32 bits.
    pixels.reserve(static_cast<size_t>(line) * height * separations);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t s = 0; s < separations; ++s) {
            for (int32_t x = 0; x < width; ++x) {
                pixels.push_back(cmyk ? stored4(x, y)[s] : rgb(x, y)[s]);
            }
            if (padded) {
                pixels.push_back(kPad);
            }
        }
    }
    return ct::test::fileBytes(Header::saverStyle(width, height, separations), pixels);
}

// Four flat colours, in the order top left, top right, bottom left, bottom right. With an odd size
// the right and bottom parts get the extra pixel: width 301 splits into 150 and 151.
Image quadrants(int32_t width, int32_t height, bool cmyk, bool padded) {
    static const Rgb kRgb[4] = {{200, 30, 90}, {10, 220, 60}, {70, 80, 250}, {255, 255, 0}};
    static const Stored4 kStored[4] = {
        {255, 0, 0, 255}, {128, 200, 50, 200}, {0, 255, 255, 128}, {90, 180, 240, 255}};
    Image image;
    image.width = width;
    image.height = height;
    image.cmyk = cmyk;
    image.padded = padded;
    const auto quadrant = [width, height](int32_t x, int32_t y) {
        return (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
    };
    // The lambdas hold quadrant by value because the image outlives this call; the colour tables
    // are static for the same reason.
    image.rgb = [quadrant](int32_t x, int32_t y) { return kRgb[quadrant(x, y)]; };
    image.stored4 = [quadrant](int32_t x, int32_t y) { return kStored[quadrant(x, y)]; };
    return image;
}

// Varies in both directions and differently per channel, so swapped channels or shifted rows show
// up in a comparison. Sums wrap at 256 through the casts. At (10, 4) the RGB pixel is (62, 22,
// 237) and the stored one is {34, 40, 14, 241}.
Image pattern(int32_t width, int32_t height, bool cmyk, bool padded) {
    Image image;
    image.width = width;
    image.height = height;
    image.cmyk = cmyk;
    image.padded = padded;
    image.rgb = [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 5 + y * 3), static_cast<uint8_t>(x ^ (y * 7)),
                   static_cast<uint8_t>(255 - x - 2 * y)};
    };
    // The mask keeps the fourth byte between 192 and 255, so scaling by it does not flatten the
    // other three to near zero.
    image.stored4 = [](int32_t x, int32_t y) {
        return Stored4{static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(y * 5 + x * 2),
                       static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(255 - ((x + y) & 63))};
    };
    return image;
}

// Reads the first three channels and skips an alpha if there is one. Rows are found by the
// rowstride, which may be more than width times channels. Coordinates are not checked.
Rgb pixelAt(const GdkPixbuf* pixbuf, int x, int y) {
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const guchar* p = pixels + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                      static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(pixbuf);
    return Rgb{p[0], p[1], p[2]};
}

// Returns an empty string when all pixels match, else words for the first difference in row order.
// The size is compared first because pixelAt() would read outside a smaller pixbuf.
std::string comparePixels(const GdkPixbuf* pixbuf, const Image& image) {
    std::ostringstream text;
    if (gdk_pixbuf_get_width(pixbuf) != image.width ||
        gdk_pixbuf_get_height(pixbuf) != image.height) {
        text << "size " << gdk_pixbuf_get_width(pixbuf) << "x" << gdk_pixbuf_get_height(pixbuf)
             << ", expected " << image.width << "x" << image.height;
        return text.str();
    }
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const Rgb got = pixelAt(pixbuf, x, y);
            const Rgb want = image.expected(x, y);
            if (got != want) {
                // The int{} conversions print numbers; a uint8_t would go out as a character.
                text << "pixel (" << x << ", " << y << ") is " << int{got[0]} << "," << int{got[1]}
                     << "," << int{got[2]} << ", expected " << int{want[0]} << "," << int{want[1]}
                     << "," << int{want[2]};
                return text.str();
            }
        }
    }
    return std::string();
}

} // namespace ct::test::desktop

namespace ct::test::desktop {

namespace {

using namespace ct::test::layout;

// 40 by 30 in RGB without padding, so 3600 bytes of pixels follow the header.
Bytes goodFile() {
    return pattern(40, 30, false, false).fileBytes();
}

Bytes headerCutShort() {
    Bytes bytes = goodFile();
    bytes.resize(1000);
    return bytes;
}

// The offset is checked by at(), which throws if it lies past the end.
Bytes withByte(size_t offset, uint8_t value) {
    Bytes bytes = goodFile();
    bytes.at(offset) = value;
    return bytes;
}

Bytes pixelDataCutShort() {
    Bytes bytes = goodFile();
    // Takes the end off the pixels and leaves the header whole: 2600 of the 3600 bytes remain.
    bytes.resize(bytes.size() - 1000);
    return bytes;
}

// The size is only claimed, so even a huge one costs no more memory than the header.
Bytes headerOnly(int32_t width, int32_t height) {
    return Header::saverStyle(width, height).bytes;
}

} // namespace

// Each case holds a function, so its bytes are built when a test calls it. The words are searched
// for within the message, which lets "truncated pixel data" stand without its byte counts.
const std::vector<DamagedCase>& damagedCases() {
    static const std::vector<DamagedCase> cases = {
        {"HeaderCutShort", headerCutShort, "truncated header", GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"FiveSeparations", [] { return withByte(kSeparationCount, 5); },
         "a file of 5 separations: only gray, RGB and CMYK files are read",
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"MaskSecondByteZero", [] { return withByte(kMaskSecond, 0); }, "a bad separation mask",
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"UnitsNine", [] { return withByte(kUnits, 9); }, "not a Scitex CT file",
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"PixelDataCutShort", pixelDataCutShort, "truncated pixel data",
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        {"NoPixels", [] { return headerOnly(0, 30); },
         "the header gives no pixels (width 0, height 30)", GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        // A header that claims 30 GB of pixels in a file of 2 KiB: refused
        // before any pixel memory is asked for.
        {"HugeClaimNoData", [] { return headerOnly(100000, 100000); }, "truncated pixel data",
         GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
        // Wider than a row of 32-bit pixels can be counted in 32 bits (with
        // physical sizes that keep the resolution within range).
        {"TooWide",
         [] {
             // At four bytes a pixel one row would take 2400000000 bytes, more than the 2147483647
             // a signed 32-bit number holds. No pixels follow the header, so the width has to be
             // refused before the missing data is.
             Header header = Header::saverStyle(600000000, 1);
             header.text(kPhysicalWidth, "+.10000000E+05");
             return header.bytes;
         },
         "image too wide", GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
    };
    return cases;
}

} // namespace ct::test::desktop
