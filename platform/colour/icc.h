// SPDX-License-Identifier: MIT
// ICC conversions of the colour library: CMYK source profile to RGB
// destination profile through LittleCMS 2, where the build has it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ct::colour {

// False where the library was built without LittleCMS: every ICC setting is
// then refused.
bool iccSupported() noexcept;

struct Icc;

// Builds the conversion from the CMYK profile in cmyk to the RGB profile in
// *rgb (empty: sRGB built in, whose bytes are then stored in *rgb), with an
// ICC rendering intent (0 to 3) and black-point compensation. Null when a
// profile cannot be read, has the wrong colour space or class, or no
// transform joins them; *reason then says why in words, naming the profile by
// cmykName or rgbName.
Icc* makeIcc(const std::vector<uint8_t>& cmyk, const std::string& cmykName,
             std::vector<uint8_t>* rgb, const std::string& rgbName, int32_t intent,
             bool blackPointCompensation, std::string* reason) noexcept;
void freeIcc(Icc* icc) noexcept;

// Ink pixels (yellow, magenta, cyan, black; 0 = no ink) to blue, green, red,
// 0; long rows are split among the library's threads.
void convertIcc(const Icc& icc, const uint8_t* source, uint8_t* destination,
                size_t pixels) noexcept;

} // namespace ct::colour
