// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/windows_start.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/interface/windows_names.h"

// Wildcards in the arguments (`ctconv info *.sct`) are expanded by the C
// runtime's start-up, as a Windows console user expects of a command-line
// tool (cmd passes them on as typed).
extern "C" {
int _dowildcard = -1;
}

namespace ctconv {

namespace {

// What the console was before ctconv changed it, for its end.
struct ConsoleState {
    UINT outputCodePage = 0;
    HANDLE error = INVALID_HANDLE_VALUE;
    DWORD errorMode = 0;
    bool errorModeChanged = false;
};

ConsoleState g_console;

void restoreConsole() {
    if (g_console.errorModeChanged) {
        SetConsoleMode(g_console.error, g_console.errorMode);
    }
    if (g_console.outputCodePage != 0) {
        SetConsoleOutputCP(g_console.outputCodePage);
    }
}

void setUpConsole() {
    // The bytes ctconv writes are the bytes a Linux ctconv writes.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || error == nullptr || !GetConsoleMode(error, &mode)) {
        return; // not a console: a file or a pipe gets the bytes as they are
    }
    g_console.outputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    g_console.error = error;
    g_console.errorMode = mode;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        g_console.errorModeChanged = true;
    }
    atexit(restoreConsole);
}

} // namespace

int runWithWideArguments(int argc, wchar_t** argv, int (*run)(int argc, char** argv)) {
    setUpConsole();
    std::vector<std::string> arguments;
    std::vector<char*> pointers;
    try {
        arguments.reserve(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            arguments.push_back(ct::windows::narrow(argv[i]));
        }
        for (std::string& argument : arguments) {
            pointers.push_back(&argument[0]);
        }
        pointers.push_back(nullptr);
    } catch (...) {
        fputs("ctconv: out of memory\n", stderr);
        return 1;
    }
    return run(argc, pointers.data());
}

} // namespace ctconv
