// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/colour.h"

#include <stdint.h>
#include <stdlib.h>

namespace ctconv {

namespace {

// Turns the colour options into settings of the colour library. start() makes at most one ICC
// setting for the run, from the option or else the environment, records it in choice_ and puts the
// run's setting in force. encodeSetting() later weighs that choice against the profile an input
// embeds. Both pass on the library's reason when a profile fails.
constexpr int32_t kReasonSize = 1024;

struct IntentName {
    const char* name;
    int32_t intent;
};

const IntentName kIntents[] = {
    {"perceptual", CT_COLOUR_INTENT_PERCEPTUAL},
    {"relative", CT_COLOUR_INTENT_RELATIVE},
    {"saturation", CT_COLOUR_INTENT_SATURATION},
    {"absolute", CT_COLOUR_INTENT_ABSOLUTE},
};

} // namespace

bool intentByName(const std::string& name, int32_t* intent) {
    for (const IntentName& known : kIntents) {
        if (name == known.name) {
            *intent = known.intent;
            return true;
        }
    }
    return false;
}

ColourRun::~ColourRun() {
    colourSettingsFree(icc_);
}

bool ColourRun::start(const ColourOptions& options, std::string* error) {
    choice_.keepCmyk = options.keepCmyk;
    choice_.rgbProfile = options.rgbProfile;
    choice_.intent = options.intent;
    choice_.blackPointCompensation = options.blackPointCompensation;
    std::string cmyk = options.cmykProfile;
    // Noted before the environment is consulted, so it is true for the option alone; encodeSetting
    // ranks an embedded profile by it.
    choice_.iccFromOption = !cmyk.empty();
    if (cmyk.empty()) {
        const char* variable = getenv(kCmykProfileVariable);
        cmyk = variable != nullptr ? variable : "";
    }
    if (!cmyk.empty()) {
        char reason[kReasonSize] = "";
        icc_ = colourSettingsIcc(
            cmyk.c_str(), options.rgbProfile.empty() ? nullptr : options.rgbProfile.c_str(),
            options.intent, options.blackPointCompensation ? 1 : 0, reason, kReasonSize);
        if (icc_ == nullptr) {
            *error = reason;
            return false;
        }
        choice_.icc = icc_;
    }
    // Keeping inks wins even when a profile was loaded; that profile stays in choice_.icc, where
    // decoding finds it for the output to carry.
    inForce_.set(choice_.keepCmyk ? colourSettingsKeepInks() : icc_);
    return true;
}

// Only *made is the caller's to free: the result may be choice.icc, which the ColourRun owns. With
// one profile from the environment and another embedded, iccFromOption is false, so the embedded
// one is used.
const CtColourSettings* encodeSetting(const ColourChoice& choice,
                                      const std::vector<uint8_t>& embeddedProfile,
                                      CtColourSettings** made, std::string* error) {
    *made = nullptr;
    if (choice.icc != nullptr && choice.iccFromOption) {
        return choice.icc;
    }
    if (!embeddedProfile.empty()) {
        // The length is passed on as an int32_t, which a larger size would not fit.
        if (embeddedProfile.size() > static_cast<size_t>(INT32_MAX)) {
            *error = "the embedded CMYK profile is too large";
            return nullptr;
        }
        char reason[kReasonSize] = "";
        *made = colourSettingsIccMemory(
            embeddedProfile.data(), static_cast<int32_t>(embeddedProfile.size()),
            choice.rgbProfile.empty() ? nullptr : choice.rgbProfile.c_str(), choice.intent,
            choice.blackPointCompensation ? 1 : 0, reason, kReasonSize);
        if (*made == nullptr) {
            *error = reason;
        }
        return *made;
    }
    return choice.icc != nullptr ? choice.icc : colourSettingsDevice();
}

} // namespace ctconv
