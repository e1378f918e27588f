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

// Ends the calling thread's loan of `name`. 0, or -1 when it was not lent.
CT_KERNEL_API int32_t CT_CALL lendEnd(const char* name);

#ifdef __cplusplus
} // extern "C"
#endif
