// SPDX-License-Identifier: MIT
// Test control of the stand-in colour library: for our tests only, never part
// of what the platform offers.
//
// Tests make a call fail on purpose, count the converters still alive, and,
// while they ask for it, count the calls and see what the library was given:
// the parameters of the last converterCreate and the source pixels of the
// last converterConvert. Unless a test records or planned a failure, the
// library's calls do none of this work (one relaxed atomic load each).
#pragma once

#include <stdint.h>

#include "base/interface/colour.h"

#ifdef __cplusplus
extern "C" {
#endif

enum ColourCall { ColourCallCreate = 0, ColourCallConvert = 1, ColourCallCount = 2 };

// Makes the n-th call of converterCreate or converterConvert from now on fail
// (n = 1: the next call); n = 0 cancels. A failed create stores no handle and
// leaves no converter alive.
CT_COLOUR_API void CT_CALL colourTestFailCall(int32_t call, int32_t n);
// Turns counting and recording on (nonzero) or off (0, as a process starts).
CT_COLOUR_API void CT_CALL colourTestRecord(int32_t on);
// Cancels every planned failure and forgets what was recorded; leaves
// recording on or off as it is.
CT_COLOUR_API void CT_CALL colourTestReset(void);
// Calls made while recording was on (every thread), failed ones included.
CT_COLOUR_API int64_t CT_CALL colourTestCalls(int32_t call);
// Converters created and not yet destroyed.
CT_COLOUR_API int32_t CT_CALL colourTestLiveConverters(void);

// ICC settings made while this is on (nonzero) convert through LittleCMS's
// own transform rather than the table sampled from it, the path the library
// takes for profiles whose table would stray from the transform.
CT_COLOUR_API void CT_CALL colourTestIccThroughTransform(int32_t on);

// What the last converterCreate made while recording was given (whether or
// not it succeeded).
#define CT_COLOUR_TEST_BLOCK8_SIZE 20
#define CT_COLOUR_TEST_FORMAT_BLOCK_SIZE 12
typedef struct ColourTestCreateRecord {
    int32_t sourceKind;
    int32_t destinationKind;
    int32_t hadHandle;      // the handle pointer was not null
    int32_t hadParams;      // the parameter pointer was not null; the copies below are valid
    int32_t hadBlock8;      // params->block8 was not null; block8 holds its first 20 bytes
    int32_t hadFormatBlock; // params->formatBlock was not null; formatBlock holds its 12 bytes
    uint8_t params[CT_CONVERTER_PARAMS_SIZE];
    uint8_t block8[CT_COLOUR_TEST_BLOCK8_SIZE];
    uint8_t formatBlock[CT_COLOUR_TEST_FORMAT_BLOCK_SIZE];
} ColourTestCreateRecord;
// 1 and a copy of the record when a create was recorded since the last reset.
CT_COLOUR_API int32_t CT_CALL colourTestLastCreate(ColourTestCreateRecord* record);

// What the last converterConvert made while recording was given (whether or
// not it succeeded): its arguments and a copy of the first source pixels, up
// to the capacity.
#define CT_COLOUR_TEST_SOURCE_CAPACITY 16384
typedef struct ColourTestConvertRecord {
    uint32_t handle;
    int32_t pixels;
    int32_t arg5;
    int32_t arg6;
    int32_t arg7;
    int32_t sourceBytes; // bytes copied into source
    uint8_t source[CT_COLOUR_TEST_SOURCE_CAPACITY];
} ColourTestConvertRecord;
// 1 and a copy of the record when a convert was recorded since the last reset.
CT_COLOUR_API int32_t CT_CALL colourTestLastConvert(ColourTestConvertRecord* record);

#ifdef __cplusplus
} // extern "C"
#endif
