// SPDX-License-Identifier: MIT
// ctconv's PNG and TIFF format tables: each function loads
// libctconv_images.so on first use and hands on to its tables. The library is
// looked for where an installed ctconv finds its module, then beside the
// program (the build tree).
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "hostcore/locate.h"
#include "hosts/ctconv/formats/engines.h"
#include "hosts/ctconv/formats/formats.h"

namespace ctconv {

namespace {

constexpr const char* kImagesFile = "libctconv_images.so";

std::string imagesPath() {
    std::string folder = ct::client::callingBinaryFolder(ct::client::CallingBinary::Program);
    if (folder.empty()) {
        folder = ".";
    }
#if defined(CT_CTCONV_INSTALLED_IMAGES)
    const std::string installed = folder + "/" + CT_CTCONV_INSTALLED_IMAGES;
    if (access(installed.c_str(), R_OK) == 0) {
        return installed;
    }
#endif
    return folder + "/" + kImagesFile;
}

struct Loaded {
    const ImageEngines* engines = nullptr;
    std::string error;
};

// The tables, once loaded() has had them. A state exists only where its open
// went through loaded() and found them, so the calls on a state read them
// here without going through loaded() again.
const ImageEngines* g_loadedEngines = nullptr;

// Loads the library once for the process (it stays, as the writers and
// readers it hands out may be in use on any thread).
const Loaded& loaded() {
    static std::once_flag once;
    static Loaded result;
    std::call_once(once, [] {
        try {
            const std::string path = imagesPath();
            void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) {
                const char* why = dlerror();
                result.error = "cannot load the " + imageLibraryFormats() +
                               " support: " + std::string(why != nullptr ? why : path.c_str());
                return;
            }
            auto* get = reinterpret_cast<decltype(&ctconvImageEngines)>(
                dlsym(library, CTCONV_IMAGE_ENGINES_SYMBOL));
            const ImageEngines* engines = get != nullptr ? get() : nullptr;
            if (engines == nullptr || engines->size != sizeof(ImageEngines)) {
                result.error = "cannot load the " + imageLibraryFormats() + " support: " + path +
                               " is not the library of this ctconv";
                dlclose(library);
                return;
            }
            result.engines = engines;
            g_loadedEngines = engines;
        } catch (...) {
            result.error = "out of memory";
        }
    });
    return result;
}

// The table a format's functions hand on to; null, with *error set, when the
// library cannot be loaded.
template <typename Table>
const Table* engine(const Table* ImageEngines::*member, std::string* error) {
    const Loaded& library = loaded();
    if (library.engines == nullptr) {
        *error = library.error;
        return nullptr;
    }
    return library.engines->*member;
}

// The table of a state a loaded table made; null when the library was never
// had (then no such state exists, and the call has nothing to work on).
template <typename Table>
const Table* loadedEngine(const Table* ImageEngines::*member) {
    const ImageEngines* engines = loaded().engines;
    return engines != nullptr ? engines->*member : nullptr;
}

// The table of a state its open made: the library is loaded then.
template <typename Table>
const Table* stateEngine(const Table* ImageEngines::*member) {
    return g_loadedEngines->*member;
}

template <const ReaderFunctions* ImageEngines::*Member>
struct LazyReader {
    static void* open(const std::string& path, const ReaderSettings& settings, ReaderImage* image,
                      std::string* error) {
        const ReaderFunctions* reader = engine(Member, error);
        return reader != nullptr ? reader->open(path, settings, image, error) : nullptr;
    }
    static bool row(void* state, uint8_t* bgr, std::string* error) {
        return stateEngine(Member)->row(state, bgr, error);
    }
    static void close(void* state) {
        if (const ReaderFunctions* reader = loadedEngine(Member)) {
            reader->close(state);
        }
    }
    static constexpr ReaderFunctions kFunctions{open, row, close};
};

template <const WriterFunctions* ImageEngines::*Member>
struct LazyWriter {
    static void* open(int fd, const WriterSettings& settings, std::string* error) {
        const WriterFunctions* writer = engine(Member, error);
        if (writer == nullptr) {
            ::close(fd); // open takes over the descriptor, also when it fails
            return nullptr;
        }
        return writer->open(fd, settings, error);
    }
    static bool row(void* state, const uint8_t* pixels, int bytesPerPixel, std::string* error) {
        return stateEngine(Member)->row(state, pixels, bytesPerPixel, error);
    }
    static bool finish(void* state, std::string* error) {
        return stateEngine(Member)->finish(state, error);
    }
    static void abort(void* state) {
        if (const WriterFunctions* writer = loadedEngine(Member)) {
            writer->abort(state);
        }
    }
    static constexpr WriterFunctions kFunctions{open, row, finish, abort};
};

} // namespace

const ReaderFunctions kPngReader = LazyReader<&ImageEngines::pngReader>::kFunctions;
const WriterFunctions kPngWriter = LazyWriter<&ImageEngines::pngWriter>::kFunctions;
const ReaderFunctions kTiffReader = LazyReader<&ImageEngines::tiffReader>::kFunctions;
const WriterFunctions kTiffWriter = LazyWriter<&ImageEngines::tiffWriter>::kFunctions;

} // namespace ctconv
