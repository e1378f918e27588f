// SPDX-License-Identifier: MIT
// Orientations: the turns they stand for and their EXIF form.
#include "hosts/ctconv/formats/facts.h"

namespace ctconv {

namespace {

// Finds which stored pixel belongs at a place in the upright view, and writes and reads the small
// TIFF-form block that carries an orientation in EXIF. The block exifOrientationBlock() makes is
// big-endian with one entry; exifOrientation() takes either byte order and any number of entries,
// and gives 0 when it finds no usable value. The functions share no state.
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

bool validOrientation(int orientation) {
    return orientation >= 1 && orientation <= 8;
}

uint32_t get32(const uint8_t* p, bool big) {
    // Each byte is widened before the shift: as a plain int, a top byte of 128 or more would reach
    // the sign bit.
    return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint16_t get16(const uint8_t* p, bool big) {
    return static_cast<uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

} // namespace

bool orientationTransposes(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// w and h are the stored image's sides, (x, y) a place in the upright view. For 5 to 8 the view is
// h wide and w tall, so x must stay below h and y below w, or the subtractions wrap. Orientation 6
// with w = 4, h = 3: the view's (0, 0) comes from row 2, column 0.
void orientedPixel(int orientation, size_t w, size_t h, size_t x, size_t y, size_t* row,
                   size_t* column) {
    size_t r = y;
    size_t c = x;
    switch (orientation) {
    case 2: // mirrored left to right
        c = w - 1 - x;
        break;
    case 3: // turned 180 degrees
        r = h - 1 - y;
        c = w - 1 - x;
        break;
    case 4: // flipped top to bottom
        r = h - 1 - y;
        break;
    case 5: // transposed
        r = x;
        c = y;
        break;
    case 6: // turned 90 degrees clockwise to view
        r = h - 1 - x;
        c = y;
        break;
    case 7: // transversed
        r = h - 1 - x;
        c = w - 1 - y;
        break;
    case 8: // turned 270 degrees clockwise to view
        r = x;
        c = w - 1 - y;
        break;
    default:
        break;
    }
    *row = r;
    *column = c;
}

std::string exifOrientationBlock(int orientation) {
    // "MM", 42, the first directory at 8; one entry: tag, SHORT, count 1,
    // the value left-justified; no next directory.
    const uint8_t block[] = {'M',
                             'M',
                             0,
                             42,
                             0,
                             0,
                             0,
                             8,
                             0,
                             1,
                             static_cast<uint8_t>(kOrientationTag >> 8),
                             static_cast<uint8_t>(kOrientationTag & 0xFF),
                             0,
                             kShortType,
                             0,
                             0,
                             0,
                             1,
                             0,
                             static_cast<uint8_t>(orientation),
                             0,
                             0,
                             0,
                             0,
                             0,
                             0};
    // The length is passed because the block holds zero bytes, which would end a C string early.
    return std::string(reinterpret_cast<const char*>(block), sizeof block);
}

int exifOrientation(const uint8_t* exif, size_t size) {
    if (exif == nullptr || size < 8) {
        return 0;
    }
    bool big;
    if (exif[0] == 'M' && exif[1] == 'M') {
        big = true;
    } else if (exif[0] == 'I' && exif[1] == 'I') {
        big = false;
    } else {
        return 0;
    }
    if (get16(exif + 2, big) != 42) {
        return 0;
    }
    // Held in 64 bits so that an offset near 2^32 cannot wrap past the bounds checks.
    const uint64_t directory = get32(exif + 4, big);
    if (directory + 2 > size) {
        return 0;
    }
    const uint16_t entries = get16(exif + directory, big);
    for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t at = directory + 2 + uint64_t{12} * k;
        // Checked per entry, so a match ahead of a cut-off still counts. In our own block the
        // entry starts at 10 and ends at 22 of 26 bytes.
        if (at + 12 > size) {
            return 0;
        }
        if (get16(exif + at, big) == kOrientationTag && get16(exif + at + 2, big) == kShortType &&
            get32(exif + at + 4, big) == 1) {
            // A SHORT fills the first two bytes of the value field in either byte order. The first
            // match decides, even when its value is out of range.
            const int value = get16(exif + at + 8, big);
            return validOrientation(value) ? value : 0;
        }
    }
    return 0;
}

} // namespace ctconv
