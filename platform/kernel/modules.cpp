// SPDX-License-Identifier: MIT
// The kernel's module loading: the system loader maps a module, and on
// platforms whose loader does not notify a library of threads the kernel
// delivers DllMain's notifications itself.
#include "base/interface/kernel.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/kernel/backend.h"
#include "platform/kernel/internal.h"

namespace ct::kernel {
namespace {

// Loader notifications, for platforms whose loader does not send them.
//
// Every thread that calls a kernel service while a module is loaded is
// remembered (a thread_local object, created on that first call); when the
// thread ends, each loaded module gets DllMain(3) on it, unless the thread
// already had it through moduleThreadDetach. As on Windows, the thread that
// loaded a module is no exception: if it ends while the module is loaded, the
// module hears of it.

constexpr uint32_t kReasonProcessDetach = 0;
constexpr uint32_t kReasonProcessAttach = 1;
constexpr uint32_t kReasonThreadDetach = 3;

using DllMainFunction = int32_t (*)(void* instance, uint32_t reason, void* reserved);

} // namespace
} // namespace ct::kernel

struct CtModule {
    void* handle = nullptr;
    ct::kernel::DllMainFunction dllMain = nullptr;
    uint64_t id = 0;
};

namespace ct::kernel {
namespace {

struct ModuleRegistry {
    // Held while any DllMain runs, as a loader lock: the notifications reach
    // a module one at a time. Recursive, so that DllMain may use the loader.
    std::recursive_mutex lock;
    std::vector<CtModule*> loaded;
};
ModuleRegistry& modules() {
    static ModuleRegistry* registry = new ModuleRegistry; // outlives every thread
    return *registry;
}
std::atomic<int32_t> g_loadedModules{0};
std::atomic<uint64_t> g_nextModuleId{1};

enum ThreadState : int { Untracked = 0, Tracked = 1, Ended = 2 };
thread_local int t_threadState = Untracked;

struct ThreadDetacher {
    std::vector<uint64_t> detached; // modules this thread has had DllMain(3) from

    bool hasDetached(uint64_t id) const {
        return std::find(detached.begin(), detached.end(), id) != detached.end();
    }

    ~ThreadDetacher() {
        t_threadState = Ended;
        ModuleRegistry& registry = modules();
        std::lock_guard<std::recursive_mutex> guard(registry.lock);
        const std::vector<CtModule*> snapshot = registry.loaded;
        for (CtModule* module : snapshot) {
            if (hasDetached(module->id)) {
                continue;
            }
            if (module->dllMain != nullptr) {
                module->dllMain(module->handle, kReasonThreadDetach, nullptr);
            }
        }
    }
};
thread_local ThreadDetacher t_detacher;

void trackThread() {
    t_threadState = Tracked;
    try {
        t_detacher.detached.reserve(4); // constructs it, so it is destroyed with the thread
    } catch (...) {
    }
}

bool isLoaded(ModuleRegistry& registry, const CtModule* module) {
    return std::find(registry.loaded.begin(), registry.loaded.end(), module) !=
           registry.loaded.end();
}

} // namespace

void noteServiceCall() {
    if constexpr (!kSystemDeliversNotifications) {
        if (t_threadState == Untracked && g_loadedModules.load(std::memory_order_acquire) > 0) {
            trackThread();
        }
    }
}

} // namespace ct::kernel

using namespace ct::kernel;

extern "C" {

CtModule* CT_CALL moduleLoad(const char* path) {
    noteServiceCall();
    if (path == nullptr) {
        return nullptr;
    }
    CtModule* module = new (std::nothrow) CtModule;
    if (module == nullptr) {
        return nullptr;
    }
    if constexpr (kSystemDeliversNotifications) {
        // The system loader calls DllMain, under its own lock.
        module->handle = rawModuleOpen(path);
        if (module->handle == nullptr) {
            delete module;
            return nullptr;
        }
        return module;
    }
    ModuleRegistry& registry = modules();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    module->handle = rawModuleOpen(path);
    if (module->handle == nullptr) {
        delete module;
        return nullptr;
    }
    module->dllMain = reinterpret_cast<DllMainFunction>(rawModuleSymbol(module->handle, "DllMain"));
    module->id = g_nextModuleId.fetch_add(1);
    try {
        registry.loaded.push_back(module);
    } catch (...) {
        rawModuleClose(module->handle);
        delete module;
        return nullptr;
    }
    g_loadedModules.fetch_add(1, std::memory_order_release);
    if (module->dllMain != nullptr &&
        module->dllMain(module->handle, kReasonProcessAttach, nullptr) == 0) {
        registry.loaded.erase(std::find(registry.loaded.begin(), registry.loaded.end(), module));
        g_loadedModules.fetch_sub(1);
        rawModuleClose(module->handle);
        delete module;
        return nullptr;
    }
    return module;
}

void* CT_CALL moduleSymbol(CtModule* module, const char* name) {
    noteServiceCall();
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    return rawModuleSymbol(module->handle, name);
}

void* CT_CALL moduleOrdinal(CtModule* module, uint32_t ordinal) {
    noteServiceCall();
    if (module == nullptr) {
        return nullptr;
    }
    return rawModuleOrdinal(module->handle, ordinal);
}

void CT_CALL moduleThreadDetach(CtModule* module) {
    noteServiceCall();
    if constexpr (kSystemDeliversNotifications) {
        (void)module;
        return;
    }
    if (module == nullptr || t_threadState == Ended) {
        return;
    }
    ModuleRegistry& registry = modules();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    if (!isLoaded(registry, module)) {
        return;
    }
    try {
        if (t_detacher.hasDetached(module->id)) {
            return;
        }
        t_detacher.detached.push_back(module->id);
    } catch (...) {
        return;
    }
    t_threadState = Tracked;
    if (module->dllMain != nullptr) {
        module->dllMain(module->handle, kReasonThreadDetach, nullptr);
    }
}

void CT_CALL moduleUnload(CtModule* module) {
    noteServiceCall();
    if (module == nullptr) {
        return;
    }
    if constexpr (kSystemDeliversNotifications) {
        rawModuleClose(module->handle);
        delete module;
        return;
    }
    ModuleRegistry& registry = modules();
    std::lock_guard<std::recursive_mutex> guard(registry.lock);
    auto found = std::find(registry.loaded.begin(), registry.loaded.end(), module);
    if (found == registry.loaded.end()) {
        return; // not loaded through moduleLoad, or unloaded already
    }
    registry.loaded.erase(found);
    g_loadedModules.fetch_sub(1);
    if (module->dllMain != nullptr) {
        module->dllMain(module->handle, kReasonProcessDetach, nullptr);
    }
    rawModuleClose(module->handle);
    delete module;
}

} // extern "C"
