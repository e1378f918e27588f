// SPDX-License-Identifier: MIT
// _ctfilter: the filter module driven from Python, as any host drives it.
//
// The module is loaded once through the kernel's loading code and called
// through its three operations. A read probes the file, makes a NumPy array of
// the image's size and lets the loader's rows land in it one by one (the row
// callback turns each row into the array's channel order as it copies it, so
// the image is never held twice); a write hands the saver the array's rows
// through the bitmap's row source. Neither holds the interpreter lock while
// the module works, so Python threads read and write files at the same time.
//
// Failures come back as Python exceptions: ctfilter.FormatError for a file
// the module does not read, OSError (with the errno's subclass and the file
// name) for files that cannot be opened, created or written, MemoryError,
// ValueError for arguments. Nothing is left open or allocated on any path.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "client/module.h"
#include "client/words.h"
#include "colour/settings.h"
#include "host/ctfile.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"
#include "kernel/replace.h"
#if CTFILTER_TEST_CONTROLS
// Built against a build tree, whose kernel's test control the tests use; an
// installed ctfilter has none.
#include "kernel/test_control.h"
#endif

namespace py = pybind11;

namespace {

#ifndef CTFILTER_DEFAULT_MODULE
#error "CTFILTER_DEFAULT_MODULE names the module's path; setup.py defines it"
#endif

constexpr const char* kModuleEnvironment = "CTFILTER_MODULE";

// The widest image whose rows the module's 32-bit byte counts still describe:
// a loaded row holds width + 1 pixels of up to 4 bytes, a saved one 3 bytes a
// pixel and a few more.
constexpr int32_t kMaxReadWidth = INT32_MAX / 4 - 1;
constexpr int32_t kMaxWriteWidth = INT32_MAX / 3 - 4;

constexpr int32_t kOpenForReading = CT_O_BINARY | CT_O_RDONLY;

// ---------------------------------------------------------------------------
// Failures, described without the interpreter lock and raised with it.

enum class Kind { None, Os, Format, Memory, Value, Runtime };

struct Failure {
    Kind kind = Kind::None;
    int error = 0;       // errno, for Kind::Os
    std::string message; // in words
    std::string file;    // the file it is about (bytes of the path)
    explicit operator bool() const { return kind != Kind::None; }
};

// A file that cannot be opened, created or written: in ctconv's words, with
// the system's reason when there is one.
Failure osFailure(int error, const std::string& what, const std::string& file) {
    Failure f;
    f.kind = Kind::Os;
    f.error = error;
    f.message = error != 0 ? what + ": " + strerror(error) : what;
    f.file = file;
    return f;
}

Failure formatFailure(const std::string& file, const std::string& words) {
    Failure f;
    f.kind = Kind::Format;
    f.message = words;
    f.file = file;
    return f;
}

Failure failureOf(Kind kind, const std::string& file, const std::string& words) {
    Failure f;
    f.kind = kind;
    f.message = words;
    f.file = file;
    return f;
}

py::object fileName(const std::string& file) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(file.data(), static_cast<Py_ssize_t>(file.size())));
}

// "FILE: message", as ctconv says it.
std::string about(const Failure& f) {
    if (f.file.empty()) {
        return f.message;
    }
    return py::str(fileName(f.file)).cast<std::string>() + ": " + f.message;
}

// Raises an exception object made here; its type is the one it was made as
// (OSError makes itself a subclass from the errno).
[[noreturn]] void raiseObject(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raiseAs(PyObject* type, const std::string& message) {
    raiseObject(py::reinterpret_borrow<py::object>(type)(message));
}

// Raises the failure as a Python exception (the interpreter lock held).
[[noreturn]] void raise(const Failure& f) {
    switch (f.kind) {
    case Kind::Os: {
        // OSError(errno, text, name) is made a FileNotFoundError,
        // PermissionError, ... as the errno says; without one (the system
        // gave no reason) it is a plain OSError, "FILE: words".
        py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
        if (f.error != 0) {
            raiseObject(type(f.error, f.message, fileName(f.file)));
        }
        raiseObject(type(about(f)));
    }
    case Kind::Format: {
        py::object type = py::module_::import("ctfilter._errors").attr("FormatError");
        raiseObject(type(about(f), fileName(f.file), f.message));
    }
    case Kind::Memory:
        raiseAs(PyExc_MemoryError, about(f));
    case Kind::Value:
        raiseAs(PyExc_ValueError, about(f));
    case Kind::Runtime:
    case Kind::None:
        break;
    }
    raiseAs(PyExc_RuntimeError, about(f));
}

// ---------------------------------------------------------------------------
// The module, loaded on first use and kept for the life of the process: a
// Python thread may still be inside it at exit, and the kernel tells it of
// every thread that ends.

std::string modulePath() {
    const char* override = getenv(kModuleEnvironment);
    if (override != nullptr && override[0] != '\0') {
        return override;
    }
    return CTFILTER_DEFAULT_MODULE;
}

struct LoadedModule {
    std::mutex lock;
    ct::client::Module module;
    std::string path;
};

LoadedModule& loaded() {
    static LoadedModule* instance = new LoadedModule; // never destroyed: see above
    return *instance;
}

const ct::client::Module& requireModule() {
    LoadedModule& state = loaded();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.module.handle == nullptr) {
        std::string error;
        const std::string path = modulePath();
        if (!ct::client::loadModule(path, &state.module, &error)) {
            throw py::import_error(error + " (set " + kModuleEnvironment +
                                   " to the module's path)");
        }
        state.path = path;
    }
    return state.module;
}

// ---------------------------------------------------------------------------
// Test hold: for the tests only. When armed, the first row of each of the
// next n reads or writes waits inside the module until the test releases it,
// so that a test can see other Python threads run meanwhile (the lock is not
// held) and several operations inside the module at once. The wait ends by
// itself after a while, counted as a time-out, so that a broken build fails
// its test instead of hanging.

constexpr auto kHoldGiveUp = std::chrono::seconds(30);

struct TestHold {
    std::mutex lock;
    std::condition_variable changed;
    int armed = 0;
    int holding = 0;
    bool released = true;
    int timeouts = 0;
};

TestHold& testHold() {
    static TestHold* instance = new TestHold;
    return *instance;
}

void holdPoint(bool* passed) {
    if (*passed) {
        return;
    }
    *passed = true;
    TestHold& hold = testHold();
    std::unique_lock<std::mutex> guard(hold.lock);
    if (hold.armed <= 0) {
        return;
    }
    --hold.armed;
    ++hold.holding;
    hold.changed.notify_all();
    if (!hold.changed.wait_for(guard, kHoldGiveUp, [&] { return hold.released; })) {
        ++hold.timeouts;
    }
    --hold.holding;
    hold.changed.notify_all();
}

// ---------------------------------------------------------------------------
// Scope guards for what the kernel and the colour library hand out.

struct FileHandle {
    int32_t handle = -1;
    ~FileHandle() {
        if (handle >= 0) {
            closeFile(handle);
        }
    }
};

struct ColourSettings {
    CtColourSettings* settings = nullptr;
    ColourSettings() = default;
    ColourSettings(const ColourSettings&) = delete;
    ColourSettings& operator=(const ColourSettings&) = delete;
    ~ColourSettings() { colourSettingsFree(settings); }
};

// The settings in force for converters made on this thread while it lives:
// each Python thread reads under its own, whatever the others use.
struct ThreadColour {
    explicit ThreadColour(const CtColourSettings* settings) { colourSetThread(settings); }
    ThreadColour(const ThreadColour&) = delete;
    ThreadColour& operator=(const ThreadColour&) = delete;
    ~ThreadColour() { colourSetThread(nullptr); }
};

// ---------------------------------------------------------------------------
// The probe, with what the host reads of the file itself.

struct Probe {
    FileInformation info{};
    int32_t separations = 0;
    int64_t dataSize = 0;
};

// Why a file that stat() found cannot be opened: the system's own reason.
int openError(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

bool readAt(int32_t handle, int64_t offset, void* bytes, int32_t count) {
    return seekFile(handle, offset, CT_SEEK_SET) == offset &&
           readFile(handle, bytes, count) == count;
}

Failure probeFile(const ct::client::Module& module, const std::string& path, Probe* probe) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return osFailure(errno, "cannot open", path);
    }
    if (S_ISDIR(info.st_mode)) {
        return osFailure(EISDIR, "cannot open", path);
    }
    if (!S_ISREG(info.st_mode)) {
        // A FIFO or a device would block the probe or never end.
        return formatFailure(path, ct::client::kNotRegularFileWords);
    }
    FileHandle file;
    errno = 0;
    file.handle = openFile(path.c_str(), kOpenForReading, CT_S_IREAD);
    if (file.handle < 0) {
        // The kernel's open is the system's, in this process: errno tells why.
        return osFailure(errno != 0 ? errno : openError(path), "cannot open", path);
    }
    InfoRequest request{};
    request.handle = file.handle;
    request.info = &probe->info;
    const FilterStatus status = module.info(&request);
    if (status != CT_STATUS_SUCCESS) {
        return formatFailure(path, ct::client::readRefusalWords(file.handle, status));
    }
    int8_t separations = 0;
    const bool read = readAt(file.handle, CT_FILE_SEPARATION_COUNT_OFFSET, &separations, 1);
    const int64_t length = seekFile(file.handle, 0, CT_SEEK_END);
    if (!read || length < CT_FILE_HEADER_SIZE) {
        return formatFailure(path,
                             ct::client::readRefusalWords(file.handle, CT_STATUS_READ_FAILED));
    }
    probe->separations = separations;
    probe->dataSize = length - CT_FILE_HEADER_SIZE;
    const int32_t width = probe->info.width;
    const int32_t height = probe->info.height;
    if (width <= 0 || height <= 0) {
        return formatFailure(path, ct::client::noPixelsWords(width, height));
    }
    return Failure{};
}

// ---------------------------------------------------------------------------
// Reading: rows straight into the array.

enum class RowLayout {
    Bgr,  // RGB files: blue, green, red
    Bgr0, // CMYK files converted: blue, green, red, 0
    Cmyk, // CMYK files with the inks kept: cyan, magenta, yellow, black
};

struct ReadJob {
    BitmapRecord bitmap{}; // hostData points back here
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0; // of the array: 3 or 4
    RowLayout layout = RowLayout::Bgr;
    int32_t nextRow = 0;
    bool failed = false;
    bool held = false;
};

void deliver(ReadJob* job, int32_t rowIndex, const uint8_t* row, int32_t available) {
    if (job->failed) {
        return; // the load cannot be stopped; later rows are dropped
    }
    const int32_t inBytes = job->layout == RowLayout::Bgr ? 3 : 4;
    if (rowIndex != job->nextRow || rowIndex >= job->height || row == nullptr ||
        available < int64_t{inBytes} * job->width) {
        job->failed = true;
        return;
    }
    const size_t width = static_cast<size_t>(job->width);
    uint8_t* out = job->pixels + static_cast<size_t>(rowIndex) * width * job->channels;
    switch (job->layout) {
    case RowLayout::Bgr:
        for (size_t x = 0; x < width; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
        break;
    case RowLayout::Bgr0:
        for (size_t x = 0; x < width; ++x) {
            out[3 * x] = row[4 * x + 2];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x];
        }
        break;
    case RowLayout::Cmyk:
        memcpy(out, row, 4 * width);
        break;
    }
    ++job->nextRow;
}

int32_t CT_CALL onRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t rowIndex,
                      int32_t rowCount, uint32_t) {
    ReadJob* job = static_cast<ReadJob*>(bitmap->hostData);
    holdPoint(&job->held);
    const int32_t bytesPerLine = bitmap->bytesPerLine;
    for (int32_t i = 0; i < rowCount; ++i) {
        deliver(job, rowIndex + i, row == nullptr ? nullptr : row + int64_t{i} * bytesPerLine,
                bytesPerLine);
    }
    return 1;
}

struct ReadOptions {
    bool keepCmyk = false;
    bool haveCmykProfile = false;
    std::string cmykProfile;
    bool haveRgbProfile = false;
    std::string rgbProfile;
    int32_t intent = CT_COLOUR_INTENT_PERCEPTUAL;
    bool bpc = false;
};

// A profile file must be there and be a regular file before the colour
// library reads it: its reasons for refusing one are then about its content.
Failure checkProfile(const std::string& profile) {
    struct stat info {};
    if (::stat(profile.c_str(), &info) != 0) {
        return osFailure(errno, "cannot open", profile);
    }
    if (S_ISDIR(info.st_mode)) {
        return osFailure(EISDIR, "cannot open", profile);
    }
    if (!S_ISREG(info.st_mode)) {
        return failureOf(Kind::Value, profile, ct::client::kNotRegularFileWords);
    }
    const int fd = ::open(profile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return osFailure(errno, "cannot open", profile);
    }
    ::close(fd);
    return Failure{};
}

// The colour settings of a read, made before any file is touched; a profile
// that cannot be used is refused in words.
Failure makeSettings(const ReadOptions& options, ColourSettings* out) {
    if (options.keepCmyk) {
        out->settings = colourSettingsKeepInks();
    } else if (options.haveCmykProfile) {
        if (Failure failure = checkProfile(options.cmykProfile)) {
            return failure;
        }
        if (options.haveRgbProfile) {
            if (Failure failure = checkProfile(options.rgbProfile)) {
                return failure;
            }
        }
        char reason[512] = {};
        out->settings = colourSettingsIcc(
            options.cmykProfile.c_str(),
            options.haveRgbProfile ? options.rgbProfile.c_str() : nullptr, options.intent,
            options.bpc ? 1 : 0, reason, static_cast<int32_t>(sizeof reason));
        if (out->settings == nullptr) {
            return failureOf(Kind::Value, options.cmykProfile,
                             reason[0] != '\0' ? reason : "the profiles cannot be used");
        }
    } else {
        out->settings = colourSettingsDevice();
    }
    if (out->settings == nullptr) {
        return failureOf(Kind::Memory, std::string(), "out of memory");
    }
    return Failure{};
}

Failure checkReadable(const std::string& path, const Probe& probe) {
    const int32_t width = probe.info.width;
    const int32_t height = probe.info.height;
    if (width > kMaxReadWidth) {
        return formatFailure(path, "image too wide (" + std::to_string(width) + " pixels)");
    }
    // The pixel data the header promises, without pad bytes; no array is
    // made larger than what the file holds.
    const int64_t needed = int64_t{width} * height * probe.separations;
    if (probe.dataSize < needed) {
        return formatFailure(path, "truncated pixel data: " + std::to_string(probe.dataSize) +
                                       " of " + std::to_string(needed) + " bytes");
    }
    return Failure{};
}

Failure loadRows(const ct::client::Module& module, const std::string& path,
                 const CtColourSettings* settings, ReadJob* job) {
    const int32_t inBytes = job->layout == RowLayout::Bgr ? 3 : 4;
    // Set up here (bit 0), so that the loader asks the kernel for no storage:
    // its rows hold width + 1 pixels at most.
    job->bitmap.width = job->width;
    job->bitmap.height = job->height;
    job->bitmap.bitsPerPixel = 8 * inBytes;
    job->bitmap.bytesPerLine = inBytes * (job->width + 1);
    job->bitmap.flags = CT_BITMAP_FLAG_SET_UP;
    job->bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
    job->bitmap.hostData = job;

    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &job->bitmap;
    request.rowCallback = onRow;
    FilterStatus status;
    {
        ThreadColour colour(settings);
        status = module.load(&request);
    }
    freeBitmap(&job->bitmap);

    switch (status) {
    case CT_STATUS_SUCCESS:
        break;
    case CT_STATUS_OPEN_FAILED:
        return osFailure(openError(path), "cannot open", path);
    case CT_STATUS_NO_MEMORY:
        return failureOf(Kind::Memory, path, ct::client::statusWords(status));
    case CT_STATUS_CONVERT_FAILED:
        return failureOf(Kind::Runtime, path, ct::client::statusWords(status));
    default:
        return formatFailure(path, ct::client::statusWords(status));
    }
    if (job->failed) {
        return failureOf(Kind::Runtime, path, "the module delivered rows out of order");
    }
    if (job->nextRow != job->height) {
        return failureOf(Kind::Runtime, path,
                         "the module delivered " + std::to_string(job->nextRow) + " of " +
                             std::to_string(job->height) + " rows");
    }
    return Failure{};
}

std::string pathArgument(const py::bytes& value) {
    std::string path = value;
    if (path.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in a path");
    }
    return path;
}

py::tuple probeImage(const py::bytes& pathBytes) {
    const std::string path = pathArgument(pathBytes);
    const ct::client::Module& module = requireModule();
    Probe probe;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = probeFile(module, path, &probe);
    }
    if (failure) {
        raise(failure);
    }
    return py::make_tuple(probe.info.width, probe.info.height, probe.separations,
                          probe.info.xResolution, probe.info.yResolution);
}

py::array readImage(const py::bytes& pathBytes, bool keepCmyk, const py::object& cmykProfile,
                    const py::object& rgbProfile, int32_t intent, bool bpc) {
    const std::string path = pathArgument(pathBytes);
    ReadOptions options;
    options.keepCmyk = keepCmyk;
    options.haveCmykProfile = !cmykProfile.is_none();
    if (options.haveCmykProfile) {
        options.cmykProfile = pathArgument(cmykProfile.cast<py::bytes>());
    }
    options.haveRgbProfile = !rgbProfile.is_none();
    if (options.haveRgbProfile) {
        options.rgbProfile = pathArgument(rgbProfile.cast<py::bytes>());
    }
    if (intent < CT_COLOUR_INTENT_PERCEPTUAL || intent > CT_COLOUR_INTENT_ABSOLUTE) {
        throw py::value_error("unknown rendering intent " + std::to_string(intent));
    }
    options.intent = intent;
    options.bpc = bpc;
    const ct::client::Module& module = requireModule();

    ColourSettings settings;
    Probe probe;
    Failure failure;
    {
        py::gil_scoped_release unlocked;
        failure = makeSettings(options, &settings);
        if (!failure) {
            failure = probeFile(module, path, &probe);
        }
        if (!failure) {
            failure = checkReadable(path, probe);
        }
    }
    if (failure) {
        raise(failure);
    }

    ReadJob job;
    job.width = probe.info.width;
    job.height = probe.info.height;
    const bool cmyk = probe.separations == CT_FILE_SEPARATIONS_CMYK;
    job.layout = !cmyk ? RowLayout::Bgr : keepCmyk ? RowLayout::Cmyk : RowLayout::Bgr0;
    job.channels = job.layout == RowLayout::Cmyk ? 4 : 3;
    py::array_t<uint8_t, py::array::c_style> pixels({static_cast<py::ssize_t>(job.height),
                                                     static_cast<py::ssize_t>(job.width),
                                                     static_cast<py::ssize_t>(job.channels)});
    job.pixels = pixels.mutable_data();
    {
        py::gil_scoped_release unlocked;
        failure = loadRows(module, path, settings.settings, &job);
    }
    if (failure) {
        raise(failure);
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// Writing: the saver fetches each row through the kernel, which asks the
// bitmap's row source, which reads it from the array.

struct WriteJob {
    BitmapRecord bitmap{};      // hostData points back here
    const char* name = nullptr; // registered for replacement
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0; // 1 (gray), 3 (RGB) or 4 (RGBA, alpha dropped)
    int32_t nextRow = 0;
    bool failed = false;
    bool held = false;
};

void CT_CALL onSourceRow(BitmapRecord* bitmap, int32_t row, uint8_t* data, int32_t count) {
    WriteJob* job = static_cast<WriteJob*>(bitmap->hostData);
    holdPoint(&job->held);
    if (data == nullptr || count <= 0) {
        return;
    }
    const int64_t rowBytes = int64_t{3} * job->width;
    if (job->failed || row != job->nextRow || row >= job->height || count < rowBytes) {
        // The save stops at its next write; its file is discarded.
        if (!job->failed) {
            replaceFailWrites(job->name);
        }
        job->failed = true;
        memset(data, 0, static_cast<size_t>(count));
        return;
    }
    const size_t width = static_cast<size_t>(job->width);
    const size_t channels = static_cast<size_t>(job->channels);
    const uint8_t* in = job->pixels + static_cast<size_t>(row) * width * channels;
    // The saver takes blue, green, red pixels.
    if (channels == 1) {
        for (size_t x = 0; x < width; ++x) {
            data[3 * x] = data[3 * x + 1] = data[3 * x + 2] = in[x];
        }
    } else {
        for (size_t x = 0; x < width; ++x) {
            data[3 * x] = in[channels * x + 2];
            data[3 * x + 1] = in[channels * x + 1];
            data[3 * x + 2] = in[channels * x];
        }
    }
    if (count > rowBytes) {
        memset(data + rowBytes, 0, static_cast<size_t>(count - rowBytes));
    }
    ++job->nextRow;
}

// The row buffer the saver fills through getBitmapRow: at least one stored
// row and at least three bytes a pixel.
int32_t CT_CALL prepare(BitmapRecord* bitmap, uint32_t*, uint32_t, void*, uint8_t** rowBuffer,
                        int32_t, uint32_t, uint32_t, uint32_t*) {
    const int32_t size = std::max(bitmap->bytesPerLine, 3 * bitmap->width);
    *rowBuffer = static_cast<uint8_t*>(allocate(size));
    return *rowBuffer != nullptr ? CT_STATUS_SUCCESS : CT_STATUS_NO_MEMORY;
}

void CT_CALL restore(BitmapRecord*, uint32_t*, void*, uint8_t** rowBuffer, uint32_t*) {
    release(*rowBuffer);
    *rowBuffer = nullptr;
}

// Saves under one name wait for each other: the kernel keeps one replacement
// per name at a time, and two Python threads writing the same file end as two
// programs writing it one after the other would.
class NameLocks {
public:
    void lock(const std::string& name) {
        std::unique_lock<std::mutex> guard(lock_);
        freed_.wait(guard, [&] { return busy_.count(name) == 0; });
        busy_.insert(name);
    }
    void unlock(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        busy_.erase(name);
        freed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::multiset<std::string> busy_;
};

NameLocks& nameLocks() {
    static NameLocks* instance = new NameLocks;
    return *instance;
}

// Atomic replacement of the file a save creates, by the kernel: registered
// under the name the module is given, the save goes to a hidden temporary
// beside the file, renamed over it only when the save succeeded and removed
// otherwise. The module still writes the name it was given into its header.
class Replacement {
public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() {
        discard();
        if (locked_) {
            nameLocks().unlock(name_);
        }
    }

    Failure begin(const std::string& name) {
        name_ = name;
        nameLocks().lock(name_);
        locked_ = true;
        int32_t error = 0;
        const int32_t how = replaceBegin(name.c_str(), &error);
        if (how == CT_REPLACE_FAILED) {
            return osFailure(error, "cannot create", name);
        }
        active_ = true;
        if (how == CT_REPLACE_IN_PLACE) {
            note_ = "no temporary can be made beside it";
            note_ += error != 0 ? std::string(": ") + strerror(error) : std::string();
            note_ += "; it is overwritten in place, and a failure loses what it held";
        }
        return Failure{};
    }

    // The system's reason for a failed save, asked before it is discarded.
    int error() const { return active_ ? replaceError(name_.c_str()) : 0; }

    Failure commit() {
        active_ = false;
        int32_t error = 0;
        if (replaceCommit(name_.c_str(), &error) != 0) {
            return osFailure(error, "cannot create", name_);
        }
        return Failure{};
    }

    void discard() {
        if (active_) {
            active_ = false;
            int32_t error = 0;
            replaceDiscard(name_.c_str(), &error);
        }
    }

    // Said to the user after a save written in place.
    const std::string& note() const { return note_; }

private:
    std::string name_;
    std::string note_;
    bool locked_ = false;
    bool active_ = false;
};

Failure saveRows(const ct::client::Module& module, const std::string& path, WriteJob* job,
                 std::string* note) {
    Replacement replacement;
    if (Failure failure = replacement.begin(path)) {
        return failure;
    }
    *note = replacement.note();
    job->name = path.c_str();
    // A 24-bit bitmap whose rows come from the array: with a row source
    // registered, the kernel obtains no storage for it.
    constexpr int32_t kBitsPerPixel = 24;
    job->bitmap.rowSource = onSourceRow;
    job->bitmap.hostData = job;
    initBitmap(&job->bitmap, job->bitmap.first, job->width, job->height, kBitsPerPixel);
    job->bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
    if (job->bitmap.bitsPerPixel != kBitsPerPixel || job->bitmap.width != job->width ||
        job->bitmap.height != job->height || !bitmapHasStorage(&job->bitmap)) {
        freeBitmap(&job->bitmap);
        return failureOf(Kind::Memory, path, ct::client::statusWords(CT_STATUS_NO_MEMORY));
    }

    SaveRequest request{};
    request.fileName = path.c_str(); // recorded in the header as given
    request.bitmap = &job->bitmap;
    request.prepareHook = prepare;
    request.restoreHook = restore;
    const FilterStatus status = module.save(&request);
    freeBitmap(&job->bitmap);

    if (job->failed) {
        // The row source's fault, which stopped the save: said rather than
        // the refused write it ended with.
        return failureOf(Kind::Runtime, path, "the module asked for rows out of order");
    }
    switch (status) {
    case CT_STATUS_SUCCESS:
        break;
    case CT_STATUS_CREATE_FAILED:
    case CT_STATUS_WRITE_FAILED:
        return osFailure(replacement.error(), ct::client::statusWords(status), path);
    case CT_STATUS_NO_MEMORY:
        return failureOf(Kind::Memory, path, ct::client::statusWords(status));
    default:
        return failureOf(Kind::Runtime, path, ct::client::statusWords(status));
    }
    if (job->nextRow != job->height) {
        return failureOf(Kind::Runtime, path,
                         "the module asked for " + std::to_string(job->nextRow) + " of " +
                             std::to_string(job->height) + " rows");
    }
    return replacement.commit();
}

void writeImage(const py::bytes& pathBytes, const py::array& array) {
    const std::string path = pathArgument(pathBytes);
    if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1) {
        throw py::value_error("the array must be of uint8, not " +
                              py::str(array.dtype()).cast<std::string>());
    }
    if ((array.flags() & py::array::c_style) == 0) {
        throw py::value_error("the array must be C-contiguous (numpy.ascontiguousarray makes one)");
    }
    const py::ssize_t ndim = array.ndim();
    const py::ssize_t channels = ndim == 2 ? 1 : ndim == 3 ? array.shape(2) : 0;
    if (channels != 1 && channels != 3 && channels != 4) {
        throw py::value_error("the array must be (height, width) gray, (height, width, 3) RGB "
                              "or (height, width, 4) RGBA");
    }
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    if (width <= 0 || height <= 0) {
        throw py::value_error("the image has no pixels (width " + std::to_string(width) +
                              ", height " + std::to_string(height) + ")");
    }
    if (width > kMaxWriteWidth || height > INT32_MAX) {
        throw py::value_error("the image is too large for the format (" + std::to_string(width) +
                              "x" + std::to_string(height) + ")");
    }
    const ct::client::Module& module = requireModule();

    WriteJob job;
    job.pixels = static_cast<const uint8_t*>(array.data());
    job.width = static_cast<int32_t>(width);
    job.height = static_cast<int32_t>(height);
    job.channels = static_cast<int32_t>(channels);
    Failure failure;
    std::string note;
    {
        // The array stays alive (the caller holds it) while the save reads it.
        py::gil_scoped_release unlocked;
        failure = saveRows(module, path, &job, &note);
    }
    if (!note.empty()) {
        PyErr_WarnEx(PyExc_RuntimeWarning, about(failureOf(Kind::None, path, note)).c_str(), 1);
    }
    if (failure) {
        raise(failure);
    }
}

// ---------------------------------------------------------------------------
// Test controls.

void testHoldArm(int count) {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.armed = count;
    hold.released = count <= 0;
    hold.timeouts = 0;
    hold.changed.notify_all();
}

int testHolding() {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    return hold.holding;
}

void testRelease() {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.armed = 0;
    hold.released = true;
    hold.changed.notify_all();
}

int testTimeouts() {
    TestHold& hold = testHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    return hold.timeouts;
}

} // namespace

PYBIND11_MODULE(_ctfilter, m) {
    m.doc() = "The ctfilter module driven through the kernel (use the ctfilter package).";
    m.attr("DEFAULT_MODULE") = CTFILTER_DEFAULT_MODULE;
    m.attr("INTENT_PERCEPTUAL") = CT_COLOUR_INTENT_PERCEPTUAL;
    m.attr("INTENT_RELATIVE") = CT_COLOUR_INTENT_RELATIVE;
    m.attr("INTENT_SATURATION") = CT_COLOUR_INTENT_SATURATION;
    m.attr("INTENT_ABSOLUTE") = CT_COLOUR_INTENT_ABSOLUTE;

    m.def(
        "module_path",
        [] {
            LoadedModule& state = loaded();
            std::lock_guard<std::mutex> guard(state.lock);
            return state.module.handle != nullptr ? state.path : modulePath();
        },
        "The path the module was loaded from, or will be: $CTFILTER_MODULE, else the built-in "
        "one.");
    m.def("info", &probeImage, py::arg("path"),
          "(width, height, separations, x resolution, y resolution) of a file.");
    m.def("read", &readImage, py::arg("path"), py::arg("keep_cmyk"), py::arg("cmyk_profile"),
          py::arg("rgb_profile"), py::arg("intent"), py::arg("bpc"),
          "The image as a (height, width, 3 or 4) uint8 array.");
    m.def("write", &writeImage, py::arg("path"), py::arg("array"), "Saves a uint8 array.");

    m.def("_test_hold", &testHoldArm, py::arg("count"));
    m.def("_test_holding", &testHolding);
    m.def("_test_release", &testRelease);
    m.def("_test_timeouts", &testTimeouts);
#if CTFILTER_TEST_CONTROLS
    m.def("_test_fail_kernel_call", &kernelTestFailCall, py::arg("service"), py::arg("n"));
    m.def("_test_kernel_reset", &kernelTestReset);
    m.def("_test_live", [] {
        return py::make_tuple(kernelTestLiveHandles(), kernelTestLiveBlocks(),
                              kernelTestLiveBitmaps());
    });
    m.attr("_KERNEL_OPEN_FILE") = static_cast<int>(KernelServiceOpenFile);
    m.attr("_KERNEL_ALLOCATE") = static_cast<int>(KernelServiceAllocate);
    m.attr("_KERNEL_WRITE_FILE") = static_cast<int>(KernelServiceWriteFile);
    m.attr("_KERNEL_READ_FILE") = static_cast<int>(KernelServiceReadFile);
#endif
}
