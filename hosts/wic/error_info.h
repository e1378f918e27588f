// SPDX-License-Identifier: MIT
// The words of a failure where a COM caller finds them: the calling
// thread's error information (GetErrorInfo), its source "Scitex CT".
#pragma once

#include <windows.h>

#include <string>

namespace ct::wic {

// `result`, after putting `words` (UTF-8) in the thread's error information
// as the words of a call of interface `iid`.
HRESULT failedWithWords(HRESULT result, const std::string& words, REFIID iid);

} // namespace ct::wic
