// SPDX-License-Identifier: MIT
// The codec's registry keys, written by DllRegisterServer and removed by
// DllUnregisterServer: its decoder's class (with InprocServer32, the WIC
// decoder values, its pixel formats and the content pattern WIC matches
// files by) and its encoder's class, their memberships of WIC's decoder and
// encoder categories, and, for .sct and .ct, the
// content type, the perceived type and the shell's thumbnail handler.
//
// The extension keys may belong to other programs as well (.sct is also a
// Windows script component), so there only values that are absent are
// written, and only values that still hold what the codec wrote are removed;
// an extension key is removed only when nothing else is left in it.
#pragma once

#include <windows.h>

namespace ct::wic {

// Writes every key; on a failure, removes what it wrote and returns the
// failure (an HRESULT from the system's error).
HRESULT registerCodec(const wchar_t* dllPath);
// Removes every key of the codec; S_OK also when none was there.
HRESULT unregisterCodec();

} // namespace ct::wic
