// SPDX-License-Identifier: MIT
// IUnknown for the codec's COM objects that answer one interface: the object
// starts with one reference (its creator's), answers IUnknown, that
// interface and the interfaces it derives from that are named after it (all
// through the same pointer), and deletes itself at its last Release.
#pragma once

#include <windows.h>

#include <atomic>

namespace ct::wic {

template <typename Interface, const IID& kInterfaceId, const IID&... kBaseIds>
class OneInterface : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        if (iid == IID_IUnknown || iid == kInterfaceId || ((iid == kBaseIds) || ...)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    OneInterface() = default;
    // Past the interface's own entries, where no caller of the interface looks.
    virtual ~OneInterface() = default;

private:
    std::atomic<ULONG> references_{1};
};

} // namespace ct::wic
