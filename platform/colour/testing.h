// SPDX-License-Identifier: MIT
// The colour library's side of its test control (platform/colour/test_control.h):
// what converterCreate and converterConvert tell it, and whether they must
// fail. Nothing here runs unless a test records calls or planned a failure;
// the check for that is one relaxed atomic load.
#pragma once

#include <stdint.h>

#include <atomic>

#include "base/interface/colour.h"

namespace ct::colour::testing {

extern std::atomic<bool> g_watching;
// ICC settings made now skip the table (colourTestIccThroughTransform).
extern std::atomic<bool> g_iccThroughTransform;

inline bool watching() {
    return g_watching.load(std::memory_order_relaxed);
}

// Count and record the call (while recording is on) and tell whether it is
// the one planned to fail.
bool noteCreate(const uint32_t* handle, int32_t sourceKind, int32_t destinationKind,
                const ConverterParams* params);
bool noteConvert(uint32_t handle, const void* source, int32_t pixels, int32_t arg5, int32_t arg6,
                 int32_t arg7);

} // namespace ct::colour::testing
