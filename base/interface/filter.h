// SPDX-License-Identifier: MIT
// The filter module's exports, as a host resolves them at run time.
#pragma once

#include <stdint.h>

#include "base/interface/platform.h"
#include "base/interface/records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of every operation, each as X(name, value). This list is the one
// place a status is added: the constants below are made from it, and so is
// every list of the statuses that must cover each of them (the tests that
// every status has words of its own).
#define CT_FILTER_STATUSES(X)                                                                      \
    X(CT_STATUS_SUCCESS, 1)                                                                        \
    X(CT_STATUS_NO_MEMORY, -1)                                                                     \
    X(CT_STATUS_READ_FAILED, -7)                                                                   \
    X(CT_STATUS_WRITE_FAILED, -8)                                                                  \
    X(CT_STATUS_BAD_FORMAT, -9)                                                                    \
    X(CT_STATUS_OPEN_FAILED, -10)                                                                  \
    X(CT_STATUS_CREATE_FAILED, -14)                                                                \
    X(CT_STATUS_BAD_BITS_PER_PIXEL, -16)                                                           \
    /* The colour converter of a four-separation load could not be created, or */                  \
    /* failed on a row; the load stopped there. */                                                 \
    X(CT_STATUS_CONVERT_FAILED, -17)

typedef int32_t FilterStatus;
enum FilterStatusValue {
#define CT_FILTER_STATUS_CONSTANT(name, value) name = value,
    CT_FILTER_STATUSES(CT_FILTER_STATUS_CONSTANT)
#undef CT_FILTER_STATUS_CONSTANT
};

// Export names and ordinals.
#define CT_EXPORT_DLLMAIN "DllMain"
#define CT_EXPORT_INFO "fltInfo"
#define CT_EXPORT_LOAD "fltLoad"
#define CT_EXPORT_SAVE "fltSave"
#define CT_ORDINAL_DLLMAIN 1
#define CT_ORDINAL_INFO 100
#define CT_ORDINAL_LOAD 101
#define CT_ORDINAL_SAVE 102

// The identifier the probe reports for this format.
#define CT_FORMAT_ID 250

typedef FilterStatus(CT_CALL* FltInfoFunction)(InfoRequest* request);
typedef FilterStatus(CT_CALL* FltLoadFunction)(LoadRequest* request);
typedef FilterStatus(CT_CALL* FltSaveFunction)(SaveRequest* request);

#ifdef __cplusplus
} // extern "C"
#endif
