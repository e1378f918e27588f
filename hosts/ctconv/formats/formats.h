// SPDX-License-Identifier: MIT
// Each image format's reader and writer (hosts/ctconv/formats/png.cpp,
// hosts/ctconv/formats/tiff.cpp, hosts/ctconv/formats/ppm.cpp), as the format table in
// hosts/ctconv/formats/images.cpp names them.
#pragma once

#include "hosts/ctconv/formats/images.h"

namespace ctconv {

extern const ReaderFunctions kPngReader;
extern const WriterFunctions kPngWriter;

extern const ReaderFunctions kTiffReader;
extern const WriterFunctions kTiffWriter;

extern const ReaderFunctions kPpmReader;
extern const WriterFunctions kPpmWriter;
extern const WriterFunctions kPgmWriter; // gray rows only

// Scitex CT input, read through the module (hosts/ctconv/formats/ctinput.cpp).
extern const ReaderFunctions kCtReader;

} // namespace ctconv
