// SPDX-License-Identifier: MIT
// Modules linked into the program (platform/kernel/host_services/linked.h), and
// the module mapping of the back ends that map nothing else: a module is an
// entry of this table, found by the name it was listed under.
#include "platform/kernel/host_services/linked.h"

#include <string.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/backend.h"
#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

struct LinkedModule {
    std::string name;
    const CtLinkedExport* exports = nullptr;
    int32_t count = 0;
};

struct LinkedTable {
    std::mutex lock;
    std::vector<LinkedModule*> modules; // never freed: handles point into it
};

LinkedTable& table() {
    static LinkedTable* linked = new LinkedTable; // outlives every load
    return *linked;
}

} // namespace

#if defined(CT_KERNEL_LINKED_MODULES_ONLY)
void* rawModuleOpen(const char* path) {
    LinkedTable& linked = table();
    std::lock_guard<std::mutex> guard(linked.lock);
    for (LinkedModule* module : linked.modules) {
        if (module->name == path) {
            return module;
        }
    }
    return nullptr;
}

void* rawModuleSymbol(void* handle, const char* name) {
    const LinkedModule* module = static_cast<const LinkedModule*>(handle);
    LinkedTable& linked = table();
    std::lock_guard<std::mutex> guard(linked.lock);
    for (int32_t i = 0; i < module->count; ++i) {
        if (module->exports[i].name != nullptr && strcmp(module->exports[i].name, name) == 0) {
            return module->exports[i].address;
        }
    }
    return nullptr;
}

void* rawModuleOrdinal(void*, uint32_t) {
    return nullptr;
}

void rawModuleClose(void*) {
    // The entry stays listed: the module is part of the program.
}
#endif

} // namespace ct::kernel

extern "C" int32_t CT_CALL linkModule(const char* name, const CtLinkedExport* exports,
                                      int32_t count) {
    ct::kernel::noteServiceCall();
    if (name == nullptr || name[0] == '\0' || exports == nullptr || count < 1) {
        return -1;
    }
    using ct::kernel::LinkedModule;
    ct::kernel::LinkedTable& linked = ct::kernel::table();
    std::lock_guard<std::mutex> guard(linked.lock);
    for (LinkedModule* module : linked.modules) {
        if (module->name == name) {
            module->exports = exports;
            module->count = count;
            return 0;
        }
    }
    try {
        LinkedModule* module = new LinkedModule{name, exports, count};
        try {
            linked.modules.push_back(module);
        } catch (...) {
            delete module;
            return -1;
        }
    } catch (...) {
        return -1;
    }
    return 0;
}
