// SPDX-License-Identifier: MIT
// Four-separation conversion through the colour library.
#include "module/codec/cmyk.h"

#include <stddef.h>
#include <string.h>

#include "base/interface/colour.h"
#include "base/interface/filter.h"

namespace ct::codec::cmyk {
namespace {

// The parameter block and the two blocks it points to, as the colour library
// expects them for an ink-to-screen conversion.
constexpr uint32_t kParamsKind = 2;      // offset 4
constexpr int64_t kBlock8Size = 20;      // pointed to from offset 8
constexpr uint32_t kBlock8First = 50;    // its first word; the rest is not set
constexpr int64_t kFormatBlockSize = 12; // pointed to from offset 800
constexpr uint32_t kFormatBlockWords[3] = {12, CT_FORMAT_ID, 1};
constexpr uint32_t kParamsValue812 = 2;
constexpr uint32_t kParamsValue816 = 8;

// The three trailing arguments of every converterConvert call, named by their
// place (arg5 to arg7 in base/interface/colour.h).
constexpr int32_t kConvertArg5 = 1;
constexpr int32_t kConvertArg6 = 0;
constexpr int32_t kConvertArg7 = 0;

} // namespace

Converter::~Converter() {
    if (created) {
        converterDestroy(handle);
        created = false;
    }
    // block8, then formatBlock, are released by their guards after this body.
}

Status setUp(Converter& converter) noexcept {
    if (!converter.block8.obtain(kBlock8Size)) {
        return Status::NoMemory;
    }
    memcpy(converter.block8.get(), &kBlock8First, sizeof kBlock8First);
    if (!converter.formatBlock.obtain(kFormatBlockSize)) {
        return Status::NoMemory;
    }
    memcpy(converter.formatBlock.get(), kFormatBlockWords, sizeof kFormatBlockWords);

    ConverterParams& params = converter.params;
    params.size = CT_CONVERTER_PARAMS_SIZE;
    params.kind4 = kParamsKind;
    params.block8 = reinterpret_cast<uint32_t*>(converter.block8.get());
    params.formatBlock = reinterpret_cast<uint32_t*>(converter.formatBlock.get());
    params.value812 = kParamsValue812;
    params.value816 = kParamsValue816;

    uint32_t handle = 0;
    if (converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params) !=
        CT_COLOUR_OK) {
        return Status::ConvertFailed;
    }
    converter.handle = handle;
    converter.created = true;
    return Status::Success;
}

bool convertRow(const Converter& converter, const uint8_t* separation1, const uint8_t* separation2,
                const uint8_t* separation3, const uint8_t* separation4, uint8_t* source,
                uint8_t* row, int32_t pixels, rows::PackFunction pack) noexcept {
    pack(separation1, separation2, separation3, separation4, source,
         pixels > 0 ? static_cast<size_t>(pixels) : 0);
    return converterConvert(converter.handle, source, row, pixels, kConvertArg5, kConvertArg6,
                            kConvertArg7) == CT_COLOUR_OK;
}

} // namespace ct::codec::cmyk
