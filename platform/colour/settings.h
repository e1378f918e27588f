// SPDX-License-Identifier: MIT
// Host settings of the colour library: how the converters that a module
// creates turn ink pixels into screen pixels. For hosts only; the module never
// includes or calls this (it creates, uses and destroys converters as always).
//
// A converter takes the settings in force on the thread that creates it: the
// calling thread's own override when it set one, else the process default,
// else the device formula. Settings are immutable once made and shared by
// reference: the library keeps its own reference while a setting is in force
// or a converter uses it, so a host may free its handle at any time.
//
// Three kinds of conversion, all written as four bytes a pixel:
//   device     blue, green, red, 0 by the device formula (the default);
//   ICC        blue, green, red, 0 through a CMYK source profile and an RGB
//              destination profile (LittleCMS 2), with a rendering intent and
//              black-point compensation;
//   keep inks  cyan, magenta, yellow, black ink amounts, 0 = no ink (the
//              TIFF "separated" convention), reordered from what the module
//              passes; nothing is converted.
#pragma once

#include <stdint.h>

#include "base/interface/colour.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CtColourSettings CtColourSettings;

// Rendering intents, with the values ICC gives them.
#define CT_COLOUR_INTENT_PERCEPTUAL 0
#define CT_COLOUR_INTENT_RELATIVE 1
#define CT_COLOUR_INTENT_SATURATION 2
#define CT_COLOUR_INTENT_ABSOLUTE 3

// Kinds of conversion.
#define CT_COLOUR_CONVERSION_DEVICE 0
#define CT_COLOUR_CONVERSION_ICC 1
#define CT_COLOUR_CONVERSION_KEEP_INKS 2

// The device formula and keep inks. Never null.
CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsDevice(void);
CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsKeepInks(void);

// An ICC conversion from the CMYK profile in the file cmykPath to the RGB
// profile in the file rgbPath (null: sRGB, built in). Null when a profile
// cannot be read, is not a CMYK (source) or RGB (destination) profile, or the
// transform cannot be built, or where the library has no ICC support; then the
// reason, in words naming the file, is copied into reason (at most
// reasonSize bytes, terminated) when reason is not null.
CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsIcc(const char* cmykPath, const char* rgbPath,
                                                          int32_t intent,
                                                          int32_t blackPointCompensation,
                                                          char* reason, int32_t reasonSize);
// The same with the CMYK profile given as bytes (a profile embedded in an
// image); rgbPath as above.
CT_COLOUR_API CtColourSettings* CT_CALL colourSettingsIccMemory(const void* cmykProfile,
                                                                int32_t cmykSize,
                                                                const char* rgbPath, int32_t intent,
                                                                int32_t blackPointCompensation,
                                                                char* reason, int32_t reasonSize);

// Gives the host's reference back (null is ignored).
CT_COLOUR_API void CT_CALL colourSettingsFree(CtColourSettings* settings);

// CT_COLOUR_CONVERSION_DEVICE, _ICC or _KEEP_INKS.
CT_COLOUR_API int32_t CT_CALL colourSettingsConversion(const CtColourSettings* settings);

// The bytes of a setting's RGB destination profile (ICC settings only) and of
// its CMYK source profile, for embedding in an output; 0 and nothing stored
// when there is none. *isBuiltInSrgb is 1 when the destination is the
// built-in sRGB (a PNG may then carry an sRGB chunk instead).
CT_COLOUR_API int32_t CT_CALL colourSettingsRgbProfile(const CtColourSettings* settings,
                                                       const void** data, int32_t* size,
                                                       int32_t* isBuiltInSrgb);
CT_COLOUR_API int32_t CT_CALL colourSettingsCmykProfile(const CtColourSettings* settings,
                                                        const void** data, int32_t* size);

// The process default (null: the device formula), and the calling thread's
// override (null: none, the default applies). Each keeps its own reference.
CT_COLOUR_API void CT_CALL colourSetDefault(const CtColourSettings* settings);
CT_COLOUR_API void CT_CALL colourSetThread(const CtColourSettings* settings);

// Threads that work on one conversion call, the calling thread included: an
// ICC conversion splits a long row among them (the device formula and keep
// inks run at the speed of a copy and are never split). threads >= 1 sets the
// number (at most 64); 0 restores the default, the environment variable
// CTCOLOUR_THREADS when it holds a number from 1 up, else the processors
// online, at most 8. Process-wide; a host that runs several conversions at once gives
// each a share of its budget.
CT_COLOUR_API void CT_CALL colourSetThreads(int32_t threads);

// Converts pixels straight through a setting, without the module: the same
// conversion a converter made under it gives, but from four-byte ink pixels
// in the order cyan, magenta, yellow, black (0 = no ink, as a CMYK TIFF holds
// them). For hosts that turn CMYK input into RGB. 1 on success.
CT_COLOUR_API int32_t CT_CALL colourSettingsConvert(const CtColourSettings* settings,
                                                    const void* source, void* destination,
                                                    int32_t pixels);

#ifdef __cplusplus
} // extern "C"
#endif
