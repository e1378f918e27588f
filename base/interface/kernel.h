// SPDX-License-Identifier: MIT
// The imaging kernel's services, as the module and every host call them.
#pragma once

#include <stdint.h>

#include "base/interface/platform.h"
#include "base/interface/records.h"

#if defined(CT_BUILDING_KERNEL)
#define CT_KERNEL_API CT_EXPORT
#else
#define CT_KERNEL_API CT_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Open flags and permission modes, in the encoding of the Microsoft C
// runtime's low-level open. The kernel translates them on POSIX.
#define CT_O_RDONLY 0x0000
#define CT_O_WRONLY 0x0001
#define CT_O_RDWR 0x0002
#define CT_O_APPEND 0x0008
#define CT_O_CREAT 0x0100
#define CT_O_TRUNC 0x0200
#define CT_O_EXCL 0x0400
#define CT_O_TEXT 0x4000
#define CT_O_BINARY 0x8000
#define CT_S_IREAD 0x0100
#define CT_S_IWRITE 0x0080

#define CT_SEEK_SET 0
#define CT_SEEK_CUR 1
#define CT_SEEK_END 2

// Files.
CT_KERNEL_API int32_t CT_CALL openFile(const char* name, int32_t flags, int32_t mode);
CT_KERNEL_API int32_t CT_CALL readFile(int32_t handle, void* buffer, int32_t count);
CT_KERNEL_API int32_t CT_CALL writeFile(int32_t handle, const void* buffer, int32_t count);
CT_KERNEL_API int64_t CT_CALL seekFile(int32_t handle, int64_t offset, int32_t origin);
CT_KERNEL_API int32_t CT_CALL closeFile(int32_t handle);

// Memory.
CT_KERNEL_API void* CT_CALL allocate(int32_t count);
CT_KERNEL_API void CT_CALL release(void* block);
CT_KERNEL_API void* CT_CALL allocateBlock(int32_t count, int32_t size);

// Bitmaps.
CT_KERNEL_API void CT_CALL initBitmap(BitmapRecord* bitmap, uint32_t first, int32_t width,
                                      int32_t height, int32_t bitsPerPixel);
CT_KERNEL_API void CT_CALL getBitmapRow(BitmapRecord* bitmap, void* buffer, int32_t row,
                                        int32_t count);
// Host side: 1 when the bitmap has the storage its size needs (or streams
// through a sink or source), 0 when initBitmap could not obtain it.
CT_KERNEL_API int32_t CT_CALL bitmapHasStorage(const BitmapRecord* bitmap);
// Host side: gives the bitmap's storage back; the module never calls it.
CT_KERNEL_API void CT_CALL freeBitmap(BitmapRecord* bitmap);
// A standard RowCallback for hosts: stores the row (at most bytesPerLine
// bytes) into the bitmap's storage, or hands it to the row sink.
CT_KERNEL_API int32_t CT_CALL storeBitmapRow(uint32_t requestValue88, BitmapRecord* bitmap,
                                             uint8_t* row, uint32_t flags, int32_t rowIndex,
                                             int32_t rowCount, uint32_t requestValue16);

// Per-thread slots.
CT_KERNEL_API int32_t CT_CALL slotReserve(void);
CT_KERNEL_API void CT_CALL slotSet(int32_t slot, void* value);
CT_KERNEL_API void* CT_CALL slotGet(int32_t slot);

// Loading a filter module, for hosts. On Linux the kernel delivers the loader
// notifications itself: DllMain(1) right after the library is mapped (a
// refusal unmaps it and the load fails), DllMain(3) when a thread that used
// the kernel ends (or when the host asks), DllMain(0) before unmapping. On
// Windows the system loader delivers them.
typedef struct CtModule CtModule;
CT_KERNEL_API CtModule* CT_CALL moduleLoad(const char* path);
CT_KERNEL_API void* CT_CALL moduleSymbol(CtModule* module, const char* name);
// Windows only: resolves an export by ordinal (null elsewhere).
CT_KERNEL_API void* CT_CALL moduleOrdinal(CtModule* module, uint32_t ordinal);
// Delivers the thread-detach notification for the calling thread now (Linux;
// a no-op on Windows, whose loader does it when the thread ends).
CT_KERNEL_API void CT_CALL moduleThreadDetach(CtModule* module);
CT_KERNEL_API void CT_CALL moduleUnload(CtModule* module);

#ifdef __cplusplus
} // extern "C"
#endif
