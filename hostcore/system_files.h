// SPDX-License-Identifier: MIT
// The host core's file layer: the few calls on files that the reader, the
// saver, the host core's own writers and the hosts make, on POSIX systems
// and on Windows (system_files_posix.cpp, system_files_win32.cpp).
//
// Names are UTF-8 on every system; on Windows each call converts them to
// UTF-16 for the system's W functions, so a name outside the ANSI code page
// works as on Linux. Descriptors are binary (no LF to CRLF) and not inherited
// by child processes; sizes and offsets are 64 bits. A failure leaves its
// reason in errno, as the POSIX calls do, for the shared words.
//
// FileIdentity (hostcore/reader.h) tells whether two names, or a name and an
// open file, are the same file, and whether it changed: device and inode on
// POSIX; on Windows the handle's volume serial number and file index
// (GetFileInformationByHandle), since the C runtime's st_ino is always 0 and
// its st_dev differs between stat and fstat. The size and the last write time
// come with it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace ct::client {

struct FileIdentity;

// What a name leads to, links followed.
enum class PathKind { Regular, Directory, Other };
// 0 with *kind set, or the system's error (errno value) when nothing can be
// looked at under the name.
int pathKind(const std::string& path, PathKind* kind);
// The same of an open file; with `identity`, its identity from the same look
// (filled for a regular file or a folder).
int descriptorKind(int descriptor, PathKind* kind, FileIdentity* identity = nullptr);

// Opens an existing file for reading, never blocking on a FIFO and never
// taking a terminal; on Windows shared for reading, writing and deletion, as
// a POSIX descriptor is. -1 with errno set.
int openForReading(const std::string& path);
// Opens a file for writing: `create` makes it (0666 less the umask) or empties
// it; otherwise it must exist and keeps its bytes. -1 with errno set.
int openForWriting(const std::string& path, bool create);
// Opens an existing file for reading and writing. -1 with errno set.
int openForUpdate(const std::string& path);
// 0, or the system's error.
int closeDescriptor(int descriptor);

// The identity of an open file. False (errno set) when it cannot be had.
bool identityOf(int descriptor, FileIdentity* identity);
// The length of an open file, or -1 with errno set.
int64_t descriptorSize(int descriptor);
// Cuts an open file to no bytes. 0, or the system's error.
int emptyFile(int descriptor);
// Writes all `size` bytes at `offset`, leaving any shared position alone
// where the system can. False, its errno in *error, when a write fails.
bool writeAt(int descriptor, const uint8_t* data, size_t size, int64_t offset, int* error);

// A stdio stream ("rb", "wb", ...) of a UTF-8 name; null with errno set.
FILE* openStream(const std::string& path, const char* mode);

// The folder for a process's temporary files: TMPDIR, else /tmp; on Windows
// the user's (GetTempPath), without a trailing separator.
std::string temporaryFolder();
// Makes a new folder only this user may enter, named `prefix` and a unique
// ending, in temporaryFolder(). 0 with *path set, or the system's error.
int makePrivateFolder(const std::string& prefix, std::string* path);
// Removes a file, or an empty folder. 0 (also when nothing was there), or the
// system's error.
int removePath(const std::string& path);

} // namespace ct::client
