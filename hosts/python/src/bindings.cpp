// SPDX-License-Identifier: MIT
// _ctfilter: the filter module driven from Python through the host core.
//
// The module is found by the host core's rule (hostcore/locate.h: the
// environment, then beside the kernel this extension runs with), loaded once
// through the kernel's loading code and called through its three operations
// (read.h, write.h). Neither a read nor a write holds the interpreter lock
// while the module works, so Python threads read and write files at the same
// time. Failures come back as Python exceptions (failures.h). Nothing is left
// open or allocated on any path.
#include <stdint.h>

#include <mutex>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "base/format/ctfile.h"
#include "hostcore/header_facts.h"
#include "hostcore/locate.h"
#include "hostcore/module.h"
#include "platform/colour/settings.h"
#include "read.h"
#include "test_hold.h"
#include "write.h"
#if CTFILTER_TEST_CONTROLS
// Built against a build tree, whose kernel's test control the tests use; an
// installed ctfilter has none.
#include "platform/kernel/host_services/test_control.h"
#endif

namespace py = pybind11;

namespace {

// The extension has no fixed place relative to the module: it is found
// beside the kernel.
std::string defaultModule() {
    return ct::client::installedModule(ct::client::CallingBinary::SharedObject, std::string());
}

std::string modulePath() {
    return ct::client::findModule(ct::client::CallingBinary::SharedObject, std::string());
}

// The module, loaded on first use and kept for the life of the process: a
// Python thread may still be inside it at exit, and the kernel tells it of
// every thread that ends.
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
            throw py::import_error(error + " (set " + ct::client::kModuleEnvironment +
                                   " to the module's path)");
        }
        state.path = path;
    }
    return state.module;
}

std::string pathArgument(const py::bytes& value) {
    std::string path = value;
    if (path.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in a path");
    }
    return path;
}

py::tuple infoOf(const py::bytes& path) {
    const std::string name = pathArgument(path);
    return ctpy::probeImage(requireModule(), name);
}

// A preview size from Python: 0 and 0 for the whole image, else two numbers
// of pixels from 1 up (ctfilter.read checks them first).
void previewArgument(int64_t width, int64_t height, bool exact, ctpy::ReadOptions* options) {
    if (width == 0 && height == 0) {
        return;
    }
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        throw py::value_error("a size must be two numbers of pixels from 1 up");
    }
    options->sizeWidth = static_cast<int32_t>(width);
    options->sizeHeight = static_cast<int32_t>(height);
    options->exactSize = exact;
}

py::array readArray(const py::bytes& path, bool keepCmyk, const py::object& cmykProfile,
                    const py::object& rgbProfile, int32_t intent, bool bpc, bool allowTruncated,
                    int64_t sizeWidth, int64_t sizeHeight, bool exactSize) {
    const std::string name = pathArgument(path);
    ctpy::ReadOptions options;
    previewArgument(sizeWidth, sizeHeight, exactSize, &options);
    options.keepCmyk = keepCmyk;
    options.allowTruncated = allowTruncated;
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
    return ctpy::readImage(requireModule(), name, options);
}

// For the Pillow plugin: the file into a Pillow image's own rows, whose
// address table (ImagingCore.unsafe_ptrs "image") the plugin hands over with
// the image's size; each row holds `width` pixels of four bytes.
void readIntoRowTable(const py::bytes& path, uintptr_t rowTable, int32_t width, int32_t height,
                      bool keepCmyk, bool allowTruncated, int64_t sizeWidth, int64_t sizeHeight) {
    const std::string name = pathArgument(path);
    if (rowTable == 0 || width <= 0 || height <= 0) {
        throw py::value_error("no image rows to read into");
    }
    ctpy::ReadOptions options;
    options.keepCmyk = keepCmyk;
    options.allowTruncated = allowTruncated;
    previewArgument(sizeWidth, sizeHeight, true, &options);
    ctpy::readIntoRows(requireModule(), name, options, reinterpret_cast<uint8_t* const*>(rowTable),
                       width, height);
}

void writeArray(const py::bytes& path, const py::array& array, const py::object& dpi, bool pad,
                bool keepCmyk, bool keepGray, const py::object& recordedName,
                const py::object& title, int orientation, int units) {
    const std::string name = pathArgument(path);
    ctpy::WriteOptions options;
    if (!dpi.is_none()) {
        const py::tuple pair = dpi.cast<py::tuple>();
        if (pair.size() != 2) {
            throw py::value_error("dpi must be a number or a pair of numbers (x, y)");
        }
        const double x = pair[0].cast<double>();
        const double y = pair[1].cast<double>();
        options.resolution = ct::client::roundedResolution(x, y);
        if (!options.resolution.known()) {
            throw py::value_error("dpi must be above 0 and at most 1000000 pixels per inch");
        }
    }
    options.pad = pad;
    options.keepCmyk = keepCmyk;
    options.keepGray = keepGray;
    if (!recordedName.is_none()) {
        options.name = pathArgument(recordedName.cast<py::bytes>());
    }
    // A name given for the header's field: Latin-1 that fits, else refused.
    if (!title.is_none()) {
        std::string bytes;
        std::string fault;
        if (!ct::client::nameForField(title.cast<std::string>(), &bytes, &fault)) {
            throw py::value_error(fault);
        }
        options.name = bytes;
    }
    options.units = units == 0 ? 0 : 1;
    if (orientation != 0) {
        const int direction = ct::client::scanDirectionOfOrientation(orientation);
        if (direction < 0) {
            throw py::value_error("orientation must be a TIFF/EXIF orientation from 1 to 8, not " +
                                  std::to_string(orientation));
        }
        options.scanDirection = static_cast<uint8_t>(direction);
    }
    ctpy::writeImage(requireModule(), name, array, options);
}

} // namespace

PYBIND11_MODULE(_ctfilter, m) {
    m.doc() = "The ctfilter module driven through the kernel (use the ctfilter package).";
    m.attr("DEFAULT_MODULE") = defaultModule();
    m.attr("HEADER_SIZE") = CT_FILE_HEADER_SIZE;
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
        "The path the module was loaded from, or will be: $CTFILTER_MODULE, else the one beside "
        "the kernel.");
    m.def("info", &infoOf, py::arg("path"),
          "(width, height, separations, x resolution, y resolution) of a file.");
    m.def("read", &readArray, py::arg("path"), py::arg("keep_cmyk"), py::arg("cmyk_profile"),
          py::arg("rgb_profile"), py::arg("intent"), py::arg("bpc"), py::arg("allow_truncated"),
          py::arg("size_width") = 0, py::arg("size_height") = 0, py::arg("exact_size") = false,
          "The image as a uint8 array: (height, width, 3) RGB, (height, width, 4) inks or "
          "(height, width) gray; the host core's preview when a size is given.");
    m.def("_read_into_rows", &readIntoRowTable, py::arg("path"), py::arg("rows"), py::arg("width"),
          py::arg("height"), py::arg("keep_cmyk"), py::arg("allow_truncated"),
          py::arg("size_width") = 0, py::arg("size_height") = 0,
          "The image (or its preview of exactly that size) into rows of four bytes a pixel at the "
          "addresses in a table (Pillow's).");
    m.def("write", &writeArray, py::arg("path"), py::arg("array"), py::arg("dpi"), py::arg("pad"),
          py::arg("keep_cmyk"), py::arg("keep_gray"), py::arg("name"),
          py::arg("title") = py::none(), py::arg("orientation") = 0, py::arg("units") = 1,
          "Saves a uint8 array.");
    m.def(
        "facts",
        [](const py::bytes& path) { return ctpy::probeFacts(requireModule(), pathArgument(path)); },
        py::arg("path"), "The header's name, orientation and units.");

#if CTFILTER_TEST_HOLD
    ctpy::defineTestHold(m);
#endif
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
