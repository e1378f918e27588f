// SPDX-License-Identifier: MIT
// ctconv's start on Windows. The command line arrives as UTF-16 (wmain) and
// is handed to the commands as UTF-8, the form every name takes inside ctconv
// and the host core on every system (the file layer converts it back at each
// system call), so a file named outside the ANSI code page works. Standard
// input, output and error are binary, so ctconv writes the same bytes as on
// Linux (no LF turned into CRLF); a console shows UTF-8 and obeys the progress
// line's escape codes (VT mode), and is set back as it was when ctconv ends.
#pragma once

#if defined(_WIN32)

#include <wchar.h>

namespace ctconv {

// Runs `run` with the arguments as UTF-8, its status ctconv's. A command line
// that cannot be converted (no memory) ends with status 1 and a message.
int runWithWideArguments(int argc, wchar_t** argv, int (*run)(int argc, char** argv));

} // namespace ctconv

#endif
