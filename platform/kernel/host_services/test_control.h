// SPDX-License-Identifier: MIT
// Test control of the stand-in kernel: for our tests only, never part of what
// the platform offers a module or a host. Tests plan failures of services and
// count what is live, so that they can prove every path gave everything back.
#pragma once

#include <stdint.h>

#include "base/interface/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

enum KernelService {
    KernelServiceOpenFile = 0,
    KernelServiceAllocate = 1,
    KernelServiceAllocateBlock = 2,
    KernelServiceSlotReserve = 3,
    KernelServiceWriteFile = 4,
    KernelServiceReadFile = 5,
    KernelServiceCount = 6
};
// Makes the n-th call of the service from now on fail (n = 1: the next call);
// n = 0 cancels. A failed call behaves as the service's failure does: a
// negative handle, a null block, -1, or a short count (0 bytes).
CT_KERNEL_API void CT_CALL kernelTestFailCall(int32_t service, int32_t n);
// Cancels every planned failure.
CT_KERNEL_API void CT_CALL kernelTestReset(void);
// Calls of the service so far (every thread), failed ones included, counted
// from the first call of this function or of kernelTestFailCall in the
// process: until a test asks, nothing is counted.
CT_KERNEL_API int64_t CT_CALL kernelTestCalls(int32_t service);
CT_KERNEL_API int32_t CT_CALL kernelTestLiveHandles(void);
CT_KERNEL_API int32_t CT_CALL kernelTestLiveBlocks(void);  // from allocate and allocateBlock
CT_KERNEL_API int32_t CT_CALL kernelTestLiveBitmaps(void); // bitmap storage not yet freed
CT_KERNEL_API int32_t CT_CALL kernelTestReservedSlots(void);

#ifdef __cplusplus
} // extern "C"
#endif
