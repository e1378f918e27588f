// SPDX-License-Identifier: MIT
// The host's records, byte-packed, as a 32-bit host lays them out.
//
// The module touches only the fields named here; every other byte belongs to
// the host or the kernel. On a 64-bit target pointer fields are 8 bytes and
// the fields after them move; module and host are built from these same
// declarations, so they agree. Offsets are asserted whenever pointers are
// 4 bytes, i.e. on every target whose layout a real host dictates.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/interface/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

// Bit 0 of BitmapRecord::flags: the host has already set the record up.
#define CT_BITMAP_FLAG_SET_UP 0x1u

// BitmapRecord::rowOrder: the first stored row is the top row of the image.
#define CT_ROW_ORDER_TOP_FIRST 1u

// BitmapRecord::colourOrder: each pixel holds blue, then green, then red (and
// at 32 bits a fourth byte), as the loader delivers rows.
#define CT_COLOUR_ORDER_BLUE_FIRST 1u

// The kernel's own marks in BitmapRecord::kernelFlags.
#define CT_BITMAP_KERNEL_NO_STORAGE 0x1u // initBitmap could not obtain storage

struct BitmapRecord;

// A host's streaming hooks: where registered, the kernel hands rows to the sink
// instead of storing them, and fetches rows from the source.
typedef void(CT_CALL* BitmapRowSink)(struct BitmapRecord* bitmap, int32_t row, const uint8_t* data,
                                     int32_t count);
typedef void(CT_CALL* BitmapRowSource)(struct BitmapRecord* bitmap, int32_t row, uint8_t* data,
                                       int32_t count);

typedef struct BitmapRecord {
    uint32_t first; // 0: set by the host, handed back to initBitmap
    union {         // 4: the kernel's pixel storage (8 bytes on every target)
        uint8_t* storage;
        uint8_t storageRoom[8];
    };
    int32_t width;        // 12: pixels per row
    int32_t height;       // 16: number of rows
    int32_t bitsPerPixel; // 20
    int32_t bytesPerLine; // 24
    uint8_t reserved28[8];
    uint32_t flags; // 36: bit 0 = already set up
    uint8_t reserved40[8];
    uint32_t rowOrder;    // 48: 1 = first stored row is the top row
    uint32_t colourOrder; // 52
    // 56 onwards: the kernel's own bookkeeping, never touched by the module.
    int32_t storageRows;   // rows the storage holds
    int32_t storageStride; // bytes per stored row
    uint32_t kernelFlags;  // CT_BITMAP_KERNEL_*
    uint32_t reserved68;
    BitmapRowSink rowSink;     // host streaming sink, or null
    BitmapRowSource rowSource; // host streaming source, or null
    void* hostData;            // free for the host
} BitmapRecord;

// 24: file information filled by the probe.
typedef struct FileInformation {
    uint32_t reserved0;
    uint32_t formatId; // 4
    uint8_t reserved8[16];
    int32_t width;        // 24
    int32_t height;       // 28
    int32_t bitsPerPixel; // 32
    uint8_t reserved36[44];
    int32_t xResolution; // 80: pixels per inch
    int32_t yResolution; // 84
} FileInformation;

typedef struct InfoRequest {
    uint32_t reserved0;
    int32_t handle;        // 4: opened by the host through the kernel
    FileInformation* info; // 8
} InfoRequest;

typedef int32_t(CT_CALL* RowCallback)(uint32_t requestValue88, BitmapRecord* bitmap, uint8_t* row,
                                      uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                      uint32_t requestValue16);

// Row flags handed to RowCallback. Bits 0 and 1 are set on every row the
// module delivers (what they tell is the host's; the module never clears
// them); bit 2 marks the top row, bit 3 the bottom row.
#define CT_ROW_FLAG_BIT0 0x1u
#define CT_ROW_FLAG_BIT1 0x2u
#define CT_ROW_FLAGS_BASE (CT_ROW_FLAG_BIT0 | CT_ROW_FLAG_BIT1)
#define CT_ROW_FLAG_FIRST 0x4u
#define CT_ROW_FLAG_LAST 0x8u

typedef struct LoadRequest {
    const char* fileName; // 0
    BitmapRecord* bitmap; // 4
    uint32_t reserved8;
    RowCallback rowCallback;    // 12
    uint32_t callbackArgument7; // 16: seventh argument of the callback
    uint8_t reserved20[68];
    uint32_t callbackArgument1; // 88: first argument of the callback
} LoadRequest;

typedef int32_t(CT_CALL* PrepareHook)(BitmapRecord* bitmap, uint32_t* state1, uint32_t value8,
                                      void* hookField, uint8_t** rowBuffer, int32_t one,
                                      uint32_t value20, uint32_t value24, uint32_t* state2);
typedef void(CT_CALL* RestoreHook)(BitmapRecord* bitmap, uint32_t* state1, void* hookField,
                                   uint8_t** rowBuffer, uint32_t* state2);

typedef struct SaveRequest {
    const char* fileName;      // 0
    BitmapRecord* bitmap;      // 4
    uint32_t prepareArgument3; // 8: third argument of PrepareHook
    uint32_t reserved12;
    uint32_t hookField;        // 16: its address goes to both hooks
    uint32_t prepareArgument7; // 20: seventh argument of PrepareHook
    uint32_t prepareArgument8; // 24: eighth argument of PrepareHook
    uint8_t reserved28[1666];
    PrepareHook prepareHook; // 1694
    RestoreHook restoreHook; // 1698
} SaveRequest;

// The colour library's parameter block: 820 bytes on every target. The two
// pointer slots take 4 bytes on i686 and 8 on x86-64; the reserved runs after
// them shrink to match, so every other field keeps its offset.
#define CT_CONVERTER_PARAMS_SIZE 820
typedef struct ConverterParams {
    uint32_t size;    // 0: CT_CONVERTER_PARAMS_SIZE
    uint32_t kind4;   // 4
    uint32_t* block8; // 8: 20-byte block, first word 50
    uint8_t reserved[800 - 8 - sizeof(void*)];
    uint32_t* formatBlock; // 800: 12 bytes: 12 (its size), the format identifier, 1
    uint8_t reserved2[812 - 800 - sizeof(void*)];
    uint32_t value812; // 812
    uint32_t value816; // 816
} ConverterParams;

#pragma pack(pop)

#ifdef __cplusplus
} // extern "C"

#define CT_ASSERT_OFFSET(type, field, offset)                                                      \
    static_assert(offsetof(type, field) == (offset), #type "::" #field " must lie at " #offset)

CT_ASSERT_OFFSET(BitmapRecord, width, 12);
CT_ASSERT_OFFSET(BitmapRecord, height, 16);
CT_ASSERT_OFFSET(BitmapRecord, bitsPerPixel, 20);
CT_ASSERT_OFFSET(BitmapRecord, bytesPerLine, 24);
CT_ASSERT_OFFSET(BitmapRecord, flags, 36);
CT_ASSERT_OFFSET(BitmapRecord, rowOrder, 48);
CT_ASSERT_OFFSET(BitmapRecord, colourOrder, 52);
CT_ASSERT_OFFSET(BitmapRecord, storageRows, 56);
CT_ASSERT_OFFSET(FileInformation, formatId, 4);
CT_ASSERT_OFFSET(FileInformation, width, 24);
CT_ASSERT_OFFSET(FileInformation, height, 28);
CT_ASSERT_OFFSET(FileInformation, bitsPerPixel, 32);
CT_ASSERT_OFFSET(FileInformation, xResolution, 80);
CT_ASSERT_OFFSET(FileInformation, yResolution, 84);
CT_ASSERT_OFFSET(InfoRequest, handle, 4);
CT_ASSERT_OFFSET(ConverterParams, kind4, 4);
CT_ASSERT_OFFSET(ConverterParams, block8, 8);
CT_ASSERT_OFFSET(ConverterParams, formatBlock, 800);
CT_ASSERT_OFFSET(ConverterParams, value812, 812);
CT_ASSERT_OFFSET(ConverterParams, value816, 816);
static_assert(sizeof(ConverterParams) == CT_CONVERTER_PARAMS_SIZE, "ConverterParams is 820 bytes");

#if CT_POINTERS_ARE_32_BITS
CT_ASSERT_OFFSET(InfoRequest, info, 8);
CT_ASSERT_OFFSET(LoadRequest, bitmap, 4);
CT_ASSERT_OFFSET(LoadRequest, rowCallback, 12);
CT_ASSERT_OFFSET(LoadRequest, callbackArgument7, 16);
CT_ASSERT_OFFSET(LoadRequest, callbackArgument1, 88);
CT_ASSERT_OFFSET(SaveRequest, bitmap, 4);
CT_ASSERT_OFFSET(SaveRequest, prepareArgument3, 8);
CT_ASSERT_OFFSET(SaveRequest, hookField, 16);
CT_ASSERT_OFFSET(SaveRequest, prepareArgument7, 20);
CT_ASSERT_OFFSET(SaveRequest, prepareArgument8, 24);
CT_ASSERT_OFFSET(SaveRequest, prepareHook, 1694);
CT_ASSERT_OFFSET(SaveRequest, restoreHook, 1698);
#endif

#undef CT_ASSERT_OFFSET
#endif
