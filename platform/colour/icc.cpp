// SPDX-License-Identifier: MIT
// ICC conversions through LittleCMS 2.
//
// A setting builds LittleCMS's 16-bit transform of the two profiles and
// samples from it the colour table that LittleCMS itself interpolates for
// them (17 nodes an axis; see platform/colour/clut.h). LittleCMS's 8-bit transform of
// CMYK is that same 16-bit one with the bytes widened (b * 257) and narrowed
// back, so the table is checked on a spread of pixels against the 16-bit
// transform read that way: when every channel agrees within one level, rows
// go through the table (several times faster, and free of LittleCMS's call
// overhead); otherwise, for profiles LittleCMS treats another way, rows go
// through its 8-bit transform itself, built only then. Either is shared
// read-only by every thread.
//
// LittleCMS is loaded when the first ICC setting is made, not with the
// library: a host that never converts through profiles (ctconv info, a
// thumbnailer) does not pay for it. Once loaded it stays for the life of the
// process, as the transforms made through it may.
//
// On Windows (CT_LCMS2_LINKED) LittleCMS is linked into the library
// statically, from Debian's source package built for MinGW: there is no
// system copy to load, and a DLL of our own beside it would be one more file
// to ship and find.
#include "platform/colour/icc.h"

#if !defined(CT_LCMS2_LINKED)
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <string.h>

#include <lcms2.h>

#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/colour/clut.h"
#include "platform/colour/pool.h"
#include "platform/colour/testing.h"

namespace ct::colour {

namespace {

// Ink pixels as the module packs them: yellow, magenta, cyan, black, one byte
// each. LittleCMS reads TYPE_KYMC_8 with DOSWAP; SWAPFIRST then moves the
// first channel to the end.
constexpr cmsUInt32Number kTypeYmck8 =
    COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | DOSWAP_SH(1) | SWAPFIRST_SH(1);
// Blue, green, red and a fourth byte LittleCMS leaves alone.
constexpr cmsUInt32Number kTypeBgrx8 = TYPE_BGRA_8;

constexpr size_t kPixelBytes = 4;
constexpr size_t kClutPart = 512;      // pixels a thread takes at least, through the table
constexpr size_t kDirectPart = 256;    // the same through LittleCMS's transform
constexpr size_t kCheckPixels = 32768; // pixels the table is checked on
constexpr int kMostDifference = 1;     // levels the table may differ from the transform

// The LittleCMS functions this file calls, resolved by name from the library
// (its Debian soname unless the build names another).
#ifndef CT_LCMS2_SONAME
#define CT_LCMS2_SONAME "liblcms2.so.2"
#endif

struct Lcms {
    decltype(&cmsCreateContext) createContext = nullptr;
    decltype(&cmsDeleteContext) deleteContext = nullptr;
    decltype(&cmsGetContextUserData) getContextUserData = nullptr;
    decltype(&cmsSetLogErrorHandlerTHR) setLogErrorHandler = nullptr;
    decltype(&cmsOpenProfileFromMemTHR) openProfileFromMem = nullptr;
    decltype(&cmsCloseProfile) closeProfile = nullptr;
    decltype(&cmsGetDeviceClass) getDeviceClass = nullptr;
    decltype(&cmsGetColorSpace) getColorSpace = nullptr;
    decltype(&cmsCreate_sRGBProfileTHR) createSrgbProfile = nullptr;
    decltype(&cmsSaveProfileToMem) saveProfileToMem = nullptr;
    decltype(&cmsCreateTransformTHR) createTransform = nullptr;
    decltype(&cmsDeleteTransform) deleteTransform = nullptr;
    decltype(&cmsDoTransform) doTransform = nullptr;
};

#if defined(CT_LCMS2_LINKED)
const Lcms* lcms(std::string*) {
    static const Lcms functions = [] {
        Lcms linked;
        linked.createContext = cmsCreateContext;
        linked.deleteContext = cmsDeleteContext;
        linked.getContextUserData = cmsGetContextUserData;
        linked.setLogErrorHandler = cmsSetLogErrorHandlerTHR;
        linked.openProfileFromMem = cmsOpenProfileFromMemTHR;
        linked.closeProfile = cmsCloseProfile;
        linked.getDeviceClass = cmsGetDeviceClass;
        linked.getColorSpace = cmsGetColorSpace;
        linked.createSrgbProfile = cmsCreate_sRGBProfileTHR;
        linked.saveProfileToMem = cmsSaveProfileToMem;
        linked.createTransform = cmsCreateTransformTHR;
        linked.deleteTransform = cmsDeleteTransform;
        linked.doTransform = cmsDoTransform;
        return linked;
    }();
    return &functions;
}
#else
template <typename Function>
void resolve(void* library, const char* name, Function* function, std::string* missing) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    if (*function == nullptr && missing->empty()) {
        *missing = name;
    }
}

// Loads LittleCMS on the first call; every later call gives the same answer.
// Null, with *reason saying why, when it cannot be loaded or lacks a function.
const Lcms* lcms(std::string* reason) {
    static std::once_flag once;
    static Lcms functions;
    static bool loaded = false;
    static char failure[256] = "";
    std::call_once(once, [] {
        void* library = dlopen(CT_LCMS2_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            snprintf(failure, sizeof failure, "cannot load LittleCMS 2 (%s)",
                     why != nullptr ? why : CT_LCMS2_SONAME);
            return;
        }
        std::string missing;
        resolve(library, "cmsCreateContext", &functions.createContext, &missing);
        resolve(library, "cmsDeleteContext", &functions.deleteContext, &missing);
        resolve(library, "cmsGetContextUserData", &functions.getContextUserData, &missing);
        resolve(library, "cmsSetLogErrorHandlerTHR", &functions.setLogErrorHandler, &missing);
        resolve(library, "cmsOpenProfileFromMemTHR", &functions.openProfileFromMem, &missing);
        resolve(library, "cmsCloseProfile", &functions.closeProfile, &missing);
        resolve(library, "cmsGetDeviceClass", &functions.getDeviceClass, &missing);
        resolve(library, "cmsGetColorSpace", &functions.getColorSpace, &missing);
        resolve(library, "cmsCreate_sRGBProfileTHR", &functions.createSrgbProfile, &missing);
        resolve(library, "cmsSaveProfileToMem", &functions.saveProfileToMem, &missing);
        resolve(library, "cmsCreateTransformTHR", &functions.createTransform, &missing);
        resolve(library, "cmsDeleteTransform", &functions.deleteTransform, &missing);
        resolve(library, "cmsDoTransform", &functions.doTransform, &missing);
        if (!missing.empty()) {
            snprintf(failure, sizeof failure, "cannot load LittleCMS 2 (%s has no %s)",
                     CT_LCMS2_SONAME, missing.c_str());
            dlclose(library);
            return;
        }
        loaded = true;
    });
    if (!loaded) {
        *reason = failure;
        return nullptr;
    }
    return &functions;
}
#endif

// Only reached once lcms() has succeeded: every object below was made
// through it.
const Lcms& loadedLcms() {
    std::string unused;
    return *lcms(&unused);
}

struct ContextDeleter {
    void operator()(cmsContext context) const { loadedLcms().deleteContext(context); }
};
struct ProfileCloser {
    void operator()(void* profile) const {
        loadedLcms().closeProfile(static_cast<cmsHPROFILE>(profile));
    }
};
struct TransformDeleter {
    void operator()(void* transform) const {
        loadedLcms().deleteTransform(static_cast<cmsHTRANSFORM>(transform));
    }
};
using ContextPointer = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using ProfilePointer = std::unique_ptr<void, ProfileCloser>;
using TransformPointer = std::unique_ptr<void, TransformDeleter>;

// The first message LittleCMS logs while a setting is built.
struct ErrorSink {
    std::string first;
};

void CMSEXPORT keepFirstError(cmsContext context, cmsUInt32Number, const char* text) {
    auto* sink = static_cast<ErrorSink*>(loadedLcms().getContextUserData(context));
    if (sink != nullptr && sink->first.empty() && text != nullptr) {
        try {
            sink->first = text;
        } catch (...) {
        }
    }
}

void CMSEXPORT ignoreErrors(cmsContext, cmsUInt32Number, const char*) {}

// A colour-space or class signature as its four characters, trailing spaces
// dropped ("RGB ", "GRAY").
std::string signatureText(uint32_t signature) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((signature >> shift) & 0xFF);
        text += (c >= ' ' && c <= '~') ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Why a profile cannot serve as a device profile of the wanted colour space;
// empty when it can.
std::string profileProblem(const Lcms& cms, cmsHPROFILE profile, cmsColorSpaceSignature wanted,
                           const char* wantedName, const std::string& name) {
    const cmsProfileClassSignature profileClass = cms.getDeviceClass(profile);
    const cmsColorSpaceSignature space = cms.getColorSpace(profile);
    if (space != wanted) {
        return name + " is not " + wantedName + " profile (its colour space is " +
               signatureText(space) + ")";
    }
    switch (profileClass) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        return std::string();
    case cmsSigLinkClass:
        return name + " is a device link, not " + wantedName + " device profile";
    case cmsSigAbstractClass:
        return name + " is an abstract profile, not " + wantedName + " device profile";
    case cmsSigNamedColorClass:
        return name + " is a named colour profile, not " + wantedName + " device profile";
    default:
        return name + " is not " + wantedName + " device profile (its class is " +
               signatureText(profileClass) + ")";
    }
}

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

struct Icc {
    const Lcms* cms = nullptr;
    Clut clut;
    bool throughClut = false;
    ClutFunction clutFunction = nullptr;
    // Only when rows go through LittleCMS's transform: it and its context.
    ContextPointer context;
    TransformPointer direct;
};

namespace {

// Samples the table's nodes from the 16-bit transform, one line of black
// values at a time.
void sampleClut(const Lcms& cms, cmsHTRANSFORM transform16, Clut& clut) {
    uint16_t in[kClutPoints * 4];
    uint16_t out[kClutPoints * 3];
    uint16_t* node = clut.nodes.data();
    for (int32_t c = 0; c < kClutPoints; ++c) {
        for (int32_t m = 0; m < kClutPoints; ++m) {
            for (int32_t y = 0; y < kClutPoints; ++y) {
                for (int32_t k = 0; k < kClutPoints; ++k) {
                    in[4 * k] = clutNodeInput(c);
                    in[4 * k + 1] = clutNodeInput(m);
                    in[4 * k + 2] = clutNodeInput(y);
                    in[4 * k + 3] = clutNodeInput(k);
                }
                cms.doTransform(transform16, in, out, kClutPoints);
                for (int32_t k = 0; k < kClutPoints; ++k) {
                    node[0] = out[3 * k];
                    node[1] = out[3 * k + 1];
                    node[2] = out[3 * k + 2];
                    node[3] = 0;
                    node += kClutNodeWords;
                }
            }
        }
    }
}

// True when the table gives the bytes of the 16-bit transform, read as
// LittleCMS reads 8-bit pixels, within kMostDifference on random pixels, the
// sixteen corners of the ink cube and the node inputs.
bool clutMatches(const Lcms& cms, const Clut& clut, ClutFunction convert,
                 cmsHTRANSFORM transform16) {
    std::vector<uint8_t> source(kCheckPixels * kPixelBytes);
    uint32_t state = 0x9E3779B9u;
    for (size_t i = 0; i < kCheckPixels; ++i) {
        const uint32_t r = nextRandom(state);
        memcpy(&source[i * kPixelBytes], &r, kPixelBytes);
    }
    size_t at = 0;
    for (uint32_t corner = 0; corner < 16; ++corner) {
        for (size_t b = 0; b < kPixelBytes; ++b) {
            source[at++] = (corner >> b) & 1 ? 255 : 0;
        }
    }
    for (int32_t i = 0; i < kClutPoints; ++i) {
        const uint8_t byte = static_cast<uint8_t>(clutNodeInput(i) >> 8);
        for (size_t b = 0; b < kPixelBytes; ++b) {
            source[at++] = byte;
        }
    }
    // The table reads yellow, magenta, cyan, black; the transform cyan,
    // magenta, yellow, black, widened to 16 bits.
    std::vector<uint16_t> wide(source.size());
    for (size_t i = 0; i < kCheckPixels; ++i) {
        const uint8_t* p = &source[i * kPixelBytes];
        const uint8_t cmyk[4] = {p[2], p[1], p[0], p[3]};
        for (size_t b = 0; b < kPixelBytes; ++b) {
            wide[i * kPixelBytes + b] = static_cast<uint16_t>(cmyk[b] * 257);
        }
    }
    std::vector<uint8_t> byTable(source.size());
    std::vector<uint16_t> byTransform(kCheckPixels * 3);
    convert(clut, source.data(), byTable.data(), kCheckPixels);
    cms.doTransform(transform16, wide.data(), byTransform.data(), kCheckPixels);
    for (size_t i = 0; i < kCheckPixels; ++i) {
        for (size_t channel = 0; channel < 3; ++channel) {
            const uint32_t v = byTransform[i * 3 + channel];
            const int expected = static_cast<int>((v * 65281u + 8388608u) >> 24);
            const int difference = byTable[i * kPixelBytes + 2 - channel] - expected;
            if (difference > kMostDifference || difference < -kMostDifference) {
                return false;
            }
        }
    }
    return true;
}

struct Row {
    const Icc* icc;
    const uint8_t* source;
    uint8_t* destination;
};

// True when, by a sample of every eighth pixel, fewer than `most` pixels of
// the row differ from the one before (a sample keeps the guess cheap beside
// the conversion itself).
bool changesBelow(const uint8_t* source, size_t pixels, size_t most) {
    constexpr size_t kStride = 8;
    size_t changes = 0;
    for (size_t k = kStride; k < pixels; k += kStride) {
        uint32_t pixel;
        uint32_t previous;
        memcpy(&pixel, source + k * kPixelBytes, kPixelBytes);
        memcpy(&previous, source + (k - 1) * kPixelBytes, kPixelBytes);
        changes += pixel != previous ? kStride : 0;
        if (changes >= most) {
            return false;
        }
    }
    return true;
}

void clutPart(const void* context, size_t begin, size_t end) {
    const Row& row = *static_cast<const Row*>(context);
    row.icc->clutFunction(row.icc->clut, row.source + begin * kPixelBytes,
                          row.destination + begin * kPixelBytes, end - begin);
}

void directPart(const void* context, size_t begin, size_t end) {
    const Row& row = *static_cast<const Row*>(context);
    uint8_t* destination = row.destination + begin * kPixelBytes;
    const size_t pixels = end - begin;
    row.icc->cms->doTransform(row.icc->direct.get(), row.source + begin * kPixelBytes, destination,
                              static_cast<cmsUInt32Number>(pixels));
    for (size_t k = 0; k < pixels; ++k) {
        destination[k * kPixelBytes + 3] = 0;
    }
}

// The CMYK source profile, checked to be a CMYK device profile; null, with
// *reason filled, when it is not.
ProfilePointer openCmykProfile(const Lcms& cms, cmsContext context,
                               const std::vector<uint8_t>& cmyk, const std::string& cmykName,
                               std::string* reason) {
    ProfilePointer profile(
        cms.openProfileFromMem(context, cmyk.data(), static_cast<cmsUInt32Number>(cmyk.size())));
    if (profile == nullptr) {
        *reason = cmykName + " is not an ICC profile";
        return nullptr;
    }
    *reason = profileProblem(cms, profile.get(), cmsSigCmykData, "a CMYK", cmykName);
    if (!reason->empty()) {
        return nullptr;
    }
    return profile;
}

// The RGB destination profile: the one in *rgb, checked to be an RGB device
// profile, or, when *rgb is empty, the built-in sRGB, whose bytes are then
// stored in *rgb. Null, with *reason filled, when it cannot be had.
ProfilePointer openRgbProfile(const Lcms& cms, cmsContext context, std::vector<uint8_t>* rgb,
                              const std::string& rgbName, std::string* reason) {
    if (!rgb->empty()) {
        ProfilePointer profile(cms.openProfileFromMem(context, rgb->data(),
                                                      static_cast<cmsUInt32Number>(rgb->size())));
        if (profile == nullptr) {
            *reason = rgbName + " is not an ICC profile";
            return nullptr;
        }
        *reason = profileProblem(cms, profile.get(), cmsSigRgbData, "an RGB", rgbName);
        if (!reason->empty()) {
            return nullptr;
        }
        return profile;
    }
    ProfilePointer profile(cms.createSrgbProfile(context));
    cmsUInt32Number size = 0;
    if (profile == nullptr || !cms.saveProfileToMem(profile.get(), nullptr, &size)) {
        *reason = "cannot make the built-in sRGB profile";
        return nullptr;
    }
    rgb->resize(size);
    if (!cms.saveProfileToMem(profile.get(), rgb->data(), &size)) {
        *reason = "cannot make the built-in sRGB profile";
        return nullptr;
    }
    rgb->resize(size);
    return profile;
}

// The two profiles of a setting, opened in the setting's own context.
struct Profiles {
    ProfilePointer cmyk;
    ProfilePointer rgb;
    cmsUInt32Number intent = 0;
    cmsUInt32Number flags = 0;
};

// How rows of the setting are converted: through the colour table sampled
// from the 16-bit transform when it agrees with that transform, otherwise
// through LittleCMS's 8-bit transform (which then keeps the context). False
// when memory or the 8-bit transform cannot be had (*outOfMemory tells which).
bool chooseConversion(const Lcms& cms, ContextPointer* context, const Profiles& profiles,
                      cmsHTRANSFORM transform16, Icc* icc, bool* outOfMemory) {
    if (!prepareClut(&icc->clut)) {
        *outOfMemory = true;
        return false;
    }
    icc->clutFunction = bestClut();
    sampleClut(cms, transform16, icc->clut);
    icc->throughClut = !testing::g_iccThroughTransform.load(std::memory_order_relaxed) &&
                       clutMatches(cms, icc->clut, icc->clutFunction, transform16);
    if (icc->throughClut) {
        return true;
    }
    icc->clut.nodes = std::vector<uint16_t>();
    icc->direct.reset(cms.createTransform(context->get(), profiles.cmyk.get(), kTypeYmck8,
                                          profiles.rgb.get(), kTypeBgrx8, profiles.intent,
                                          profiles.flags));
    if (icc->direct == nullptr) {
        return false;
    }
    // Later messages (there should be none) have nobody to read them.
    cms.setLogErrorHandler(context->get(), ignoreErrors);
    icc->context = std::move(*context);
    return true;
}

Icc* build(const std::vector<uint8_t>& cmyk, const std::string& cmykName, std::vector<uint8_t>* rgb,
           const std::string& rgbName, int32_t intent, bool blackPointCompensation,
           std::string* reason) {
    const Lcms* cms = lcms(reason);
    if (cms == nullptr) {
        return nullptr;
    }
    auto sink = std::make_unique<ErrorSink>();
    ContextPointer context(cms->createContext(nullptr, sink.get()));
    if (context == nullptr) {
        *reason = "out of memory";
        return nullptr;
    }
    cms->setLogErrorHandler(context.get(), keepFirstError);

    Profiles profiles;
    profiles.cmyk = openCmykProfile(*cms, context.get(), cmyk, cmykName, reason);
    if (profiles.cmyk == nullptr) {
        return nullptr;
    }
    profiles.rgb = openRgbProfile(*cms, context.get(), rgb, rgbName, reason);
    if (profiles.rgb == nullptr) {
        return nullptr;
    }
    profiles.flags = blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    profiles.intent = static_cast<cmsUInt32Number>(intent);

    auto cannotConvert = [&] {
        *reason = "cannot convert from " + cmykName + " to " + rgbName;
        if (!sink->first.empty()) {
            *reason += ": " + sink->first;
        }
        return nullptr;
    };
    TransformPointer transform16(cms->createTransform(context.get(), profiles.cmyk.get(),
                                                      TYPE_CMYK_16, profiles.rgb.get(), TYPE_RGB_16,
                                                      profiles.intent, profiles.flags));
    if (transform16 == nullptr) {
        return cannotConvert();
    }
    auto icc = std::make_unique<Icc>();
    icc->cms = cms;
    bool outOfMemory = false;
    if (!chooseConversion(*cms, &context, profiles, transform16.get(), icc.get(), &outOfMemory)) {
        if (outOfMemory) {
            *reason = "out of memory";
            return nullptr;
        }
        return cannotConvert();
    }
    reason->clear();
    return icc.release();
}

} // namespace

bool iccSupported() noexcept {
    return true;
}

Icc* makeIcc(const std::vector<uint8_t>& cmyk, const std::string& cmykName,
             std::vector<uint8_t>* rgb, const std::string& rgbName, int32_t intent,
             bool blackPointCompensation, std::string* reason) noexcept {
    try {
        return build(cmyk, cmykName, rgb, rgbName, intent, blackPointCompensation, reason);
    } catch (const std::bad_alloc&) {
        try {
            *reason = "out of memory";
        } catch (...) {
        }
        return nullptr;
    }
}

void freeIcc(Icc* icc) noexcept {
    delete icc;
}

void convertIcc(const Icc& icc, const uint8_t* source, uint8_t* destination,
                size_t pixels) noexcept {
    const Row row{&icc, source, destination};
    const size_t part = icc.throughClut ? kClutPart : kDirectPart;
    const PartFunction function = icc.throughClut ? clutPart : directPart;
    // A pixel equal to the one before costs next to nothing (both ways
    // repeat the last result), so a row of long runs is not worth splitting.
    if (pixels < 2 * part || threads() <= 1 || changesBelow(source, pixels, 2 * part)) {
        function(&row, 0, pixels);
        return;
    }
    runInParts(function, &row, pixels, part);
}

} // namespace ct::colour
