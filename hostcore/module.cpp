// SPDX-License-Identifier: MIT
// Loading a module and naming its statuses.
#include "hostcore/module.h"

#include <mutex>

namespace ct::client {

// Loads a filter module, resolves its three operations and puts its statuses into words.
// loadModule() fills a caller's record, which unloadModule() releases and clears; it overwrites
// the record unread, so one still loaded must be unloaded first. processModule() keeps a single
// record for the whole process, filled through findModule() and loadModule().
bool loadModule(const std::string& path, Module* module, std::string* error) {
    *module = Module{};
    module->handle = moduleLoad(path.c_str());
    if (module->handle == nullptr) {
        *error = "cannot load the filter module " + path;
        return false;
    }
    module->info = reinterpret_cast<FltInfoFunction>(moduleSymbol(module->handle, CT_EXPORT_INFO));
    module->load = reinterpret_cast<FltLoadFunction>(moduleSymbol(module->handle, CT_EXPORT_LOAD));
    module->save = reinterpret_cast<FltSaveFunction>(moduleSymbol(module->handle, CT_EXPORT_SAVE));
    if (module->info == nullptr || module->load == nullptr || module->save == nullptr) {
        *error = "the filter module " + path + " lacks fltInfo, fltLoad or fltSave";
        // Clears the record too, so no pointer into the unloaded module is left with the caller.
        unloadModule(module);
        return false;
    }
    return true;
}

const Module* processModule(CallingBinary binary, const std::string& installedRelative,
                            std::string* error) {
    static std::once_flag once;
    static Module module;
    static std::string loadError;
    // Other threads wait here until the first call is done. A failed load counts as done: later
    // calls get the same stored reason without a new try, even with other arguments.
    std::call_once(once, [&] {
        if (!loadModule(findModule(binary, installedRelative), &module, &loadError)) {
            module = Module{};
        }
    });
    if (module.handle == nullptr) {
        *error = loadError;
        return nullptr;
    }
    // The record is static, so the pointer stays valid after the call; the caller must not unload
    // it.
    return &module;
}

void unloadModule(Module* module) {
    if (module->handle != nullptr) {
        moduleUnload(module->handle);
    }
    *module = Module{};
}

std::string statusWords(FilterStatus status) {
    switch (status) {
    case CT_STATUS_SUCCESS:
        return "success";
    case CT_STATUS_NO_MEMORY:
        return "out of memory";
    case CT_STATUS_READ_FAILED:
        return "truncated header";
    case CT_STATUS_WRITE_FAILED:
        return "write failed";
    case CT_STATUS_BAD_FORMAT:
        return "not a Scitex CT file";
    case CT_STATUS_OPEN_FAILED:
        return "cannot open";
    case CT_STATUS_CREATE_FAILED:
        return "cannot create";
    case CT_STATUS_BAD_BITS_PER_PIXEL:
        return "not a 24-bit image";
    case CT_STATUS_CONVERT_FAILED:
        return "colour conversion failed";
    default:
        break;
    }
    // The number is kept in the words, so that a status without a case can still be told apart.
    return "failed for a reason the module does not name (status " + std::to_string(status) + ")";
}

} // namespace ct::client
