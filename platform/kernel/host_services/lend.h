// SPDX-License-Identifier: MIT
// Host side of the stand-in kernel: lending the host's own open file to the
// module. A module never calls these functions, nor sees their effect: it
// opens its file by name exactly as it would without them.
//
// A host that has opened and checked a file (the probe) lends its descriptor
// under the name it will hand the module. While the name is lent on a thread,
// an openFile of exactly that name for reading only (no create, truncation or
// append) on that thread is handed a duplicate of the lent descriptor,
// positioned at the start, instead of the name being looked up again: the
// module reads the very file the host probed, even when another process
// renames a different file over the name meanwhile. Other opens, and opens on
// other threads, are untouched. The lent descriptor stays the host's: the
// kernel never closes it, and each handle it hands out holds a duplicate of
// its own that closeFile closes. On POSIX systems a duplicate shares the one
// file position of the lent descriptor, so the descriptor and every handle
// opened from the loan move one position together: one handle of a loan may
// be open at a time, and while the name is lent the host reads its own
// descriptor only with pread, which leaves the position alone. On Windows
// each handle is an independent handle of the same open file (ReOpenFile),
// with a position of its own, since a positioned read there moves the
// position of the handle it reads.
//
//   int fd = open(name, O_RDONLY | O_CLOEXEC);   // the host's own
//   lendFile(name, fd);
//   ... fltInfo / fltLoad of name ...
//   lendEnd(name);
//   close(fd);
//
// A host that holds its file as a stream rather than a descriptor (a COM
// IStream, a buffer in memory) lends the stream instead: a small table of
// calls (read at an offset, the size) and a context, under a name, with the
// same rule for which opens it serves. A handle opened from it reads through
// those calls in place, with the kernel's own read-ahead, and seeks within
// the stream's size as within a file's; it never writes. Each handle has a
// position of its own, so several may be open at once. lendEnd (or a later
// loan of the same name) ends the loan for its handles too: once it has
// returned, the kernel never calls the table again (a call under way is
// waited for), and a handle still open reads nothing more, so the host may
// free the context right after it.
//
//   LentStream calls = {readMine, sizeOfMine};
//   lendStream(name, &calls, &mine);
//   ... fltInfo / fltLoad of name ...
//   lendEnd(name);
#pragma once

#include <stdint.h>

#include "base/interface/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lends `descriptor` (the platform's file descriptor, open for reading) under
// `name` on the calling thread, replacing an earlier loan of the same name.
// 0, or -1 for a null or empty name, a negative descriptor, or no memory.
CT_KERNEL_API int32_t CT_CALL lendFile(const char* name, int32_t descriptor);

// A stream lent under a name. The calls may come on any thread, several at
// once (handles opened on different threads, each with its own position):
// a stream that has one position of its own (seek, then read) serialises
// them itself.
typedef struct LentStream {
    // Reads at most `count` bytes (1 to INT32_MAX) at `offset` (0 or more)
    // into `buffer`: the count read, fewer only at the stream's end (0 at or
    // past it), or -1 when the stream cannot be read. A count outside
    // [-1, count] is taken as a failure.
    int32_t(CT_CALL* read)(void* context, int64_t offset, void* buffer, int32_t count);
    // The stream's length in bytes, or -1 when it cannot be had.
    int64_t(CT_CALL* size)(void* context);
} LentStream;

// Lends the stream (`calls` is copied; `context` is handed to every call)
// under `name` on the calling thread, replacing an earlier loan of the same
// name. 0, or -1 for a null or empty name, a null table or call, or no
// memory.
CT_KERNEL_API int32_t CT_CALL lendStream(const char* name, const LentStream* calls, void* context);

// Ends the calling thread's loan of `name`, a descriptor's or a stream's. 0, or -1 when it was not
// lent.
CT_KERNEL_API int32_t CT_CALL lendEnd(const char* name);

#ifdef __cplusplus
} // extern "C"
#endif
