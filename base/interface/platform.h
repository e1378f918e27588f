// SPDX-License-Identifier: MIT
// Calling convention and symbol visibility shared by every library boundary.
#pragma once

#include <stdint.h>

// Every function that crosses a library boundary uses the platform's default C
// calling convention: cdecl on i686, the only convention on x86-64.
#if defined(_WIN32) && !defined(_WIN64)
#define CT_CALL __cdecl
#else
#define CT_CALL
#endif

#if defined(_WIN32)
#define CT_EXPORT __declspec(dllexport)
#define CT_IMPORT __declspec(dllimport)
#else
#define CT_EXPORT __attribute__((visibility("default")))
#define CT_IMPORT
#endif

// True when the records are laid out exactly as a 32-bit host lays them out.
#define CT_POINTERS_ARE_32_BITS (UINTPTR_MAX == 0xFFFFFFFFu)
