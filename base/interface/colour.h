// SPDX-License-Identifier: MIT
// The colour conversion library, as the module calls it.
#pragma once

#include <stdint.h>

#include "base/interface/platform.h"
#include "base/interface/records.h"

#if defined(CT_BUILDING_COLOUR)
#define CT_COLOUR_API CT_EXPORT
#else
#define CT_COLOUR_API CT_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Pixel kinds. Source kind 2: four-byte ink pixels yellow, magenta, cyan,
// black. Destination kind 0: four-byte pixels blue, green, red, 0.
#define CT_COLOUR_KIND_BGR0 0
#define CT_COLOUR_KIND_YMCK 2

// Results: 1 is success, anything else failure.
#define CT_COLOUR_OK 1

CT_COLOUR_API int32_t CT_CALL converterCreate(uint32_t* handle, int32_t sourceKind,
                                              int32_t destinationKind, ConverterParams* params);
// The last three arguments are named by their place; the module passes 1, 0
// and 0.
CT_COLOUR_API int32_t CT_CALL converterConvert(uint32_t handle, const void* source,
                                               void* destination, int32_t pixels, int32_t arg5,
                                               int32_t arg6, int32_t arg7);
CT_COLOUR_API void CT_CALL converterDestroy(uint32_t handle);

#ifdef __cplusplus
} // extern "C"
#endif
