// SPDX-License-Identifier: MIT
// The module, linked into the page's program (a WebAssembly page maps no
// library at run time), listed with the kernel under the name the page loads
// it by. The host core then loads it through moduleLoad and resolves its three
// operations by name, as every other host does; nothing here calls them.
#include "hosts/web/linked_module.h"

#include "base/interface/filter.h"
#include "platform/kernel/host_services/linked.h"

extern "C" {
// The module's exports (module/exports/), linked in statically.
int32_t DllMain(void* instance, uint32_t reason, void* reserved) noexcept;
FilterStatus CT_CALL fltInfo(InfoRequest* request) noexcept;
FilterStatus CT_CALL fltLoad(LoadRequest* request) noexcept;
FilterStatus CT_CALL fltSave(SaveRequest* request) noexcept;
}

namespace ct::web {

namespace {

const CtLinkedExport kModuleExports[] = {
    {CT_EXPORT_DLLMAIN, reinterpret_cast<void*>(&DllMain)},
    {CT_EXPORT_INFO, reinterpret_cast<void*>(&fltInfo)},
    {CT_EXPORT_LOAD, reinterpret_cast<void*>(&fltLoad)},
    {CT_EXPORT_SAVE, reinterpret_cast<void*>(&fltSave)},
};

} // namespace

bool listLinkedModule() {
    return linkModule(kLinkedModuleName, kModuleExports,
                      static_cast<int32_t>(sizeof kModuleExports / sizeof kModuleExports[0])) == 0;
}

} // namespace ct::web
