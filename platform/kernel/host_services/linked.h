// SPDX-License-Identifier: MIT
// Host side of the stand-in kernel: modules linked into the program itself,
// for platforms that cannot map a library at run time (WebAssembly in a
// browser page, which is one program with no loader of its own).
//
// The host lists a module's exports under a name before it loads it; from
// then on moduleLoad of that name finds the module in this table instead of
// asking the system, sends it DllMain's notifications as for a mapped module
// (DllMain is one of the listed exports), and moduleSymbol resolves the
// module's operations by name among the listed ones. A host therefore reaches
// a linked module exactly as it reaches a mapped one: by its name and its
// exports' names. A module never calls these functions.
//
//   const CtLinkedExport exports[] = {{"DllMain", ...}, {"fltInfo", ...}, ...};
//   linkModule("ctfilter", exports, 4);
//   CtModule* module = moduleLoad("ctfilter");
#pragma once

#include <stdint.h>

#include "base/interface/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// One export of a linked module: its name and its address.
typedef struct CtLinkedExport {
    const char* name;
    void* address;
} CtLinkedExport;

// Lists `count` exports under `name`, replacing an earlier list of that name.
// The table and the names must outlive every load of the module (static data).
// 0, or -1 for a null or empty name, a null table, a count below 1, or no
// memory.
CT_KERNEL_API int32_t CT_CALL linkModule(const char* name, const CtLinkedExport* exports,
                                         int32_t count);

#ifdef __cplusplus
} // extern "C"
#endif
