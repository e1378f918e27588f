// SPDX-License-Identifier: MIT
// What a host setting is inside the colour library, and the conversion a
// converter made under it runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "platform/colour/icc.h"
#include "platform/colour/settings.h"

struct CtColourSettings {
    // References: the host's, the process default's, each thread override's
    // and each converter's. The built-in device and keep-inks settings are
    // permanent and never counted.
    std::atomic<int32_t> references{1};
    bool permanent = false;
    int32_t conversion = CT_COLOUR_CONVERSION_DEVICE;
    ct::colour::Icc* icc = nullptr; // ICC only
    std::vector<uint8_t> cmykProfile;
    std::vector<uint8_t> rgbProfile;
    bool builtInSrgb = false;
};

namespace ct::colour {

// Takes and gives back a reference (null is ignored).
void retain(const CtColourSettings* settings) noexcept;
void release(const CtColourSettings* settings) noexcept;

// The settings a converter created now on this thread takes, with a
// reference for the caller: the thread's override, else the process default,
// else the device formula. Never null.
const CtColourSettings* currentSettings() noexcept;

// Ink pixels (yellow, magenta, cyan, black as the module packs them) to the
// setting's output pixels, four bytes each.
void convertPixels(const CtColourSettings& settings, const uint8_t* source, uint8_t* destination,
                   size_t pixels) noexcept;

} // namespace ct::colour
