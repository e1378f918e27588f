// SPDX-License-Identifier: MIT
// The name, orientation and units in PNG and TIFF files.
#include "hosts/ctconv/formats/metadata.h"

#include <string.h>

#include "hostcore/header_facts.h"

namespace ctconv {

namespace {

// Carries an image's name and orientation between ImageFacts and the metadata of PNG and TIFF
// files. The put functions set them on a libpng or libtiff handle for the caller to write out, and
// the get functions fill the facts from a handle already read. A get leaves a fact as the caller
// set it when the file has no entry for it, so callers need sensible defaults beforehand.
constexpr char kTitleKey[] = "Title";

bool validOrientation(int orientation) {
    return orientation >= 1 && orientation <= 8;
}

// Text that is UTF-8 as it is; other bytes taken as Latin-1.
std::string asUtf8(const std::string& text) {
    // A lone byte E9 is not valid UTF-8, so it is read as Latin-1 and becomes C3 A9.
    return ct::client::isUtf8(text) ? text : ct::client::latin1ToUtf8(text);
}

} // namespace

void pngPutFacts(png_structp png, png_infop info, const ImageFacts& facts) {
    std::string latin1;
    std::string error;
    // A name that nameForField refuses is left out and its error dropped, so the image is still
    // written.
    if (!facts.name.empty() && ct::client::nameForField(facts.name, &latin1, &error)) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>(kTitleKey);
        text.text = latin1.data();
        text.text_length = latin1.size();
        png_set_text(png, info, &text, 1);
    }
    if (validOrientation(facts.orientation) && facts.orientation != 1) {
        std::string block = exifOrientationBlock(facts.orientation);
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(block.size()),
                       reinterpret_cast<png_bytep>(block.data()));
    }
}

void pngGetFacts(png_structp png, png_infop info, ImageFacts* facts) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        if (texts[i].key == nullptr || strcmp(texts[i].key, kTitleKey) != 0 ||
            texts[i].text == nullptr) {
            continue;
        }
        // libpng marks tEXt as -1, zTXt as 0 and iTXt as 1 or 2, so the comparison below picks out
        // iTXt.
        const std::string text(texts[i].text);
        // tEXt and zTXt hold Latin-1, iTXt UTF-8.
        facts->name = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                          ? asUtf8(text)
                          : ct::client::latin1ToUtf8(text);
        // The first usable Title wins over later ones.
        break;
    }
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &size, &exif) != 0) {
        facts->orientation = exifOrientation(exif, size);
    }
}

void tiffPutFacts(TIFF* tiff, const ImageFacts& facts) {
    if (!facts.name.empty()) {
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, facts.name.c_str());
    }
    // Unlike in PNG, the tag is set even for 1; 0 or 9 also becomes 1.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION,
                 validOrientation(facts.orientation) ? facts.orientation : ORIENTATION_TOPLEFT);
}

void tiffGetFacts(TIFF* tiff, ImageFacts* facts) {
    const char* description = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr) {
        facts->name = asUtf8(description);
    }
    // libtiff stores this tag through a pointer to 16 bits, so the type must stay uint16_t.
    uint16_t orientation = 0;
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && validOrientation(orientation)) {
        facts->orientation = orientation;
    }
}

} // namespace ctconv
