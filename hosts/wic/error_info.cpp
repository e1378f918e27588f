// SPDX-License-Identifier: MIT
#include "hosts/wic/error_info.h"

#include <oleauto.h>

#include "base/interface/windows_names.h"

namespace ct::wic {

// Builds a COM error object from the words and makes it the calling thread's error information.
// `result` comes back unchanged even when a step here fails, so a caller can return this call
// directly.
HRESULT failedWithWords(HRESULT result, const std::string& words, REFIID iid) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) {
        return result;
    }
    std::wstring wide;
    if (!ct::windows::widen(words.c_str(), &wide)) {
        wide = L"the call failed";
    }
    create->SetDescription(const_cast<LPOLESTR>(wide.c_str()));
    create->SetSource(const_cast<LPOLESTR>(L"Scitex CT"));
    create->SetGUID(iid);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        // SetErrorInfo takes its own reference, so this one is given back.
        info->Release();
    }
    create->Release();
    return result;
}

} // namespace ct::wic
