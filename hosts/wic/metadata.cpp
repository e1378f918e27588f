// SPDX-License-Identifier: MIT
#include "hosts/wic/metadata.h"

#include <objidl.h>
#include <propidl.h>

#include <string.h>
#include <wchar.h>

#include <new>
#include <vector>

#include "base/interface/windows_names.h"
#include "hosts/wic/guids.h"
#include "hosts/wic/unknown.h"

namespace ct::wic {
namespace {

constexpr const wchar_t* kNames[] = {L"System.Title", L"/name"};
constexpr const wchar_t kRootLocation[] = L"/";

// Equal when they differ at most in the case of ASCII letters.
bool sameName(const wchar_t* a, const wchar_t* b) {
    const auto fold = [](wchar_t c) {
        return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    };
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (fold(*a) != fold(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// A copy of `text` in memory from CoTaskMemAlloc, which the caller frees
// (CoTaskMemFree, or PropVariantClear for a value); null when none is left.
wchar_t* taskCopy(const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) {
        memcpy(copy, text.c_str(), bytes);
    }
    return copy;
}

// The names a reader holds, one after the other from a cursor.
class NameEnumerator final : public OneInterface<IEnumString, IID_IEnumString> {
public:
    NameEnumerator(std::vector<std::wstring> names, size_t next)
        : names_(std::move(names)), next_(next) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* out, ULONG* fetched) override {
        if (out == nullptr || (count > 1 && fetched == nullptr)) {
            return E_INVALIDARG;
        }
        ULONG given = 0;
        while (given < count && next_ < names_.size()) {
            out[given] = taskCopy(names_[next_]);
            if (out[given] == nullptr) {
                for (ULONG i = 0; i < given; ++i) {
                    CoTaskMemFree(out[i]);
                    out[i] = nullptr;
                }
                if (fetched != nullptr) {
                    *fetched = 0;
                }
                return E_OUTOFMEMORY;
            }
            ++given;
            ++next_;
        }
        if (fetched != nullptr) {
            *fetched = given;
        }
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = names_.size() - next_;
        if (count > left) {
            next_ = names_.size();
            return S_FALSE;
        }
        next_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumString** copy) override {
        if (copy == nullptr) {
            return E_INVALIDARG;
        }
        *copy = nullptr;
        try {
            NameEnumerator* made = new NameEnumerator(names_, next_);
            *copy = made;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::vector<std::wstring> names_;
    size_t next_;
};

class NameReader final : public OneInterface<IWICMetadataQueryReader, IID_IWICMetadataQueryReader> {
public:
    explicit NameReader(std::wstring name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = kContainerFormat;
        return S_OK;
    }
    // The reader's place in the metadata: the root. With no room given (and
    // no buffer), only the length it takes, its terminator counted.
    HRESULT STDMETHODCALLTYPE GetLocation(UINT room, WCHAR* location, UINT* length) override {
        if (length == nullptr) {
            return E_INVALIDARG;
        }
        const UINT needed = static_cast<UINT>(wcslen(kRootLocation) + 1);
        *length = needed;
        if (location == nullptr) {
            return room == 0 ? S_OK : E_INVALIDARG;
        }
        if (room < needed) {
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        memcpy(location, kRootLocation, needed * sizeof(WCHAR));
        return S_OK;
    }
    // The name field under either of its names. A null `value` asks only
    // whether the name is there.
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override {
        if (name == nullptr) {
            return E_INVALIDARG;
        }
        if (!holds(name)) {
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        }
        if (value == nullptr) {
            return S_OK;
        }
        PropVariantInit(value);
        wchar_t* text = taskCopy(name_);
        if (text == nullptr) {
            return E_OUTOFMEMORY;
        }
        value->vt = VT_LPWSTR;
        value->pwszVal = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString** enumerator) override {
        if (enumerator == nullptr) {
            return E_INVALIDARG;
        }
        *enumerator = nullptr;
        try {
            std::vector<std::wstring> names;
            if (!name_.empty()) {
                names.assign(std::begin(kNames), std::end(kNames));
            }
            *enumerator = new NameEnumerator(std::move(names), 0);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    bool holds(const wchar_t* name) const {
        if (name_.empty()) {
            return false;
        }
        for (const wchar_t* known : kNames) {
            if (sameName(name, known)) {
                return true;
            }
        }
        return false;
    }

    std::wstring name_;
};

} // namespace

HRESULT createNameMetadataReader(const std::string& name, IWICMetadataQueryReader** reader) {
    if (reader == nullptr) {
        return E_INVALIDARG;
    }
    *reader = nullptr;
    std::wstring wide;
    // The host core gives the field as UTF-8 made from Latin-1, which always
    // widens; text that would not is not the field and is not given.
    if (!ct::windows::widen(name.c_str(), &wide)) {
        wide.clear();
    }
    NameReader* made = nullptr;
    try {
        made = new NameReader(std::move(wide));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *reader = made;
    return S_OK;
}

} // namespace ct::wic
