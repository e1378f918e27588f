// SPDX-License-Identifier: MIT
// The kernel's platform layer: raw file descriptors and module mapping.
//
// The kernel's parts (internal.h) hold everything the platforms share (the
// handle table, the read-ahead and write-behind buffers, memory, bitmaps,
// slots, test control and the loader-notification bookkeeping); a back end
// supplies only the few primitives below, a system call or two each.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ct::kernel {

// Open flags, already checked against the known set (files.cpp), in the
// Microsoft C runtime's encoding. Modes likewise.
constexpr int32_t kOpenAccessMask = 0x0003;
constexpr int32_t kOpenReadOnly = 0x0000;
constexpr int32_t kOpenWriteOnly = 0x0001;
constexpr int32_t kOpenReadWrite = 0x0002;
constexpr int32_t kOpenAppend = 0x0008;
constexpr int32_t kOpenCreate = 0x0100;
constexpr int32_t kOpenTruncate = 0x0200;
constexpr int32_t kOpenExclusive = 0x0400;
constexpr int32_t kOpenText = 0x4000;
constexpr int32_t kOpenBinary = 0x8000;
constexpr int32_t kOpenKnownFlags = kOpenAccessMask | kOpenAppend | kOpenCreate | kOpenTruncate |
                                    kOpenExclusive | kOpenText | kOpenBinary;
constexpr int32_t kModeRead = 0x0100;
constexpr int32_t kModeWrite = 0x0080;

struct RawFile {
    int descriptor = -1;
    // False when file positions are not byte counts of what read and write
    // move (Windows text mode), so the buffering layer must stay out of the way.
    bool positionsAreBytes = true;
};

// Opens a file; false on failure. Flags are valid by the time this is called.
bool rawOpen(const char* name, int32_t flags, int32_t mode, RawFile* file);
// One transfer of at most count bytes (count <= INT32_MAX), retried when a
// signal interrupts it. Bytes moved, 0 at end of file, or -1 on error.
int64_t rawRead(int descriptor, void* buffer, size_t count);
int64_t rawWrite(int descriptor, const void* buffer, size_t count);
// New position from the start, or -1 (the position is then unchanged).
int64_t rawSeek(int descriptor, int64_t offset, int origin);
// 0, or -1 when the system reports an error on close.
int rawClose(int descriptor);
// Sets the first length bytes of the file's space aside without changing its
// length, so that writing them need not find room page by page. It sets aside
// what it can (nothing where the system cannot, part of it on a full disk);
// the close gives back whatever lies past the end (rawReleaseReserve).
void rawReserve(int descriptor, int64_t length);
// Gives back what rawReserve set aside past the end of what was written.
void rawReleaseReserve(int descriptor, int64_t reserved);
// A new descriptor of the same open file (never the name opened again),
// positioned at its start, or -1 with errno set. On POSIX systems it shares
// the original's position (dup); on Windows it has a position of its own.
int rawDuplicate(int descriptor);

// Module mapping. On Windows the system loader calls DllMain itself; elsewhere
// the kernel does (modules.cpp).
#if defined(_WIN32)
constexpr bool kSystemDeliversNotifications = true;
#else
constexpr bool kSystemDeliversNotifications = false;
#endif
void* rawModuleOpen(const char* path);
void* rawModuleSymbol(void* module, const char* name);
void* rawModuleOrdinal(void* module, uint32_t ordinal); // null where there are no ordinals
void rawModuleClose(void* module);

} // namespace ct::kernel
