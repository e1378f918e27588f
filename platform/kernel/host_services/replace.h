// SPDX-License-Identifier: MIT
// Host side of the stand-in kernel: atomic replacement of the files a save
// creates. A module never calls these functions, nor sees their effect: it
// opens, writes and names its file exactly as it would without them.
//
// A host registers the name it will hand the module before the save. While the
// name is registered, an openFile that creates and truncates a file of exactly
// that name opens a hidden temporary beside it instead, ".NAME.XXXXXX" in the
// folder of the file the name leads to (a symbolic link is followed), so that
// the final rename stays on one file system and a process killed outright
// leaves nothing under a visible name. After the save the host commits the
// temporary (renamed over the name) or discards it (removed); either ends the
// registration. Until then the file under the name is untouched.
//
//   int32_t error = 0;
//   const int32_t how = replaceBegin(name, &error);  // before fltSave
//   ... fltSave; the host's row source failing calls replaceFailWrites(name) ...
//   if (saved && inputReadWhole) replaceCommit(name, &error); else replaceDiscard(name, &error);
//
// Errors are the system's error numbers (errno values), for strerror; 0 where
// there is no system reason. Every function is thread-safe; names registered
// at the same time must differ.
#pragma once

#include <stdint.h>

#include "base/interface/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// What replaceBegin arranged for the name.
//
// Temporary: files created under the name go to a new, empty temporary (mode
// 0666 less the umask); commit renames it over the name, giving it the
// permission bits of the file it replaces, if there is one.
#define CT_REPLACE_TEMPORARY 1
// In place: the name holds a file this process may write but no temporary can
// be made beside it (a folder it may not write; *systemError says why). Files
// created under the name overwrite it as they would without replacement, and
// a failed save cannot give the old file back: worth a note to the user.
#define CT_REPLACE_IN_PLACE 2
// Not a file: the name leads to something other than a regular file (a
// device, a FIFO), which is written as it is, never replaced.
#define CT_REPLACE_NOT_A_FILE 3
// Failed: nothing is registered. Neither a temporary nor the file itself can
// be written (*systemError says why: a missing or unwritable folder, a
// read-only file), the name is registered already, or the process is ending
// (replaceAbandonAll).
#define CT_REPLACE_FAILED (-1)

// Registers the name; one of the values above. systemError may be null.
CT_KERNEL_API int32_t CT_CALL replaceBegin(const char* name, int32_t* systemError);

// The length the file saved under the name will have, where the host knows it
// before the save: a create under the name (after this call) then sets that
// much of the disk aside at once, where the system can, which costs less than
// the file system finding room for it page by page as it is written. Only a
// hint: the file holds what is written, nothing more; space set aside past its
// end is given back when the handle closes, and on a system that sets nothing
// aside the writes are the same. 0, or -1 when the name is not registered or bytes
// is negative.
CT_KERNEL_API int32_t CT_CALL replaceExpectSize(const char* name, int64_t bytes);

// The host's input has failed: every further writeFile on a handle opened
// under the name (open now or later) writes nothing and returns 0, so that the
// save stops at its next write. 0, or -1 when the name is not registered.
CT_KERNEL_API int32_t CT_CALL replaceFailWrites(const char* name);

// The first system error that an open, a write or a close under the name met
// (a refusal by replaceFailWrites is none), or 0. For the host's message after
// a failed save, asked before the registration ends.
CT_KERNEL_API int32_t CT_CALL replaceError(const char* name);

// The temporary's path, for a host that writes the file itself rather than
// through a module: copied with its terminator into buffer. Its length, or -1
// when the name is not registered with a temporary or size is too small.
CT_KERNEL_API int32_t CT_CALL replaceTemporaryPath(const char* name, char* buffer, int32_t size);

// Ends the registration with the new file in place: the temporary is renamed
// over the name. 0, or -1 when the rename failed (*systemError) or writes had
// been failed by replaceFailWrites; in both cases the temporary is removed and
// the old file stays as it was. In place and not-a-file registrations have
// nothing to rename: 0.
CT_KERNEL_API int32_t CT_CALL replaceCommit(const char* name, int32_t* systemError);

// Ends the registration with the old file as it was: the temporary is removed.
// In place, a file that a create under the name truncated is removed too, if
// the folder allows. 0 when nothing of the save remains; -1 when the temporary
// or a file written in place could not be removed (*systemError; the
// registration ends all the same, and replaceTemporaryPath asked before tells
// the host which file was left) or the name is not registered.
CT_KERNEL_API int32_t CT_CALL replaceDiscard(const char* name, int32_t* systemError);

// For a host about to exit on a signal: removes every temporary (and every
// file created in place) of every registration not yet committed, and from
// then on refuses every replaceBegin, every open under a registered name and
// every write through one, so that nothing of the run remains once the
// process is gone. Registrations are not ended; the process is.
CT_KERNEL_API void CT_CALL replaceAbandonAll(void);

#ifdef __cplusplus
} // extern "C"
#endif
