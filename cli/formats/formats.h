// SPDX-License-Identifier: MIT
// Each image format's reader and writer (cli/formats/png.cpp, cli/formats/tiff.cpp,
// cli/formats/ppm.cpp), as the format table in cli/formats/images.cpp names them.
#pragma once

#include "cli/formats/images.h"

namespace ctconv {

extern const ReaderFunctions kPngReader;
extern const WriterFunctions kPngWriter;

extern const ReaderFunctions kTiffReader;
extern const WriterFunctions kTiffWriter;

extern const ReaderFunctions kPpmReader;
extern const WriterFunctions kPpmWriter;
extern const WriterFunctions kPgmWriter; // gray rows only

} // namespace ctconv
