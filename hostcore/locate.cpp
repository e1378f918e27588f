// SPDX-License-Identifier: MIT
// Finding the module: the environment, the calling binary's installed layout,
// then beside the kernel.
#include "hostcore/locate.h"

#include <stdlib.h>

#include "base/interface/kernel.h"

#if defined(_WIN32)
#include <windows.h>

#include "base/interface/windows_names.h"
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace ct::client {

namespace {

#if defined(_WIN32)
// Works out a path for the filter module and hands it back as text; loading it is left to the
// caller. findModule() takes the environment's answer first and otherwise goes to
// installedModule(), which tries the calling binary's folder and then the kernel's. Both folders
// come from asking the system which file holds a given address, or which file the process runs,
// and cutting off the file name. An empty string means "unknown" throughout, and moves the search
// on to the next candidate.
constexpr const char kModuleFile[] = "ctfilter.dll";
#else
constexpr const char kModuleFile[] = "libctfilter.so";
#endif

std::string folderOf(const std::string& file) {
    const size_t slash = file.find_last_of("/\\");
    // A bare name gives an empty folder. A file directly under the root keeps its slash: "/a.so"
    // gives "/", not an empty string that would read as unknown.
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

bool exists(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide;
    return ct::windows::widen(path.c_str(), &wide) &&
           GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    // Asks for read permission, so a file that is there but unreadable counts as missing.
    return access(path.c_str(), R_OK) == 0;
#endif
}

// The file of the binary that holds `address`.
std::string binaryHolding(const void* address) {
#if defined(_WIN32)
    // The UTF-8 form of the module's UTF-16 path, so that a folder named
    // outside the ANSI code page is found as on Linux. Paths longer than
    // MAX_PATH are cut by the system: the buffer grows until one fits.
    HMODULE module = nullptr;
    // A null address skips the lookup and leaves `module` null, which GetModuleFileNameW takes as
    // the program itself. The lookup adds no reference to the module, so there is none to release.
    if (address != nullptr && !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                  static_cast<LPCWSTR>(address), &module)) {
        return std::string();
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        // A length equal to the buffer's size means the path was cut, so only a smaller one is
        // accepted.
        if (length < path.size()) {
            path.resize(length);
            return ct::windows::narrow(path.c_str());
        }
        path.resize(2 * path.size());
    }
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
#endif
}

std::string programFile() {
#if defined(_WIN32)
    return binaryHolding(nullptr);
#else
    char path[PATH_MAX];
    // readlink() writes no terminating zero; the byte held back leaves room for it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    path[length] = '\0';
    return path;
#endif
}

} // namespace

std::string callingBinaryFolder(CallingBinary binary) {
    if (binary == CallingBinary::Program) {
        return folderOf(programFile());
    }
    // This function's own address lies in whichever binary the static library was linked into.
    return folderOf(binaryHolding(reinterpret_cast<const void*>(&callingBinaryFolder)));
}

std::string findModule(CallingBinary binary, const std::string& installedRelative) {
    const char* override = getenv(kModuleEnvironment);
    // The override is returned without checking that it exists, so a wrong path shows up as a load
    // error instead of being passed over for another module.
    if (override != nullptr && override[0] != '\0') {
        return override;
    }
    return installedModule(binary, installedRelative);
}

std::string installedModule(CallingBinary binary, const std::string& installedRelative) {
    std::string named;
    if (!installedRelative.empty()) {
        const std::string folder = callingBinaryFolder(binary);
        if (!folder.empty()) {
            named = folder + "/" + installedRelative;
            if (exists(named)) {
                return named;
            }
        }
    }
    const std::string kernel = folderOf(binaryHolding(reinterpret_cast<const void*>(&openFile)));
    if (!kernel.empty()) {
        const std::string beside = kernel + "/" + kModuleFile;
        // When neither file exists, the installed path wins if there is one, so that the host's
        // error names the place where the module was expected.
        if (exists(beside) || named.empty()) {
            return beside;
        }
    }
    return named.empty() ? std::string(kModuleFile) : named;
}

} // namespace ct::client
