// SPDX-License-Identifier: MIT
#include "hosts/wic/metadata.h"

#include <objidl.h>
#include <propidl.h>

#include <string.h>
#include <wchar.h>

#include <mutex>
#include <new>
#include <vector>

#include "base/interface/windows_names.h"
#include "hostcore/header_facts.h"
#include "hosts/wic/error_info.h"
#include "hosts/wic/guids.h"
#include "hosts/wic/unknown.h"

namespace ct::wic {
namespace {

// Answers WIC's metadata queries with one value, the header's name, which goes by the two names
// listed here. NameAnswers holds the read side, which NameReader gives over a string that does not
// change and NameWriter over its current one, under its mutex. A name set through NameWriter is
// checked and converted to Latin-1 before it is stored, and field() gives that form back. In both
// classes an empty string means that there is no name, so queries by name find nothing and
// enumerators come out empty.
constexpr const wchar_t* kNames[] = {L"System.Title", L"/name"};
constexpr const wchar_t kRootLocation[] = L"/";

// Equal when they differ at most in the case of ASCII letters.
bool sameName(const wchar_t* a, const wchar_t* b) {
    // Characters outside A to Z compare as they are, so the result does not depend on the locale.
    const auto fold = [](wchar_t c) {
        return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    };
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (fold(*a) != fold(*b)) {
            return false;
        }
    }
    // At least one string has ended here. They are equal only if both have, so "/name" does not
    // match "/names".
    return *a == *b;
}

// A copy of `text` in memory from CoTaskMemAlloc, which the caller frees
// (CoTaskMemFree, or PropVariantClear for a value); null when none is left.
wchar_t* taskCopy(const std::wstring& text) {
    // The terminator is copied too: "/name" takes 6 units, 12 bytes with Windows' two-byte
    // wchar_t.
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
    // The enumerator owns its list, so it stays valid after the reader or writer that made it
    // changes or goes.
    NameEnumerator(std::vector<std::wstring> names, size_t next)
        : names_(std::move(names)), next_(next) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* out, ULONG* fetched) override {
        // A caller that asks for one string may leave `fetched` null, as S_OK or S_FALSE already
        // tells whether it came.
        if (out == nullptr || (count > 1 && fetched == nullptr)) {
            return E_INVALIDARG;
        }
        ULONG given = 0;
        while (given < count && next_ < names_.size()) {
            out[given] = taskCopy(names_[next_]);
            if (out[given] == nullptr) {
                // The strings already given in this call are freed and their slots set to null, so
                // the caller has nothing to free after a failure.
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
        // S_FALSE means that the names ran out first: asking for 3 from the start of a list of 2
        // gives 2 and S_FALSE. Asking for none gives S_OK.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // next_ never passes the end of the list, so this cannot wrap. Comparing `count` with what
        // is left also avoids a sum that could overflow.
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
            // The copy starts at this enumerator's cursor, and the two then move independently.
            // Both the copy of the list and the new object can throw, so both are inside the try.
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

// What the frame's reader and the encoder's writer both answer of the name
// they hold (empty: none).
class NameAnswers {
public:
    static HRESULT containerFormat(GUID* format) {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = kContainerFormat;
        return S_OK;
    }
    // The place in the metadata: the root. With no room given (and no
    // buffer), only the length it takes, its terminator counted.
    static HRESULT location(UINT room, WCHAR* location, UINT* length) {
        if (length == nullptr) {
            return E_INVALIDARG;
        }
        // For "/" this is 2: one character and the terminator. It is stored before the buffer is
        // looked at, so a caller refused for a short buffer still learns the length to come back
        // with.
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
    static bool known(const wchar_t* name) {
        for (const wchar_t* each : kNames) {
            if (sameName(name, each)) {
                return true;
            }
        }
        return false;
    }
    // The name under either of its names. A null `value` asks only whether
    // the name is there.
    static HRESULT byName(const std::wstring& held, LPCWSTR name, PROPVARIANT* value) {
        if (name == nullptr) {
            return E_INVALIDARG;
        }
        // A known name with nothing held and an unknown name get the same answer, also when only
        // presence is asked for.
        if (held.empty() || !known(name)) {
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        }
        if (value == nullptr) {
            return S_OK;
        }
        // The value is made empty before the allocation, so after E_OUTOFMEMORY the caller can
        // still clear it. What it held before is not freed.
        PropVariantInit(value);
        wchar_t* text = taskCopy(held);
        if (text == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The type is set only once the text exists. From here the caller owns the text and frees
        // it with PropVariantClear.
        value->vt = VT_LPWSTR;
        value->pwszVal = text;
        return S_OK;
    }
    static HRESULT enumerator(const std::wstring& held, IEnumString** enumerator) {
        if (enumerator == nullptr) {
            return E_INVALIDARG;
        }
        *enumerator = nullptr;
        try {
            std::vector<std::wstring> names;
            // With no name held the list stays empty and the call still succeeds, so the first
            // Next gives nothing and S_FALSE.
            if (!held.empty()) {
                names.assign(std::begin(kNames), std::end(kNames));
            }
            *enumerator = new NameEnumerator(std::move(names), 0);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
};

// The string is const and set only at construction, so calls from several threads need no lock
// here.
class NameReader final : public OneInterface<IWICMetadataQueryReader, IID_IWICMetadataQueryReader> {
public:
    explicit NameReader(std::wstring name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        return NameAnswers::containerFormat(format);
    }
    HRESULT STDMETHODCALLTYPE GetLocation(UINT room, WCHAR* location, UINT* length) override {
        return NameAnswers::location(room, location, length);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override {
        return NameAnswers::byName(name_, name, value);
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString** enumerator) override {
        return NameAnswers::enumerator(name_, enumerator);
    }

private:
    const std::wstring name_;
};

// The mutex guards field_ and text_, which are set and cleared together, so both are empty or both
// hold the same name. The read side looks at text_, while field() gives field_.
class NameWriter final : public OneInterface<NameMetadataWriter, IID_IWICMetadataQueryWriter,
                                             IID_IWICMetadataQueryReader> {
public:
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        return NameAnswers::containerFormat(format);
    }
    HRESULT STDMETHODCALLTYPE GetLocation(UINT room, WCHAR* location, UINT* length) override {
        return NameAnswers::location(room, location, length);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override {
        // Held until the answer is built, as byName copies from text_ and another thread could be
        // replacing it.
        std::lock_guard<std::mutex> lock(mutex_);
        return NameAnswers::byName(text_, name, value);
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString** enumerator) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return NameAnswers::enumerator(text_, enumerator);
    }
    // All checks and conversions work on locals, and the members change only at the end. A refused
    // or failed call therefore leaves the earlier name as it was.
    HRESULT STDMETHODCALLTYPE SetMetadataByName(LPCWSTR name, const PROPVARIANT* value) override {
        if (name == nullptr || value == nullptr) {
            return E_INVALIDARG;
        }
        if (!NameAnswers::known(name)) {
            return failedWithWords(WINCODEC_ERR_PROPERTYNOTSUPPORTED,
                                   "a Scitex CT file holds no " + ct::windows::narrow(name),
                                   IID_IWICMetadataQueryWriter);
        }
        std::string utf8;
        if (value->vt == VT_LPWSTR && value->pwszVal != nullptr) {
            utf8 = ct::windows::narrow(value->pwszVal);
        } else if (value->vt == VT_LPSTR && value->pszVal != nullptr) {
            std::wstring wide;
            // A VT_LPSTR value carries no encoding of its own, so it is read in the system's code
            // page. Both kinds of text then go on as UTF-8.
            if (!fromCodePage(value->pszVal, &wide)) {
                return E_OUTOFMEMORY;
            }
            utf8 = ct::windows::narrow(wide.c_str());
        } else {
            return failedWithWords(WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE,
                                   "the name field takes text (VT_LPWSTR or VT_LPSTR)",
                                   IID_IWICMetadataQueryWriter);
        }
        std::string latin1;
        std::string error;
        // An empty field_ stands for no name, so an empty value stored here could not be told from
        // a removed one.
        if (utf8.empty()) {
            return failedWithWords(WINCODEC_ERR_VALUEOUTOFRANGE,
                                   "an empty name cannot be written (remove it instead)",
                                   IID_IWICMetadataQueryWriter);
        }
        // This gives the Latin-1 form to store or, on refusal, the words that go into the thread's
        // error information.
        if (!ct::client::nameForField(utf8, &latin1, &error)) {
            return failedWithWords(WINCODEC_ERR_VALUEOUTOFRANGE, error,
                                   IID_IWICMetadataQueryWriter);
        }
        std::wstring text;
        // The UTF-16 text is made from the Latin-1 result and not from the caller's value, so a
        // query reads back what field() gives, even where the conversion changed something.
        if (!ct::windows::widen(ct::client::latin1ToUtf8(latin1).c_str(), &text)) {
            return E_OUTOFMEMORY;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        field_ = latin1;
        text_ = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveMetadataByName(LPCWSTR name) override {
        if (name == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Removing a name twice gives PROPERTYNOTFOUND the second time, the same answer as for a
        // name that is not known.
        if (field_.empty() || !NameAnswers::known(name)) {
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        }
        field_.clear();
        text_.clear();
        return S_OK;
    }

    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // sets or removes the name.
    std::string field() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return field_;
    }

private:
    // Private, so that code outside cannot put a writer on the stack or delete it through this
    // type.
    ~NameWriter() override = default;

    // Text in the system's code page as UTF-16.
    static bool fromCodePage(const char* text, std::wstring* wide) {
        // A length of -1 makes the call run through the terminator and count it, so even empty
        // text gives 1 and 0 means failure.
        const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (units <= 0) {
            return false;
        }
        // The string is first made large enough for the terminator that the second call writes,
        // then cut by one. Plain "abc" gives 4 units and ends at length 3.
        wide->assign(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, &(*wide)[0], units);
        wide->resize(static_cast<size_t>(units - 1));
        return true;
    }

    mutable std::mutex mutex_;
    std::string field_; // Latin-1, as the header takes it
    std::wstring text_; // the same as UTF-16, as it is read back
};

} // namespace

// An empty name is no failure: the caller still gets a reader, one that finds nothing. Of the
// failures, only a null `reader` leaves the caller's pointer untouched; when memory runs out it is
// null.
HRESULT createNameMetadataReader(const std::string& name, IWICMetadataQueryReader** reader) {
    if (reader == nullptr) {
        return E_INVALIDARG;
    }
    *reader = nullptr;
    std::wstring wide;
    // The host core gives the field as UTF-8 made from Latin-1, which always
    // widens; text that would not is not the field and is not given.
    if (!ct::windows::widen(name.c_str(), &wide)) {
        // Cleared so that nothing a failed conversion left behind is given as the name.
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

// The nothrow form gives null when memory runs out, so no exception crosses to the caller and
// *writer is null on that failure. A new writer holds no name.
HRESULT NameMetadataWriter::create(NameMetadataWriter** writer) {
    if (writer == nullptr) {
        return E_INVALIDARG;
    }
    *writer = new (std::nothrow) NameWriter();
    return *writer != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace ct::wic
