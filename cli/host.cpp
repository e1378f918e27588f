// Loading the module, the status words, and the probe.
#include "cli/host.h"

#include "host/ctfile.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ctconv {

namespace {

constexpr const char* kModuleEnvironment = "CTFILTER_MODULE";
#if defined(_WIN32)
constexpr const char* kModuleFile = "ctfilter.dll";
#else
constexpr const char* kModuleFile = "libctfilter.so";
#endif

constexpr int64_t kHeaderSize = CT_FILE_HEADER_SIZE;

mode_t g_umask = 022;

std::string executableFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        return ".";
    }
    *slash = '\0';
    return path[0] != '\0' ? std::string(path) : std::string("/");
}

} // namespace

std::string modulePath() {
    const char* override = getenv(kModuleEnvironment);
    if (override != nullptr && override[0] != '\0') {
        return override;
    }
    const std::string folder = executableFolder();
#if defined(CT_CTCONV_INSTALLED_MODULE)
    // Installed: the module's folder, relative to the program's.
    const std::string installed = folder + "/" + CT_CTCONV_INSTALLED_MODULE;
    if (access(installed.c_str(), R_OK) == 0) {
        return installed;
    }
#endif
    // The build tree: beside the program.
    return folder + "/" + kModuleFile;
}

Outcome failure(const std::string& file, const std::string& message) {
    Outcome outcome;
    outcome.ok = false;
    outcome.file = file;
    outcome.message = message;
    return outcome;
}

Outcome probeFile(const Module& module, const std::string& path, Probe* probe) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return failure(path, std::string("cannot open: ") + strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return failure(path, "cannot open: is a directory");
    }
    const int32_t handle = openFile(path.c_str(), CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
    if (handle < 0) {
        return failure(path, "cannot open");
    }
    InfoRequest request{};
    request.handle = handle;
    request.info = &probe->info;
    const FilterStatus status = module.info(&request);
    if (status != CT_STATUS_SUCCESS) {
        closeFile(handle);
        return failure(path, statusWords(status));
    }
    // The probe has checked the separation count; the host needs it to know
    // the layout of the rows the loader delivers, and the file's length to
    // know whether the pixel data is all there.
    int8_t separations = 0;
    const bool read = seekFile(handle, CT_FILE_SEPARATION_COUNT_OFFSET, CT_SEEK_SET) >= 0 &&
                      readFile(handle, &separations, 1) == 1;
    const int64_t length = seekFile(handle, 0, CT_SEEK_END);
    closeFile(handle);
    if (!read || length < kHeaderSize) {
        return failure(path, statusWords(CT_STATUS_READ_FAILED));
    }
    probe->separations = separations;
    probe->dataSize = length - kHeaderSize;
    return Outcome{};
}

void captureUmask() {
    g_umask = umask(0);
    umask(g_umask);
}

unsigned newFileMode() {
    return 0666u & ~static_cast<unsigned>(g_umask);
}

} // namespace ctconv
