// SPDX-License-Identifier: MIT
// The host settings of the colour library: the built-in device and keep-inks
// settings, ICC settings made from profile files or bytes, the process
// default, the thread overrides, and conversion straight through a setting.
#include "platform/colour/settings.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/interface/windows_names.h"
#include "platform/colour/conversion.h"
#include "platform/colour/convert.h"
#include "platform/colour/icc.h"
#include "platform/colour/pool.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ct::colour {
namespace {

constexpr size_t kPixelBytes = 4;
// Profiles are read whole; the largest ones in use are a few MiB.
constexpr long long kMostProfileBytes = 64ll << 20;
// Pixels colourSettingsConvert reorders and converts at a time.
constexpr size_t kConvertChunk = 16384;

CtColourSettings* permanentSettings(int32_t conversion) {
    auto* s = new CtColourSettings;
    s->permanent = true;
    s->conversion = conversion;
    return s;
}

// Never destroyed: converters and other libraries' static destructors may
// still use them while the process ends.
CtColourSettings& deviceSettings() {
    static CtColourSettings* s = permanentSettings(CT_COLOUR_CONVERSION_DEVICE);
    return *s;
}

CtColourSettings& keepInksSettings() {
    static CtColourSettings* s = permanentSettings(CT_COLOUR_CONVERSION_KEEP_INKS);
    return *s;
}

// The process default, behind its lock (taken when a converter is created
// or the default changes, never per row).
std::mutex& defaultLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
const CtColourSettings* g_default = nullptr;

// The calling thread's override; its reference is given back when the
// thread ends.
#if defined(_WIN32)
// Not a thread_local object with a destructor: in a MinGW DLL that
// destructor and the runtime's freeing of the thread's thread_local storage
// both run as the thread ends, in no fixed order, so the destructor could
// read the override from freed memory and give back a reference it never
// had (heap corruption under Wine, one run in a few dozen of eight threads
// loading at once). The override lives in a system TLS slot instead, which
// no runtime frees, and DllMain gives it back on DLL_THREAD_DETACH.
DWORD g_overrideSlot = TLS_OUT_OF_INDEXES; // set at process attach

const CtColourSettings* threadOverride() {
    const DWORD error = GetLastError(); // TlsGetValue clears it; callers may still want it
    void* value = TlsGetValue(g_overrideSlot);
    SetLastError(error);
    return static_cast<const CtColourSettings*>(value);
}
void setThreadOverride(const CtColourSettings* settings) {
    TlsSetValue(g_overrideSlot, const_cast<CtColourSettings*>(settings));
}
#else
struct ThreadSetting {
    const CtColourSettings* settings = nullptr;
    ~ThreadSetting() { release(settings); }
};
thread_local ThreadSetting t_setting;

const CtColourSettings* threadOverride() {
    return t_setting.settings;
}
void setThreadOverride(const CtColourSettings* settings) {
    t_setting.settings = settings;
}
#endif

void copyReason(const std::string& text, char* reason, int32_t reasonSize) {
    if (reason == nullptr || reasonSize <= 0) {
        return;
    }
    const size_t room = static_cast<size_t>(reasonSize) - 1;
    const size_t n = text.size() < room ? text.size() : room;
    memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

// Reads a whole profile file; false with the reason in words.
bool readProfile(const char* path, const char* role, std::vector<uint8_t>* bytes,
                 std::string* reason) {
    const std::string name = std::string("the ") + role + " profile " + path;
#if defined(_WIN32)
    // UTF-8 names, as every host hands them over, through the W calls.
    std::wstring wide;
    struct _stat64 info;
    std::wstring statName;
    bool named = ct::windows::widen(path, &wide);
    if (named && wide.empty()) {
        errno = ENOENT; // as stat("") says
        named = false;
    }
    if (named) {
        statName = wide;
        ct::windows::trimForStat(&statName);
    }
    if (!named || _wstat64(statName.c_str(), &info) != 0) {
        *reason = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
#else
    struct stat info;
    if (stat(path, &info) != 0) {
        *reason = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
#endif
    if (!S_ISREG(info.st_mode)) {
        *reason = name + " is not a regular file";
        return false;
    }
    if (static_cast<long long>(info.st_size) > kMostProfileBytes) {
        *reason = name + " is too large for a profile (over 64 MiB)";
        return false;
    }
#if defined(_WIN32)
    FILE* file = _wfopen(wide.c_str(), L"rbN");
#else
    FILE* file = fopen(path, "rb");
#endif
    if (file == nullptr) {
        *reason = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
    bytes->resize(static_cast<size_t>(info.st_size));
    const size_t got = bytes->empty() ? 0 : fread(bytes->data(), 1, bytes->size(), file);
    if (ferror(file)) {
        *reason = "cannot read " + name + ": " + strerror(errno);
        return false;
    }
    bytes->resize(got);
    if (bytes->empty()) {
        *reason = name + " is empty";
        return false;
    }
    return true;
}

bool intentKnown(int32_t intent) {
    return intent == CT_COLOUR_INTENT_PERCEPTUAL || intent == CT_COLOUR_INTENT_RELATIVE ||
           intent == CT_COLOUR_INTENT_SATURATION || intent == CT_COLOUR_INTENT_ABSOLUTE;
}

// An ICC setting from CMYK profile bytes; rgbPath null means sRGB.
CtColourSettings* makeIccSettings(std::vector<uint8_t> cmyk, const std::string& cmykName,
                                  const char* rgbPath, int32_t intent,
                                  int32_t blackPointCompensation, std::string* reason) {
    if (!intentKnown(intent)) {
        *reason = "unknown rendering intent " + std::to_string(intent) +
                  " (0 perceptual, 1 relative, 2 saturation, 3 absolute)";
        return nullptr;
    }
    std::vector<uint8_t> rgb;
    std::string rgbName = "the built-in sRGB profile";
    if (rgbPath != nullptr) {
        if (!readProfile(rgbPath, "RGB", &rgb, reason)) {
            return nullptr;
        }
        rgbName = std::string("the RGB profile ") + rgbPath;
    }
    auto settings = std::make_unique<CtColourSettings>();
    Icc* icc = makeIcc(cmyk, cmykName, &rgb, rgbName, intent, blackPointCompensation != 0, reason);
    if (icc == nullptr) {
        return nullptr;
    }
    settings->conversion = CT_COLOUR_CONVERSION_ICC;
    settings->icc = icc;
    settings->cmykProfile = std::move(cmyk);
    settings->rgbProfile = std::move(rgb);
    settings->builtInSrgb = rgbPath == nullptr;
    return settings.release();
}

} // namespace

void retain(const CtColourSettings* settings) noexcept {
    if (settings != nullptr && !settings->permanent) {
        const_cast<CtColourSettings*>(settings)->references.fetch_add(1, std::memory_order_relaxed);
    }
}

void release(const CtColourSettings* settings) noexcept {
    if (settings == nullptr || settings->permanent) {
        return;
    }
    auto* s = const_cast<CtColourSettings*>(settings);
    if (s->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        freeIcc(s->icc);
        delete s;
    }
}

const CtColourSettings* currentSettings() noexcept {
    if (const CtColourSettings* mine = threadOverride(); mine != nullptr) {
        retain(mine);
        return mine;
    }
    std::lock_guard<std::mutex> guard(defaultLock());
    if (g_default != nullptr) {
        retain(g_default);
        return g_default;
    }
    return &deviceSettings();
}

void convertPixels(const CtColourSettings& settings, const uint8_t* source, uint8_t* destination,
                   size_t pixels) noexcept {
    switch (settings.conversion) {
    case CT_COLOUR_CONVERSION_ICC:
        convertIcc(*settings.icc, source, destination, pixels);
        break;
    case CT_COLOUR_CONVERSION_KEEP_INKS:
        bestKeepInks()(source, destination, pixels);
        break;
    default:
        // Each channel: round((255 - ink) * (255 - black) / 255).
        bestConvert()(source, destination, pixels);
        break;
    }
}

} // namespace ct::colour

using ct::colour::release;
using ct::colour::retain;

extern "C" {

CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsDevice(void) {
    return &ct::colour::deviceSettings();
}

CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsKeepInks(void) {
    return &ct::colour::keepInksSettings();
}

CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsIcc(const char* cmykPath, const char* rgbPath,
                                                          int32_t intent,
                                                          int32_t blackPointCompensation,
                                                          char* reason, int32_t reasonSize) {
    try {
        std::string why;
        CtColourSettings* settings = nullptr;
        std::vector<uint8_t> cmyk;
        if (!ct::colour::iccSupported()) {
            why = "this build has no ICC support";
        } else if (cmykPath == nullptr) {
            why = "no CMYK profile given";
        } else if (ct::colour::readProfile(cmykPath, "CMYK", &cmyk, &why)) {
            settings = ct::colour::makeIccSettings(std::move(cmyk),
                                                   std::string("the CMYK profile ") + cmykPath,
                                                   rgbPath, intent, blackPointCompensation, &why);
        }
        if (settings == nullptr) {
            ct::colour::copyReason(why, reason, reasonSize);
        }
        return settings;
    } catch (const std::bad_alloc&) {
        ct::colour::copyReason("out of memory", reason, reasonSize);
        return nullptr;
    }
}

CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsIccMemory(const void* cmykProfile,
                                                                int32_t cmykSize,
                                                                const char* rgbPath, int32_t intent,
                                                                int32_t blackPointCompensation,
                                                                char* reason, int32_t reasonSize) {
    try {
        std::string why;
        CtColourSettings* settings = nullptr;
        if (!ct::colour::iccSupported()) {
            why = "this build has no ICC support";
        } else if (cmykProfile == nullptr || cmykSize <= 0) {
            why = "the embedded CMYK profile is empty";
        } else {
            const auto* bytes = static_cast<const uint8_t*>(cmykProfile);
            settings = ct::colour::makeIccSettings(std::vector<uint8_t>(bytes, bytes + cmykSize),
                                                   "the embedded CMYK profile", rgbPath, intent,
                                                   blackPointCompensation, &why);
        }
        if (settings == nullptr) {
            ct::colour::copyReason(why, reason, reasonSize);
        }
        return settings;
    } catch (const std::bad_alloc&) {
        ct::colour::copyReason("out of memory", reason, reasonSize);
        return nullptr;
    }
}

CT_COLOUR_API void CT_CALL colourSettingsFree(CtColourSettings* settings) {
    release(settings);
}

CT_COLOUR_API int32_t CT_CALL colourSettingsConversion(const CtColourSettings* settings) {
    return settings == nullptr ? CT_COLOUR_CONVERSION_DEVICE : settings->conversion;
}

CT_COLOUR_API int32_t CT_CALL colourSettingsRgbProfile(const CtColourSettings* settings,
                                                       const void** data, int32_t* size,
                                                       int32_t* isBuiltInSrgb) {
    if (settings == nullptr || settings->rgbProfile.empty()) {
        return 0;
    }
    if (data != nullptr) {
        *data = settings->rgbProfile.data();
    }
    if (size != nullptr) {
        *size = static_cast<int32_t>(settings->rgbProfile.size());
    }
    if (isBuiltInSrgb != nullptr) {
        *isBuiltInSrgb = settings->builtInSrgb ? 1 : 0;
    }
    return static_cast<int32_t>(settings->rgbProfile.size());
}

CT_COLOUR_API int32_t CT_CALL colourSettingsCmykProfile(const CtColourSettings* settings,
                                                        const void** data, int32_t* size) {
    if (settings == nullptr || settings->cmykProfile.empty()) {
        return 0;
    }
    if (data != nullptr) {
        *data = settings->cmykProfile.data();
    }
    if (size != nullptr) {
        *size = static_cast<int32_t>(settings->cmykProfile.size());
    }
    return static_cast<int32_t>(settings->cmykProfile.size());
}

CT_COLOUR_API void CT_CALL colourSetDefault(const CtColourSettings* settings) {
    retain(settings);
    const CtColourSettings* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(ct::colour::defaultLock());
        old = ct::colour::g_default;
        ct::colour::g_default = settings;
    }
    release(old);
}

CT_COLOUR_API void CT_CALL colourSetThread(const CtColourSettings* settings) {
    retain(settings);
    const CtColourSettings* old = ct::colour::threadOverride();
    ct::colour::setThreadOverride(settings);
    release(old);
}

CT_COLOUR_API void CT_CALL colourSetThreads(int32_t threads) {
    ct::colour::setThreads(threads);
}

CT_COLOUR_API int32_t CT_CALL colourSettingsConvert(const CtColourSettings* settings,
                                                    const void* source, void* destination,
                                                    int32_t pixels) {
    if (settings == nullptr || pixels < 0 ||
        (pixels > 0 && (source == nullptr || destination == nullptr))) {
        return 0;
    }
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    const size_t count = static_cast<size_t>(pixels);
    if (settings->conversion == CT_COLOUR_CONVERSION_KEEP_INKS) {
        memmove(to, from, count * ct::colour::kPixelBytes); // already cyan, magenta, yellow, black
        return 1;
    }
    // Cyan, magenta, yellow, black to the module's yellow, magenta, cyan,
    // black (the same swap of bytes 0 and 2), a chunk at a time.
    const size_t chunk = count < ct::colour::kConvertChunk ? count : ct::colour::kConvertChunk;
    std::unique_ptr<uint8_t[]> inks(new (std::nothrow) uint8_t[chunk * ct::colour::kPixelBytes]);
    if (inks == nullptr && chunk > 0) {
        return 0;
    }
    const ct::colour::ConvertFunction swap = ct::colour::bestKeepInks();
    for (size_t done = 0; done < count; done += chunk) {
        const size_t n = count - done < chunk ? count - done : chunk;
        const size_t offset = done * ct::colour::kPixelBytes;
        swap(from + offset, inks.get(), n);
        ct::colour::convertPixels(*settings, inks.get(), to + offset, n);
    }
    return 1;
}

} // extern "C"

#if defined(_WIN32)
// The system's notifications: the slot of the thread overrides is taken
// when the library is loaded, and a thread's override is given back when
// the thread ends. When the library is unloaded from a process that goes on
// (reserved null), only the unloading thread's override is given back, with
// the slot; other threads' overrides stay. When the process ends nothing is
// given back.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        ct::colour::g_overrideSlot = TlsAlloc();
        return ct::colour::g_overrideSlot != TLS_OUT_OF_INDEXES ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
        ct::colour::release(ct::colour::threadOverride());
        ct::colour::setThreadOverride(nullptr);
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr && ct::colour::g_overrideSlot != TLS_OUT_OF_INDEXES) {
            ct::colour::release(ct::colour::threadOverride());
            TlsFree(ct::colour::g_overrideSlot);
        }
        return TRUE;
    default:
        return TRUE;
    }
}
#endif
