// SPDX-License-Identifier: MIT
// The codec DLL's COM entry points: the class factories of its decoder and
// its encoder, and
// its registration (hosts/wic/registration.h).
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <new>
#include <vector>

#include "hosts/wic/decoder.h"
#include "hosts/wic/encoder.h"
#include "hosts/wic/guids.h"
#include "hosts/wic/registration.h"
#include "hosts/wic/unknown.h"

namespace {

HMODULE thisDll = nullptr;

class ClassFactory final : public ct::wic::OneInterface<IClassFactory, IID_IClassFactory> {
public:
    explicit ClassFactory(bool encoder) : encoder_(encoder) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return encoder_ ? ct::wic::createEncoder(iid, object) : ct::wic::createDecoder(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    bool encoder_;
};

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        thisDll = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    *object = nullptr;
    const bool encoder = clsid == ct::wic::kEncoderClsid;
    if (!encoder && clsid != ct::wic::kDecoderClsid) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    ClassFactory* factory = new (std::nothrow) ClassFactory(encoder);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

// The filter module the decoders load stays loaded for the life of the
// process, and with it this DLL.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(thisDll, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (length < path.size()) {
            break;
        }
        path.resize(path.size() * 2);
    }
    return ct::wic::registerCodec(path.data());
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return ct::wic::unregisterCodec();
}

} // extern "C"
