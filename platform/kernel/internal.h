// SPDX-License-Identifier: MIT
// What the kernel's parts share among themselves, and nothing a module or a
// host sees. Each job has a file of its own: files.cpp (files; their buffers
// and writer threads in file_buffers.cpp), replace.cpp (the host's
// replacement of saved files, platform/kernel/host_services/replace.h; what the files ask of it is
// in replace_internal.h, its system calls in replace_posix.cpp and replace_win32.cpp), lend.cpp
// (the host's lending of its own open files, platform/kernel/host_services/lend.h), memory.cpp,
// bitmaps.cpp, slots.cpp, modules.cpp (module loading and the loader notifications),
// test_control.cpp; the platform's primitives are in backend.h.
#pragma once

#include <stdint.h>

#include <memory>

#include "platform/kernel/host_services/test_control.h"

namespace ct::kernel {

// Test control (test_control.cpp): counts a call of a service that can be
// planned to fail, notes the calling thread as noteServiceCall does, and tells
// whether this is the call planned to fail.
bool callFails(KernelService service);

// Module loading (modules.cpp): every service calls this first, so that a
// thread that used the kernel while a module is loaded is told to the module
// when it ends (on platforms whose loader does not do it).
void noteServiceCall();

struct RawFile;
struct StreamLoan; // a lent stream, shared by its loan and every handle opened from it

// Lent files (lend.cpp, platform/kernel/host_services/lend.h): for openFile, before it opens a
// name. 1 with *file set to a duplicate of the descriptor the calling thread lent under the name,
// or with *stream set to the stream it lent there (file->descriptor then -1); 0 when the name is
// not lent there (or the open is not one for reading only); -1 when the duplicate could not be
// made (errno).
int lentOpen(const char* name, int32_t flags, RawFile* file, std::shared_ptr<StreamLoan>* stream);
// Reads at most count bytes at offset of a lent stream through its host's call: bytes read, 0 at
// its end, -1 when the call failed or broke its contract, or once the loan has ended.
int64_t lentRead(StreamLoan& stream, int64_t offset, void* buffer, size_t count);
// The lent stream's size, or -1 (the call failed, or the loan has ended).
int64_t lentSize(StreamLoan& stream);

// What each part holds right now, for the test-control counts.
int32_t liveHandles();   // files.cpp: open handles
int32_t liveBlocks();    // memory.cpp: blocks from allocate and allocateBlock
int32_t liveBitmaps();   // bitmaps.cpp: storage not yet freed
int32_t reservedSlots(); // slots.cpp

} // namespace ct::kernel
