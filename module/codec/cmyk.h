// SPDX-License-Identifier: MIT
// Four-separation rows: inverted, packed into four-byte ink pixels and turned
// into the host's pixels by a converter of the colour library.
#pragma once

#include <stdint.h>

#include "base/interface/records.h"
#include "module/codec/resources.h"
#include "module/codec/rows.h"
#include "module/codec/status.h"

namespace ct::codec::cmyk {

// The converter of one load call with the parameters it was created from. The
// parameter block and the two blocks it points to stay valid until the
// converter is destroyed. Destruction destroys the converter (when it was
// created), then releases the 20-byte block, then the 12-byte block.
struct Converter {
    BlockGuard formatBlock; // 12 bytes: 12, the format identifier, 1
    BlockGuard block8;      // 20 bytes: first word 50
    // The module sets only the fields the colour library reads; the block is
    // zero-initialised so that no other byte holds stack garbage.
    ConverterParams params{};
    uint32_t handle = 0;
    bool created = false;

    Converter() noexcept = default;
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

// Obtains the two parameter blocks (NoMemory when either is not had), fills the
// parameter block and creates the converter (ConvertFailed when it is not).
Status setUp(Converter& converter) noexcept;

// Packs line-length pixels from the four separation lines (yellow, magenta,
// cyan, black inks, each 255 minus the stored byte) into source with pack and
// converts them into row. False when the converter fails.
bool convertRow(const Converter& converter, const uint8_t* separation1, const uint8_t* separation2,
                const uint8_t* separation3, const uint8_t* separation4, uint8_t* source,
                uint8_t* row, int32_t pixels, rows::PackFunction pack) noexcept;

} // namespace ct::codec::cmyk
