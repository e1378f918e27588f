// SPDX-License-Identifier: MIT
// ctconv's colour options and the colour library's settings they make.
//
// Four-separation (CMYK) files decode through the colour library: by the
// device formula (no profile), through ICC profiles (--cmyk-profile or the
// environment variable CTCONV_CMYK_PROFILE, to --rgb-profile or sRGB), or to
// their inks as stored (--keep-cmyk, TIFF output). CMYK TIFF input to encode
// goes through the same settings, where a profile embedded in the TIFF comes
// after --cmyk-profile and before CTCONV_CMYK_PROFILE.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hostcore/colour_scope.h"
#include "platform/colour/settings.h"

namespace ctconv {

// The environment variable that names a default CMYK profile.
constexpr char kCmykProfileVariable[] = "CTCONV_CMYK_PROFILE";

// The colour options as given on the command line.
struct ColourOptions {
    std::string cmykProfile; // --cmyk-profile
    std::string rgbProfile;  // --rgb-profile; empty: sRGB built in
    int32_t intent = CT_COLOUR_INTENT_PERCEPTUAL;
    bool blackPointCompensation = false; // --bpc
    bool keepCmyk = false;               // --keep-cmyk (decode)
};

// The intent a name gives (perceptual, relative, saturation, absolute); false
// for any other name.
bool intentByName(const std::string& name, int32_t* intent);

// What the options made, for every conversion of the run. The settings are
// owned by the ColourRun that made them.
struct ColourChoice {
    // The ICC setting from --cmyk-profile or CTCONV_CMYK_PROFILE; null when
    // neither names a profile.
    const CtColourSettings* icc = nullptr;
    bool iccFromOption = false; // --cmyk-profile: it comes before an embedded profile
    bool keepCmyk = false;
    // For a setting made from a profile embedded in an input.
    std::string rgbProfile;
    int32_t intent = CT_COLOUR_INTENT_PERCEPTUAL;
    bool blackPointCompensation = false;
};

// The settings of one run: made before any file is touched, and in force
// (the colour library's process default) until the run ends.
class ColourRun {
public:
    ColourRun() = default;
    ~ColourRun();
    ColourRun(const ColourRun&) = delete;
    ColourRun& operator=(const ColourRun&) = delete;

    // Reads and checks the profiles and sets the process default the
    // module's converters take (keep inks, the ICC setting, or the device
    // formula). False with the reason, naming the profile, when a profile
    // cannot serve.
    bool start(const ColourOptions& options, std::string* error);
    const ColourChoice& choice() const { return choice_; }

private:
    CtColourSettings* icc_ = nullptr;
    ColourChoice choice_;
    // The process default the run set, reset when the run ends.
    ct::client::ColourScope inForce_{ct::client::ColourScope::Reach::Process};
};

// The setting a CMYK input's pixels go through on encode: --cmyk-profile,
// else the profile the file embeds, else CTCONV_CMYK_PROFILE, else the device
// formula. A setting made here from the embedded profile is stored in *made
// for the caller to free. Null, with the reason, when the embedded profile
// cannot serve.
const CtColourSettings* encodeSetting(const ColourChoice& choice,
                                      const std::vector<uint8_t>& embeddedProfile,
                                      CtColourSettings** made, std::string* error);

} // namespace ctconv
