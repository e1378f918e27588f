// SPDX-License-Identifier: MIT
#include "hosts/wic/registration.h"

#include <string>

#include "hosts/wic/guids.h"

namespace ct::wic {
namespace {

// Writes and removes the registry entries under HKEY_CLASSES_ROOT through which WIC finds the
// decoder and encoder and the shell finds the thumbnail handler. Registration runs as a chain of
// steps that each return a Win32 status; the first failure stops the later steps, triggers a full
// removal and comes back as an HRESULT. Keys under the codec's own class identifiers are written
// outright and deleted as whole trees, while the shared extension keys are changed value by value.
// Writing and removal build their paths and values from the same constants and helpers, so a
// change to one of these affects both directions.
constexpr const wchar_t kFriendlyName[] = L"Scitex CT Decoder";
constexpr const wchar_t kEncoderFriendlyName[] = L"Scitex CT Encoder";
constexpr const wchar_t kExtensions[] = L".sct,.ct";
constexpr const wchar_t kMimeType[] = L"image/x-sct";
// Holds the same extensions as kExtensions, one key name per entry, so a new extension has to go
// into both.
constexpr const wchar_t* kExtensionKeys[] = {L".sct", L".ct"};
// The content pattern: the tag "CT" at offset 80. It is weak (any file may
// hold those bytes there), so the decoder's Initialize and QueryCapability
// run the module's probe on every file the pattern lets through.
constexpr DWORD kPatternPosition = 80;
constexpr BYTE kPattern[] = {'C', 'T'};
// Needs as many bytes as kPattern, whose size alone is written as Length. With 0xff every bit of
// the bytes at offsets 80 and 81 has to match.
constexpr BYTE kPatternMask[] = {0xff, 0xff};

std::wstring classKey(const wchar_t* clsid = kDecoderClsidText) {
    return std::wstring(L"CLSID\\") + clsid;
}
// Gives CLSID\<category>\Instance\<clsid>, the place where a codec is listed as a member of a WIC
// category. The defaults name the decoder; the encoder passes both arguments.
std::wstring instanceKey(const wchar_t* category = kDecoderCategoryText,
                         const wchar_t* clsid = kDecoderClsidText) {
    return std::wstring(L"CLSID\\") + category + L"\\Instance\\" + clsid;
}

// A key, created or opened for writing, closed when it goes.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Creates missing keys along the path too, so "ShellEx\\..." needs no separate step for its
    // parent. Call create or open once per object: a second call would overwrite key_ without
    // closing the first handle.
    LONG create(HKEY parent, const std::wstring& path) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    }
    LONG open(HKEY parent, const std::wstring& path) {
        return RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, &key_);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The size is in bytes and counts the terminating zero: ".sct,.ct" has 8 characters, so (8 + 1) *
// 2 = 18 bytes. A null name sets the key's default value.
LONG setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}
LONG setNumber(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}
LONG setBinary(HKEY key, const wchar_t* name, const BYTE* data, DWORD size) {
    return RegSetValueExW(key, name, 0, REG_BINARY, data, size);
}

// The text of a value; false when it is absent or not text.
bool textOf(HKEY key, const wchar_t* name, std::wstring* value) {
    DWORD type = 0;
    DWORD size = 0;
    // This first call passes no buffer and only learns the type and the size in bytes.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    // The registry may hold text without a terminating zero, so there is room for one more
    // character, already zero. For "image" stored with its zero, 12 bytes give 6 + 1 = 7
    // characters.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &got) !=
        ERROR_SUCCESS) {
        return false;
    }
    // Cuts the text at its first zero, so that comparing it with a constant isn't upset by the
    // terminator or the spare character.
    text.resize(wcsnlen(text.c_str(), text.size()));
    *value = text;
    return true;
}

// Sets a text value unless the key already has one of that name.
LONG setTextIfAbsent(HKEY key, const wchar_t* name, const std::wstring& value) {
    // Asks only whether the value exists, so one of another type or with empty text also counts as
    // present and stays.
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    return setText(key, name, value);
}

// Deletes a text value only when it holds `value`.
void deleteTextIfOurs(HKEY key, const wchar_t* name, const std::wstring& value) {
    std::wstring held;
    // The comparison is exact, including case; a value that is absent or isn't REG_SZ stays
    // untouched.
    if (textOf(key, name, &held) && held == value) {
        RegDeleteValueW(key, name);
    }
}

// Deletes the key at `path` under `parent` when it has no value and no subkey.
void deleteIfEmpty(HKEY parent, const std::wstring& path) {
    Key key;
    if (key.open(parent, path) != ERROR_SUCCESS) {
        return;
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && values == 0) {
        // RegDeleteKeyW refuses a key that still has subkeys, so callers work from the deepest key
        // upwards.
        RegDeleteKeyW(parent, path.c_str());
    }
}

// The values every WIC codec class holds (the decoder's and the encoder's),
// its server and its pixel formats.
LONG writeCodecClass(const wchar_t* clsid, const wchar_t* friendlyName, const wchar_t* dllPath,
                     Key* key) {
    // The caller owns the key and gets it back open, which lets writeClass add the pattern below
    // it.
    LONG status = key->create(HKEY_CLASSES_ROOT, classKey(clsid));
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const HKEY k = key->get();
    // WIC's documentation names the vendor value VendorGUID in its text and
    // Vendor in its table; both are written.
    for (LONG s :
         {setText(k, nullptr, friendlyName), setText(k, L"FriendlyName", friendlyName),
          setText(k, L"Author", L"ctfilter"), setText(k, L"Vendor", kVendorText),
          setText(k, L"VendorGUID", kVendorText),
          setText(k, L"ContainerFormat", kContainerFormatText), setText(k, L"Version", L"1.0.0.0"),
          setText(k, L"SpecVersion", L"1.0.0.0"), setText(k, L"ColorManagementVersion", L"1.0.0.0"),
          setText(k, L"MimeTypes", kMimeType), setText(k, L"FileExtensions", kExtensions),
          setNumber(k, L"SupportAnimation", 0), setNumber(k, L"SupportChromaKey", 0),
          setNumber(k, L"SupportLossless", 1), setNumber(k, L"SupportMultiframe", 0)}) {
        // The braced list has made all its calls before the loop starts, so one failed value
        // doesn't keep the others from being written; the first failure in list order is returned.
        if (s != ERROR_SUCCESS) {
            return s;
        }
    }
    Key server;
    if ((status = server.create(k, L"InprocServer32")) != ERROR_SUCCESS ||
        (status = setText(server.get(), nullptr, dllPath)) != ERROR_SUCCESS ||
        (status = setText(server.get(), L"ThreadingModel", L"Both")) != ERROR_SUCCESS) {
        return status;
    }
    // A format is listed by the name of its subkey alone, with no value inside.
    for (const wchar_t* format : {kFormat24bppBgrText, kFormat8bppGrayText}) {
        Key formatKey;
        if ((status = formatKey.create(k, std::wstring(L"Formats\\") + format)) != ERROR_SUCCESS) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

// Writes class and category membership together; unlike the decoder's class, this one gets no
// content pattern.
LONG writeEncoder(const wchar_t* dllPath) {
    Key key;
    LONG status = writeCodecClass(kEncoderClsidText, kEncoderFriendlyName, dllPath, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    Key instance;
    if ((status = instance.create(HKEY_CLASSES_ROOT,
                                  instanceKey(kEncoderCategoryText, kEncoderClsidText))) !=
            ERROR_SUCCESS ||
        (status = setText(instance.get(), L"CLSID", kEncoderClsidText)) != ERROR_SUCCESS ||
        (status = setText(instance.get(), L"FriendlyName", kEncoderFriendlyName)) !=
            ERROR_SUCCESS) {
        return status;
    }
    return ERROR_SUCCESS;
}

LONG writeClass(const wchar_t* dllPath) {
    Key key;
    LONG status = writeCodecClass(kDecoderClsidText, kFriendlyName, dllPath, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const HKEY k = key.get();
    Key pattern;
    // The || chain stops at the first call that fails and leaves its code in status.
    if ((status = pattern.create(k, L"Patterns\\0")) != ERROR_SUCCESS ||
        (status = setNumber(pattern.get(), L"Position", kPatternPosition)) != ERROR_SUCCESS ||
        (status = setNumber(pattern.get(), L"Length", sizeof(kPattern))) != ERROR_SUCCESS ||
        (status = setBinary(pattern.get(), L"Pattern", kPattern, sizeof(kPattern))) !=
            ERROR_SUCCESS ||
        (status = setBinary(pattern.get(), L"Mask", kPatternMask, sizeof(kPatternMask))) !=
            ERROR_SUCCESS) {
        return status;
    }
    return ERROR_SUCCESS;
}

// Lists the decoder in WIC's decoder category, apart from the class that writeClass fills.
LONG writeInstance() {
    Key key;
    LONG status = key.create(HKEY_CLASSES_ROOT, instanceKey());
    if (status == ERROR_SUCCESS) {
        status = setText(key.get(), L"CLSID", kDecoderClsidText);
    }
    if (status == ERROR_SUCCESS) {
        status = setText(key.get(), L"FriendlyName", kFriendlyName);
    }
    return status;
}

LONG writeExtension(const wchar_t* extension) {
    Key key;
    LONG status = key.create(HKEY_CLASSES_ROOT, extension);
    if (status == ERROR_SUCCESS) {
        status = setTextIfAbsent(key.get(), L"Content Type", kMimeType);
    }
    if (status == ERROR_SUCCESS) {
        status = setTextIfAbsent(key.get(), L"PerceivedType", L"image");
    }
    Key handler;
    if (status == ERROR_SUCCESS) {
        status = handler.create(key.get(), std::wstring(L"ShellEx\\") + kThumbnailHandlerKeyText);
    }
    if (status == ERROR_SUCCESS) {
        // The handler is the default value of this key, so a thumbnail provider already set for
        // the extension is kept.
        status = setTextIfAbsent(handler.get(), nullptr, kThumbnailProviderText);
    }
    return status;
}

// Undoes writeExtension. The inner block closes both keys before the extension's own key is tested
// for emptiness and deleted.
void removeExtension(const wchar_t* extension) {
    {
        Key key;
        if (key.open(HKEY_CLASSES_ROOT, extension) != ERROR_SUCCESS) {
            return;
        }
        deleteTextIfOurs(key.get(), L"Content Type", kMimeType);
        deleteTextIfOurs(key.get(), L"PerceivedType", L"image");
        const std::wstring handlerPath = std::wstring(L"ShellEx\\") + kThumbnailHandlerKeyText;
        Key handler;
        if (handler.open(key.get(), handlerPath) == ERROR_SUCCESS) {
            deleteTextIfOurs(handler.get(), nullptr, kThumbnailProviderText);
        }
        // The handler's key goes before ShellEx, which can only count as empty once this subkey is
        // gone.
        deleteIfEmpty(key.get(), handlerPath);
        deleteIfEmpty(key.get(), L"ShellEx");
    }
    deleteIfEmpty(HKEY_CLASSES_ROOT, extension);
}

} // namespace

// Results of the deletions are ignored, so this also works after a registration that stopped
// halfway, or when run twice.
HRESULT unregisterCodec() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey().c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, instanceKey().c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey(kEncoderClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, instanceKey(kEncoderCategoryText, kEncoderClsidText).c_str());
    for (const wchar_t* extension : kExtensionKeys) {
        removeExtension(extension);
    }
    return S_OK;
}

HRESULT registerCodec(const wchar_t* dllPath) {
    LONG status = writeClass(dllPath);
    if (status == ERROR_SUCCESS) {
        status = writeInstance();
    }
    if (status == ERROR_SUCCESS) {
        status = writeEncoder(dllPath);
    }
    for (const wchar_t* extension : kExtensionKeys) {
        if (status == ERROR_SUCCESS) {
            status = writeExtension(extension);
        }
    }
    if (status != ERROR_SUCCESS) {
        // The failure code stays in status, which the removal doesn't touch.
        unregisterCodec();
        // Wraps the system's code as an HRESULT: ERROR_ACCESS_DENIED, 5, becomes 0x80070005.
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return S_OK;
}

} // namespace ct::wic
