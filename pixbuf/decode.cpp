// SPDX-License-Identifier: MIT
// Finding and loading the module, the probe, and a load into a GdkPixbuf.
#include "pixbuf/decode.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "host/ctfile.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"

namespace ct::pixbuf {

namespace {

constexpr const char* kModuleEnvironment = "CTFILTER_MODULE";

constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;

// The widest image whose rows (width + 1 pixels of 4 bytes, the most the
// module delivers) a 32-bit byte count still describes.
constexpr int32_t kMaxWidth = INT32_MAX / 4 - 1;

// The bytes a pixel of a delivered row takes: RGB files come as blue, green,
// red; CMYK files as the colour library's blue, green, red, 0.
constexpr int32_t kRgbRowPixelBytes = 3;
constexpr int32_t kCmykRowPixelBytes = 4;

// The folder this loader's own file lies in.
std::string loaderFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loaderFolder), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string fault(const std::string& words) {
    return "Scitex CT image: " + words;
}

GdkPixbufError codeFor(FilterStatus status) {
    switch (status) {
    case CT_STATUS_NO_MEMORY:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case CT_STATUS_READ_FAILED:
    case CT_STATUS_BAD_FORMAT:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default:
        return GDK_PIXBUF_ERROR_FAILED;
    }
}

struct LoadJob {
    BitmapRecord bitmap{}; // hostData points back here
    GdkPixbuf* pixbuf = nullptr;
    guchar* pixels = nullptr;
    int rowstride = 0;
    int32_t bytesPerPixel = 0;
    int32_t nextRow = 0;
    bool outOfOrder = false;
};

// One delivered row into the pixbuf, turned from blue, green, red to red,
// green, blue; the pad pixel a padded file adds is left out.
void deliver(LoadJob* job, int32_t rowIndex, const uint8_t* row) {
    if (job->outOfOrder || rowIndex != job->nextRow || rowIndex >= job->bitmap.height ||
        row == nullptr) {
        job->outOfOrder = true;
        return;
    }
    guchar* out = job->pixels + static_cast<int64_t>(rowIndex) * job->rowstride;
    const int32_t step = job->bytesPerPixel;
    for (int32_t x = 0; x < job->bitmap.width; ++x) {
        const uint8_t* in = row + static_cast<int64_t>(x) * step;
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out += 3;
    }
    ++job->nextRow;
}

int32_t CT_CALL onRow(uint32_t, BitmapRecord* bitmap, uint8_t* row, uint32_t, int32_t rowIndex,
                      int32_t rowCount, uint32_t) {
    LoadJob* job = static_cast<LoadJob*>(bitmap->hostData);
    for (int32_t i = 0; i < rowCount; ++i) {
        deliver(job, rowIndex + i, row + static_cast<int64_t>(i) * bitmap->bytesPerLine);
    }
    return 1;
}

} // namespace

std::string modulePath() {
    const char* override = getenv(kModuleEnvironment);
    if (override != nullptr && override[0] != '\0') {
        return override;
    }
    const std::string folder = loaderFolder();
    const std::string installed =
        (folder.empty() ? std::string(".") : folder) + "/" + CT_PIXBUF_MODULE_RELATIVE_PATH;
    if (access(installed.c_str(), R_OK) == 0) {
        return installed;
    }
    if (access(CT_PIXBUF_MODULE_BUILD_PATH, R_OK) == 0) {
        return CT_PIXBUF_MODULE_BUILD_PATH;
    }
    return installed; // named in the error, as the place it should be
}

const ct::client::Module* sharedModule(std::string* error) {
    static std::once_flag once;
    static ct::client::Module module;
    static std::string loadError;
    std::call_once(once, [] {
        const std::string path = modulePath();
        if (!ct::client::loadModule(path, &module, &loadError)) {
            module = ct::client::Module{};
        }
    });
    if (module.handle == nullptr) {
        *error = loadError;
        return nullptr;
    }
    return &module;
}

bool probeFile(const std::string& name, Probe* probe, Failure* failure) {
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        failure->code = GDK_PIXBUF_ERROR_FAILED;
        failure->message = fault(error);
        return false;
    }
    const int32_t handle = openFile(name.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    if (handle < 0) {
        failure->code = GDK_PIXBUF_ERROR_FAILED;
        failure->message = fault("cannot open the temporary copy");
        return false;
    }
    FileInformation info{};
    InfoRequest request{};
    request.handle = handle;
    request.info = &info;
    const FilterStatus status = module->info(&request);
    // The probe has checked the separation count; the loader reads it to know
    // the layout of the rows the module delivers.
    int8_t separations = 0;
    const bool read = status == CT_STATUS_SUCCESS &&
                      seekFile(handle, CT_FILE_SEPARATION_COUNT_OFFSET, CT_SEEK_SET) >= 0 &&
                      readFile(handle, &separations, 1) == 1;
    closeFile(handle);
    if (status != CT_STATUS_SUCCESS) {
        failure->code = codeFor(status);
        failure->message = fault(ct::client::statusWords(status));
        return false;
    }
    if (!read) {
        failure->code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        failure->message = fault(ct::client::statusWords(CT_STATUS_READ_FAILED));
        return false;
    }
    if (info.width <= 0 || info.height <= 0) {
        failure->code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        failure->message = fault("image has no pixels (" + std::to_string(info.width) + "x" +
                                 std::to_string(info.height) + ")");
        return false;
    }
    if (info.width > kMaxWidth) {
        failure->code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        failure->message = fault("image too wide (" + std::to_string(info.width) + " pixels)");
        return false;
    }
    probe->width = info.width;
    probe->height = info.height;
    probe->separations = separations;
    probe->xResolution = info.xResolution;
    probe->yResolution = info.yResolution;
    return true;
}

GdkPixbuf* loadFile(const std::string& name, const Probe& probe, int64_t fileSize,
                    Failure* failure) {
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        failure->code = GDK_PIXBUF_ERROR_FAILED;
        failure->message = fault(error);
        return nullptr;
    }
    // The pixel data the header promises, without pad bytes. The module
    // would deliver every row of a shorter file, the missing ones made up.
    const int64_t needed = int64_t{probe.width} * probe.height * probe.separations;
    const int64_t present = fileSize - kHeaderSize;
    if (present < needed) {
        failure->code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        failure->message = fault("truncated pixel data: " + std::to_string(present) + " of " +
                                 std::to_string(needed) + " bytes");
        return nullptr;
    }

    LoadJob job;
    job.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, probe.width, probe.height);
    if (job.pixbuf == nullptr) {
        failure->code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        failure->message = fault("not enough memory for a " + std::to_string(probe.width) + "x" +
                                 std::to_string(probe.height) + " image");
        return nullptr;
    }
    job.pixels = gdk_pixbuf_get_pixels(job.pixbuf);
    job.rowstride = gdk_pixbuf_get_rowstride(job.pixbuf);

    // Set up here (bit 0), so that the module asks the kernel for no storage:
    // the rows go straight into the pixbuf.
    job.bytesPerPixel =
        probe.separations == CT_FILE_SEPARATIONS_CMYK ? kCmykRowPixelBytes : kRgbRowPixelBytes;
    job.bitmap.width = probe.width;
    job.bitmap.height = probe.height;
    job.bitmap.bitsPerPixel = 8 * job.bytesPerPixel;
    job.bitmap.bytesPerLine = job.bytesPerPixel * (probe.width + 1);
    job.bitmap.flags = CT_BITMAP_FLAG_SET_UP;
    job.bitmap.rowOrder = CT_ROW_ORDER_TOP_FIRST;
    job.bitmap.hostData = &job;

    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &job.bitmap;
    request.rowCallback = onRow;
    const FilterStatus status = module->load(&request);
    freeBitmap(&job.bitmap);

    if (status != CT_STATUS_SUCCESS) {
        failure->code = codeFor(status);
        failure->message = fault(ct::client::statusWords(status));
    } else if (job.outOfOrder || job.nextRow != probe.height) {
        failure->code = GDK_PIXBUF_ERROR_FAILED;
        failure->message = fault("the module delivered " + std::to_string(job.nextRow) + " of " +
                                 std::to_string(probe.height) + " rows in order");
    } else {
        return job.pixbuf;
    }
    g_object_unref(job.pixbuf);
    return nullptr;
}

} // namespace ct::pixbuf
